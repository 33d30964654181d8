# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""What both action plugins need on the controller: the appliance's shell
reached through the connection alone (it has no Python), and the only
names that are ever put into its command lines."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import re
import shlex

# A path on the appliance: absolute, of plain characters. Anything else is
# refused before it reaches a command line or dd's of= (which Ansible's
# piped transfer writes unquoted).
_PATH = re.compile(r'^/[A-Za-z0-9._/-]*$')
# A program's name in a release.
_NAME = re.compile(r'^[A-Za-z0-9][A-Za-z0-9._-]*$')


def plain_path(path):
    """True where PATH may go into a command line as it is."""
    return isinstance(path, str) and bool(_PATH.match(path)) and '/../' not in path + '/'


def plain_name(name):
    return isinstance(name, str) and bool(_NAME.match(name))


def run(action, command):
    """Runs COMMAND with the appliance's /bin/sh: (status, stdout, stderr)
    as text. No tty, no privilege escalation."""
    res = action._low_level_execute_command(command, sudoable=False)
    return res['rc'], res.get('stdout', ''), res.get('stderr', '')


# The line after a tool's output that carries its exit status.
STATUS = '@@ status '


def run_tool(action, command):
    """Runs a tool's COMMAND line on the appliance: (its exit status, the
    lines it printed on either stream). The status travels in the output:
    the tools end with 255 on failure, which ssh's own status would make
    look like a lost connection."""
    _, out, err = run(action, '%s 2>&1; echo "%s$?"' % (command, STATUS))
    lines = out.splitlines()
    if not lines or not lines[-1].startswith(STATUS):
        return None, lines + err.splitlines()
    return int(lines[-1][len(STATUS):]), lines[:-1]


def quote(text):
    return shlex.quote(text)
