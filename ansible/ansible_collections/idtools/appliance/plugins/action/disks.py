# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""disks: the appliance's disks as idinfo reads them, as facts; and, for
the disks named with a wanted state, setposition and clearsysid where the
fact differs. Runs on the controller; on the appliance it runs the tools
alone, and parses the lines they print."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase
from ansible_collections.idtools.appliance.plugins.module_utils.appliance import (
    STATUS, plain_path, quote, run, run_tool)

CLEARED = '0' * 32
# The line before each disk's idinfo output, in _look.
DISK = '@@ disk '


def describe(fact):
    if 'failed' in fact:
        return fact['failed']
    return 'position=%s system_id=%s' % (fact['position'], fact['system_id'])


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('disks', 'bindir'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=dict(
            disks=dict(type='raw', required=True),
            bindir=dict(type='str', default='/usr/sbin'),
        ))
        bindir = args['bindir'].rstrip('/')
        if not plain_path(bindir + '/'):
            return dict(result, failed=True, msg='bindir must be an absolute path of letters, digits and ._-/: %r' % bindir)
        wanted, failure = self._wanted(args['disks'])
        if failure:
            return dict(result, failed=True, msg=failure)

        facts = self._look(bindir, sorted(wanted))
        result['ansible_facts'] = dict(idtools_disks=facts)
        result['disks'] = facts

        # Every disk to change must have been read: one the tools refuse
        # fails the task before any disk is touched.
        refused = [d for d in sorted(wanted) if wanted[d] and 'failed' in facts[d]]
        if refused:
            return dict(result, failed=True, changed=False,
                        msg='; '.join(facts[d]['failed'] for d in refused))

        commands = []
        for disk in sorted(wanted):
            fact, want = facts[disk], wanted[disk]
            if 'position' in want and fact['position'] != want['position']:
                commands.append(('setposition', disk, str(want['position'])))
            if want.get('clear_system_id') and fact['system_id'] != CLEARED:
                commands.append(('clearsysid', disk))
        result['changed'] = bool(commands)
        result['commands'] = [' '.join(c) for c in commands]
        if self._task.check_mode or not commands:
            after = self._predict(facts, wanted)
            self._diff(result, facts, after, commands)
            return result

        failure = None
        for command in commands:
            status, lines = run_tool(self, '%s/%s %s' % (quote(bindir), command[0],
                                                         ' '.join(quote(a) for a in command[1:])))
            if status != 0:
                failure = (lines or ['%s ended with status %s' % (command[0], status)])[-1]
                break

        # What the disks hold now, as idinfo reads them: changed where that
        # differs from before, done only where it is what was wanted.
        after = self._look(bindir, sorted(wanted))
        result.update(ansible_facts=dict(idtools_disks=after), disks=after,
                      changed=any(describe(after[d]) != describe(facts[d]) for d in wanted))
        self._diff(result, facts, after, commands)
        if failure:
            return dict(result, failed=True, msg=failure)
        expected = self._predict(facts, wanted)
        wrong = [d for d in sorted(wanted) if describe(after[d]) != describe(expected[d])]
        if wrong:
            return dict(result, failed=True,
                        msg='after the change, idinfo reads %s' % '; '.join('%s %s' % (d, describe(after[d])) for d in wrong))
        return result

    def _wanted(self, disks):
        """{disk: {position: N, clear_system_id: bool}} from DISKS, a list
        of disks (to look at) or a mapping of disk to what it should hold;
        or the words of what is wrong in it."""
        if isinstance(disks, list):
            disks = dict((d, {}) for d in disks)
        if not isinstance(disks, dict) or not disks:
            return None, 'disks must be a list of disks or a mapping of disk to position/clear_system_id'
        wanted = {}
        for disk, want in disks.items():
            if not isinstance(disk, str) or not disk.startswith('/dev/') or not plain_path(disk):
                return None, 'not a disk: %r' % (disk,)
            want = want or {}
            if not isinstance(want, dict) or set(want) - set(('position', 'clear_system_id')):
                return None, '%s: only position and clear_system_id may be given: %r' % (disk, want)
            entry = {}
            if want.get('position') is not None:
                try:
                    entry['position'] = int(want['position'])
                except (TypeError, ValueError):
                    entry['position'] = None
                if entry['position'] not in (1, 2, 3, 4) or isinstance(want['position'], bool):
                    return None, '%s: position must be 1 to 4: %r' % (disk, want['position'])
            if want.get('clear_system_id'):
                if not isinstance(want['clear_system_id'], bool):
                    return None, '%s: clear_system_id must be true or false' % disk
                entry['clear_system_id'] = True
            wanted[disk] = entry
        return wanted, None

    def _look(self, bindir, disks):
        """{disk: {position, system_id} or {failed: the tool's line, status}}
        from idinfo, run once for each disk in one command."""
        script = '; '.join('echo %s; %s/idinfo %s 2>&1; echo "%s$?"'
                           % (quote(DISK + d), quote(bindir), quote(d), STATUS) for d in disks)
        _, out, _ = run(self, script)
        facts, disk, lines = {}, None, []
        for line in out.splitlines():
            if line.startswith(DISK):
                disk, lines = line[len(DISK):], []
            elif line.startswith(STATUS) and disk is not None:
                facts[disk] = self._fact(disk, lines, line[len(STATUS):])
                disk = None
            elif disk is not None:
                lines.append(line)
        for d in disks:
            facts.setdefault(d, dict(failed='idinfo could not be run on the appliance', status=None))
        return facts

    @staticmethod
    def _fact(disk, lines, status):
        values = dict(line.split('=', 1) for line in lines if '=' in line and not line.startswith('ERR'))
        errors = [line for line in lines if not line.startswith(('dev=', 'position=', 'system_id=', 'waiting for '))]
        if status == '0' and values.get('dev') == disk and 'position' in values and 'system_id' in values:
            try:
                return dict(position=int(values['position']), system_id=values['system_id'])
            except ValueError:
                pass
        return dict(failed=(errors or lines or ['idinfo printed nothing'])[-1],
                    status=int(status) if status.isdigit() else None)

    @staticmethod
    def _predict(facts, wanted):
        after = {}
        for disk, fact in facts.items():
            fact = dict(fact)
            if 'failed' not in fact:
                if 'position' in wanted[disk]:
                    fact['position'] = wanted[disk]['position']
                if wanted[disk].get('clear_system_id'):
                    fact['system_id'] = CLEARED
            after[disk] = fact
        return after

    def _diff(self, result, before, after, commands):
        if not self._task.diff or not commands:
            return
        disks = sorted(set(c[1] for c in commands))
        result['diff'] = dict(
            before=''.join('%s %s\n' % (d, describe(before[d])) for d in disks),
            after=''.join('%s %s\n' % (d, describe(after[d])) for d in disks))
