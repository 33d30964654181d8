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

# A path on the appliance: absolute, of plain characters, matched whole (a
# trailing newline is no plain character). Anything else is refused before
# it reaches a command line or dd's of= (which Ansible's piped transfer
# writes unquoted).
_PATH = re.compile(r'/[A-Za-z0-9._/-]*')
# A program's name in a release.
_NAME = re.compile(r'[A-Za-z0-9][A-Za-z0-9._-]*')


def plain_path(path):
    """True where PATH may go into a command line as it is."""
    return isinstance(path, str) and bool(_PATH.fullmatch(path)) and '..' not in path.split('/')


def plain_name(name):
    return isinstance(name, str) and bool(_NAME.fullmatch(name))


def run(action, command, in_data=None):
    """Runs COMMAND with root's shell on the appliance, /bin/sh, as the
    raw action does, IN_DATA (bytes) its standard input: (status, stdout,
    stderr) as text, whose stdout encodes back to the bytes sent
    (surrogateescape). No tty, no privilege escalation; and no shell of
    Ansible's around it, nor its 'sleep 0' after, each a program more the
    appliance would start for every command. A lost connection raises
    AnsibleConnectionFailure, and so does a status of 255 (ssh's own), which
    a command must therefore never end with."""
    res = action._low_level_execute_command(command, sudoable=False, in_data=in_data, executable=False,
                                            encoding_errors='surrogateescape')
    return res['rc'], res.get('stdout', ''), res.get('stderr', '')


# The line after a tool's output that carries its exit status.
STATUS = '@@ status '


def quote(text):
    return shlex.quote(text)
