# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
# The documentation of the disks action plugin, which does the work on the
# controller: ansible-doc reads it here.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: disks
short_description: Read, and set, the positions and system ids of an appliance's disks
description:
  - Runs C(idinfo) on each disk named and returns what it read as the fact C(idtools_disks_found)
    (position and system id, or the tool's refusal or failure line and status).
  - For a disk given with a wanted C(disks) state, runs C(setposition) where its position differs
    and C(clearsysid) where its system id is to be cleared and is not zero; no other disk is
    touched. Changes are reported only when C(idinfo) reads them back afterwards.
  - Where a disk to be changed is one the tools refuse or cannot read, the task fails with the
    tool's own line before any disk is changed.
  - Runs on the controller. On the appliance it needs only the shell and the tools; no Python.
version_added: 1.0.0
author: the idtools developers (!UNKNOWN)
options:
  disks:
    description:
      - A list of disks to read (C(/dev/hda)), or a mapping of each disk to the state it should
        have, with keys C(position) (1 to 4) and C(clear_system_id) (true to clear it). A disk
        mapped to nothing is only read.
    type: raw
    required: true
  bindir:
    description:
      - The folder on the appliance that holds the tools.
    type: str
    default: /usr/sbin
  installing:
    description:
      - The programs an earlier task of the run installs into I(bindir), as
        C(idtools.appliance.deploy) returns them in C(installed); the C(idtools.appliance.fleet)
        role passes them.
      - In check mode nothing is installed. Where C(idinfo) is among them and not in I(bindir) yet,
        the disks are not read, and each disk given a state is taken to differ from it (C(changed),
        with the commands that would run where it does). No fact is set then, so that a fact cache keeps
        what an earlier run read.
    type: list
    elements: str
    default: []
attributes:
  check_mode:
    support: full
    description: Reads the disks and says what would change; changes nothing.
  diff_mode:
    support: full
    description: Each changed disk's position and system id before and after.
  platform:
    support: full
    description: Runs on the controller; the appliance needs only its shell and the tools.
    platforms: posix
notes:
  - The tools' output lines are parsed as they are; a disk's fact holds the line a tool printed.
'''

EXAMPLES = r'''
- name: Read the disks
  idtools.appliance.disks:
    disks: [/dev/hda, /dev/hdb, /dev/hdc, /dev/hdd]

- name: Positions as the inventory says, one system id cleared
  idtools.appliance.disks:
    disks:
      /dev/hda: {position: 1}
      /dev/hdb: {position: 2, clear_system_id: true}
'''

RETURN = r'''
disks:
  description: What idinfo read on each disk, after any change.
  returned: always
  type: dict
  sample:
    /dev/hda: {position: 1, system_id: "00000000000000000000000000000000"}
    /dev/hdd: {failed: "ERR: /dev/hdd holds an ext4 file system, not an id info sector!", status: 255}
ansible_facts:
  description: The facts set for the host.
  returned: always
  type: dict
  contains:
    idtools_disks_found:
      description: The same as C(disks). Its name is not the role's input C(idtools_disks), which a fact would outrank.
      returned: always
      type: dict
      sample:
        /dev/hda: {position: 1, system_id: "00000000000000000000000000000000"}
commands:
  description: The tools run (in check mode, those that would be).
  returned: always
  type: list
  elements: str
  sample: ["setposition /dev/hda 1", "clearsysid /dev/hdb"]
'''
