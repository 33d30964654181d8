# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
# The documentation of the apply action plugin, which does the work on the
# controller: ansible-doc reads it here.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: apply
short_description: Install an idtools release and set the disks, in one task and few commands
description:
  - Does what M(idtools.appliance.deploy) and M(idtools.appliance.disks) do, as one task, in as few
    commands on the appliance as will do. The C(idtools.appliance.fleet) role runs it.
  - One command sums the programs in I(bindir) and reads the disks with C(idinfo). Where nothing is
    to change, that is all.
  - Otherwise one more installs the programs whose SHA-256 is not the release's (one tar stream,
    synced, checked and moved into place, the folder synced, as M(idtools.appliance.deploy) does), then
    runs C(setposition) and C(clearsysid) where a disk differs from what I(disks) wants (only once
    every program is in place), and reads the disks again, whatever happened. Where C(idinfo) was not
    there to read them before, the disks are read by the one installed, and the tools run in a third.
  - Without C(tar) on the appliance each program is sent in a command of its own; without C(sha256sum)
    the programs are read back and summed on the controller, a command more each time.
  - A disk to change that the tools refuse fails the task before anything is sent or written.
  - Runs on the controller. On the appliance it needs only the shell, the commands named in
    M(idtools.appliance.deploy), and the tools; no Python.
version_added: 1.0.0
author: the idtools developers (!UNKNOWN)
options:
  src:
    description:
      - The release on the controller, its C(.tar.gz) archive or the folder it unpacks to; empty to install
        nothing.
      - A relative path is taken from the playbook's folder.
    type: str
    default: ""
  bindir:
    description:
      - The folder on the appliance for the programs, where the disks' tools are run from. An absolute
        path of letters, digits, C(.), C(_), C(-) and C(/).
    type: str
    default: /usr/sbin
  disks:
    description:
      - A list of disks to read, or a mapping of each disk to the state it should have, as
        M(idtools.appliance.disks) takes it; empty to read none.
    type: raw
    default: {}
attributes:
  check_mode:
    support: full
    description: Sums the programs and reads the disks, in one command, and says what would change.
  diff_mode:
    support: full
    description: The old and new SHA-256 of each program installed, and each changed disk's position and system id.
  platform:
    support: full
    description: Runs on the controller; the appliance needs only its shell, its busybox commands and the tools.
    platforms: posix
notes:
  - Needs no fact gathering; the appliance has no Python to gather them with.
'''

EXAMPLES = r'''
- name: The release in /usr/sbin, two disks' positions
  idtools.appliance.apply:
    src: files/idtools-1.0.0-i586.tar.gz
    disks:
      /dev/hda: {position: 1}
      /dev/hdc: {position: 2, clear_system_id: true}
'''

RETURN = r'''
installed:
  description: The programs sent and moved into place (in check mode, those that would be).
  returned: when src is given
  type: list
  elements: str
  sample: [idinfo, setposition]
programs:
  description: For each program, its SHA-256 on the appliance before (null where there was none) and the release's.
  returned: when src is given
  type: dict
disks:
  description: What idinfo read on each disk, after any change.
  returned: when disks are given
  type: dict
  sample:
    /dev/hda: {position: 1, system_id: "00000000000000000000000000000000"}
commands:
  description: The tools run (in check mode, those that would be).
  returned: when disks are given
  type: list
  elements: str
  sample: ["setposition /dev/hda 1"]
ansible_facts:
  description: The facts set for the host.
  returned: when the disks were read
  type: dict
  contains:
    idtools_disks_found:
      description: The same as C(disks).
      returned: when the disks were read
      type: dict
'''
