# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""The fleet tests' stdout callback: the whole run as one JSON document,
each task's result for each host and each host's counts, for a test to
read. Debian's ansible-core has no JSON callback of its own."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: fleet_json
type: stdout
short_description: the run as one JSON document
description: Each task's result on each host, and each host's counts.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'fleet_json'

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.plays = []

    def v2_playbook_on_play_start(self, play):
        self.plays.append(dict(play=dict(name=play.get_name()), tasks=[]))

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.plays[-1]['tasks'].append(dict(task=dict(name=task.get_name()), hosts={}))

    def _record(self, result, **extra):
        entry = dict(result._result)
        entry.update(extra)
        self.plays[-1]['tasks'][-1]['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result):
        self._record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, failed=True)

    def v2_runner_on_skipped(self, result):
        self._record(result, skipped=True)

    def v2_runner_on_unreachable(self, result):
        self._record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed)
        self._display.display(json.dumps(dict(
            plays=self.plays,
            stats=dict((h, stats.summarize(h)) for h in hosts)), indent=1, sort_keys=True, default=str))
