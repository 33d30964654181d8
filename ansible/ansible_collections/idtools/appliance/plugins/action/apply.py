# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""apply: what deploy and disks do, as one task in as few commands as will
do: where nothing is to change, one, which sums the programs and reads the
disks; where something is, one more, which installs the programs and then
runs the tools and reads the disks again. A task costs Ansible as much as a
command costs the appliance, or more."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase
from ansible_collections.idtools.appliance.plugins.action import deploy, disks
from ansible_collections.idtools.appliance.plugins.module_utils.appliance import plain_path, run


class ActionModule(deploy.ActionModule, disks.ActionModule):

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('src', 'bindir', 'disks'))

    def run(self, tmp=None, task_vars=None):
        result = ActionBase.run(self, tmp, task_vars)
        args = self.validate_argument_spec(argument_spec=dict(
            src=dict(type='str', default=''),
            bindir=dict(type='str', default='/usr/sbin'),
            disks=dict(type='raw', default={}),
        ))[1]
        bindir = args['bindir'].rstrip('/')
        if not plain_path(bindir + '/'):
            return dict(result, failed=True, msg='bindir must be an absolute path of letters, digits and ._-/: %r' % bindir)
        wanted, failure = self._wanted(args['disks']) if args['disks'] else ({}, None)
        plan = None
        if not failure and args['src']:
            plan, failure = self._plan(args['src'], bindir, None)
        if failure:
            return dict(result, failed=True, msg=failure)
        names = sorted(wanted)
        look = self._look(bindir, names) if names else ''

        # The programs summed and the disks read, in one command.
        if plan:
            lines = self._survey(plan, look)
            report = self._report(plan)
            diffs = [report.pop('diff')] if 'diff' in report else []
            result.update(report)
            installing = plan['wanted']
        else:
            lines, diffs, installing = run(self, look)[1].splitlines() if look else [], [], []
        facts = self._parse_look(lines, names)
        # Where idinfo is yet to be installed, the disks are read once it is.
        unread = bool(names) and 'idinfo' in installing and self._not_installed(facts)
        commands = []
        if names and not unread:
            commands = self._decide(result, facts, wanted)
        elif unread and self._task.check_mode:
            result.update(self._foretold(bindir, wanted))
        deployed = bool(installing)
        result['changed'] = deployed or bool(result.get('changed'))
        if result.get('failed') and not self._task.check_mode:
            # A disk to change that the tools refuse: nothing is touched.
            return self._diffs(dict(result, changed=False, installed=[]), [])
        if self._task.check_mode or result.get('failed') or not (installing or commands):
            return self._diffs(result, diffs)

        # The programs installed, then the tools run, and the disks read
        # again, in one command.
        lines = None
        if installing:
            tools = self._tools(bindir, commands) if commands else ''
            result, lines = self._deploy(result, plan, tools, self._look_again(bindir, names) if names else '')
            if result.get('failed') or result.get('unreachable'):
                return self._diffs(self._after_failure(result, facts, wanted, lines), diffs)
            if unread:
                # idinfo is in place now: the disks as it read them decide.
                facts = self._parse_look(lines[lines.index(disks.LOOK) + 1:], names)
                commands = self._decide(result, facts, wanted)
                result['changed'] = True
                if result.get('failed') or not commands:
                    return self._diffs(result, diffs)
                lines = None
            elif not names:
                return self._diffs(result, diffs)
            else:
                lines = lines[lines.index(deploy.INSTALLED) + 1:]
        if lines is None:
            lines = run(self, '%s; %s' % (self._tools(bindir, commands), self._look_again(bindir, names)))[1].splitlines()
        result = self._outcome(result, facts, wanted, commands, lines)
        result['changed'] = result['changed'] or deployed
        return self._diffs(result, diffs)

    def _after_failure(self, result, facts, wanted, lines):
        """RESULT of a deploy that failed: the disks as the look after it
        read them where it ran, else as read before."""
        if wanted and lines and disks.LOOK in lines:
            facts = self._parse_look(lines[lines.index(disks.LOOK) + 1:], sorted(wanted))
        if wanted and not all(f.get('status') == disks.NOT_FOUND for f in facts.values()):
            result.update(ansible_facts={disks.FACT: facts}, disks=facts)
        return result

    def _diffs(self, result, diffs):
        """RESULT with the deploy's diff (DIFFS) and the disks' together."""
        if 'diff' in result:
            diffs = diffs + [result.pop('diff')]
        if diffs:
            result['diff'] = diffs
        return result
