# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""disks: the appliance's disks as idinfo reads them, as facts; and, for
the disks named with a wanted state, setposition and clearsysid where the
fact differs. Runs on the controller; on the appliance it runs the tools
alone, and parses the lines they print."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import posixpath

from ansible.plugins.action import ActionBase
from ansible_collections.idtools.appliance.plugins.module_utils.appliance import (
    STATUS, plain_path, quote, run)

CLEARED = '0' * 32
# The fact: a name of its own, since facts outrank inventory variables and
# the role's input is idtools_disks.
FACT = 'idtools_disks_found'
# The line before each disk's idinfo output, and before idinfo's round
# after the changes.
DISK = '@@ disk '
LOOK = '@@ look'
# The status of a command the shell does not find.
NOT_FOUND = 127
POSITIONS = (1, 2, 3, 4)


def describe(fact):
    if 'failed' in fact:
        return fact['failed']
    return 'position=%s system_id=%s' % (fact['position'], fact['system_id'])


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('disks', 'bindir', 'installing'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = self.validate_argument_spec(argument_spec=dict(
            disks=dict(type='raw', required=True),
            bindir=dict(type='str', default='/usr/sbin'),
            installing=dict(type='list', elements='str', default=[]),
        ))[1]
        bindir = args['bindir'].rstrip('/')
        if not plain_path(bindir + '/'):
            return dict(result, failed=True, msg='bindir must be an absolute path of letters, digits and ._-/: %r' % bindir)
        wanted, failure = self._wanted(args['disks'])
        if failure:
            return dict(result, failed=True, msg=failure)
        disks = sorted(wanted)

        facts = self._parse_look(run(self, self._look(bindir, disks))[1].splitlines(), disks)
        if self._task.check_mode and 'idinfo' in args['installing'] and self._not_installed(facts):
            return dict(result, **self._foretold(bindir, wanted))
        commands = self._decide(result, facts, wanted)
        if result.get('failed') or self._task.check_mode or not commands:
            return result
        lines = run(self, '%s; %s' % (self._tools(bindir, commands), self._look_again(bindir, disks)))[1]
        return self._outcome(result, facts, wanted, commands, lines.splitlines())

    def _decide(self, result, facts, wanted):
        """The commands that make the disks what WANTED says where they hold
        FACTS, RESULT given the facts, the commands and what they would
        make of the disks; failed where a disk to change could not be read
        (one the tools refuse: no disk is touched then)."""
        result['ansible_facts'] = {FACT: facts}
        result['disks'] = facts
        refused = [d for d in sorted(wanted) if wanted[d] and 'failed' in facts[d]]
        if refused:
            result.update(failed=True, msg='; '.join(facts[d]['failed'] for d in refused))
            return []
        commands = self._commands(wanted, facts)
        result['changed'] = bool(commands)
        result['commands'] = [' '.join(c) for c in commands]
        self._diff(result, facts, self._predict(facts, wanted), commands)
        return commands

    @staticmethod
    def _tools(bindir, commands):
        """The tools in BINDIR, each run only once the one before
        succeeded, each one's status on a line after what it printed."""
        return ' && '.join('{ %s/%s %s 2>&1; s=$?; echo "%s$s"; [ $s = 0 ]; }' % (
            quote(bindir), c[0], ' '.join(quote(a) for a in c[1:]), STATUS) for c in commands)

    def _look_again(self, bindir, disks):
        """The look after the tools, led by a line of its own."""
        return 'echo %s; %s' % (quote(LOOK), self._look(bindir, disks))

    def _outcome(self, result, facts, wanted, commands, lines):
        """RESULT once the COMMANDS ran on disks that held FACTS, from the
        LINES they and the look after them printed: the disks as idinfo
        reads them now (the fact), changed where that differs from before,
        done only where it is what was WANTED."""
        disks = sorted(wanted)
        looked = lines.index(LOOK) if LOOK in lines else len(lines)
        failure = self._failure(lines[:looked], commands)
        after = self._parse_look(lines[looked + 1:], disks)
        result.update(ansible_facts={FACT: after}, disks=after,
                      changed=any(describe(after[d]) != describe(facts[d]) for d in disks))
        self._diff(result, facts, after, commands)
        if failure:
            return dict(result, failed=True, msg=failure)
        expected = self._predict(facts, wanted)
        wrong = [d for d in disks if describe(after[d]) != describe(expected[d])]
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
        wanted, named = {}, {}
        for disk, want in disks.items():
            if not isinstance(disk, str) or not disk.startswith('/dev/') or not plain_path(disk):
                return None, 'not a disk: %r' % (disk,)
            same = named.setdefault(posixpath.normpath(disk), disk)
            if same != disk:
                return None, '%s and %s name one disk' % (same, disk)
            want = want or {}
            if not isinstance(want, dict) or set(want) - set(('position', 'clear_system_id')):
                return None, '%s: only position and clear_system_id may be given: %r' % (disk, want)
            entry = {}
            position = want.get('position')
            if position is not None:
                # An integer alone (a bool is one to Python): 1.9 or "1"
                # would be made one by a guess.
                if not isinstance(position, int) or isinstance(position, bool) or position not in POSITIONS:
                    return None, '%s: position must be an integer from 1 to 4: %r' % (disk, position)
                entry['position'] = position
            if want.get('clear_system_id') is not None:
                if not isinstance(want['clear_system_id'], bool):
                    return None, '%s: clear_system_id must be true or false' % disk
                if want['clear_system_id']:
                    entry['clear_system_id'] = True
            wanted[disk] = entry
        return wanted, None

    @staticmethod
    def _look(bindir, disks):
        """The command that runs idinfo once for each disk."""
        return '; '.join('echo %s; %s/idinfo %s 2>&1; echo "%s$?"'
                         % (quote(DISK + d), quote(bindir), quote(d), STATUS) for d in disks)

    def _parse_look(self, lines, disks):
        """{disk: {position, system_id} or {failed: the tool's line, status}}
        from the LINES _look's command printed."""
        facts, disk, printed = {}, None, []
        for line in lines:
            if line.startswith(DISK):
                disk, printed = line[len(DISK):], []
            elif line.startswith(STATUS) and disk is not None:
                facts[disk] = self._fact(disk, printed, line[len(STATUS):])
                disk = None
            elif disk is not None:
                printed.append(line)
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
    def _not_installed(facts):
        return all(f.get('status') == NOT_FOUND for f in facts.values())

    def _foretold(self, bindir, wanted):
        """Check mode's result where idinfo is yet to be installed in
        BINDIR: the disks cannot be read, and each disk given a state is
        taken to differ from it. No fact is set: what a run read before, in
        a fact cache, stays."""
        result = {}
        unread = dict(failed='not read: %s/idinfo is not installed yet' % bindir, status=None)
        facts = dict((d, dict(unread)) for d in wanted)
        commands = self._commands(wanted, dict((d, {}) for d in wanted))
        if self._task.diff and commands:
            disks = sorted(set(c[1] for c in commands))
            result['diff'] = dict(
                before=''.join('%s %s\n' % (d, unread['failed']) for d in disks),
                after=''.join('%s %s\n' % (d, ' '.join(
                    (['position=%s' % wanted[d]['position']] if 'position' in wanted[d] else []) +
                    (['system_id=' + CLEARED] if wanted[d].get('clear_system_id') else []))) for d in disks))
        return dict(result, disks=facts, changed=bool(commands),
                    commands=[' '.join(c) for c in commands],
                    msg='%s/idinfo is to be installed first: the disks are not read, and each command would run '
                        'where its disk differs' % bindir)

    @staticmethod
    def _commands(wanted, facts):
        """The tools to run for WANTED on disks that hold FACTS; a disk not
        read is taken to differ."""
        commands = []
        for disk in sorted(wanted):
            fact, want = facts[disk], wanted[disk]
            if 'position' in want and fact.get('position') != want['position']:
                commands.append(('setposition', disk, str(want['position'])))
            if want.get('clear_system_id') and fact.get('system_id') != CLEARED:
                commands.append(('clearsysid', disk))
        return commands

    @staticmethod
    def _failure(lines, commands):
        """The line of the tool that failed, from what the tools' command
        printed (LINES, each tool's ending in its status); or None."""
        printed, ran = [], 0
        for line in lines:
            if not line.startswith(STATUS):
                printed.append(line)
                continue
            status = line[len(STATUS):]
            if status != '0':
                return (printed or ['%s ended with status %s' % (commands[ran][0], status)])[-1]
            printed, ran = [], ran + 1
        if ran < len(commands):
            return (printed or ['%s could not be run on the appliance' % commands[ran][0]])[-1]
        return None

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
