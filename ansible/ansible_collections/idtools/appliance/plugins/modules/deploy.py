# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
# The documentation of the deploy action plugin, which does the work on
# the controller: ansible-doc reads it here.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: deploy
short_description: Install an idtools release's programs on appliances
description:
  - Installs the programs of an idtools release (C(sbin/) in its C(SHA256SUMS)) into a folder on
    the appliance.
  - Runs on the controller. On the appliance it needs only the shell, C(dd), C(mkdir), C(chmod), C(mv),
    C(rm), and C(sha256sum) where there is one; no Python.
  - A program whose SHA-256 on the appliance is the one the release lists is not sent. The programs
    are summed in one command (without C(sha256sum), read back in one more and summed on the
    controller).
  - Each other program is sent with the connection's file transfer to a hidden name in the folder.
    All the copies are then checked against the release's SHA-256 in one command, and only then
    moved over the old ones in one more, a rename each. A copy that does not match fails the task,
    and every copy is removed; the old programs stay.
  - A run whose connection is lost while the programs are moved reports those in place, summed again
    where the appliance still answers. A copy a run left behind is removed by the next.
  - The appliance has no SFTP server; set C(ansible_ssh_transfer_method=piped), as the
    C(idtools.appliance.fleet) role does.
version_added: 1.0.0
author: the idtools developers (!UNKNOWN)
options:
  src:
    description:
      - The release on the controller, its C(.tar.gz) archive or the folder it unpacks to.
      - A relative path is taken from the playbook's folder.
    type: path
    required: true
  dest:
    description:
      - The folder on the appliance, made where it is missing. An absolute path of letters,
        digits, C(.), C(_), C(-) and C(/).
    type: str
    default: /usr/sbin
  programs:
    description:
      - The programs to install, by name; by default every program in the release.
    type: list
    elements: str
attributes:
  check_mode:
    support: full
    description: Says which programs would be installed; sends nothing.
  diff_mode:
    support: full
    description: The old and new SHA-256 of each program installed.
  platform:
    support: full
    description: Runs on the controller; the appliance needs only its shell and the commands named above.
    platforms: posix
notes:
  - Needs no fact gathering; the appliance has no Python to gather them with.
'''

EXAMPLES = r'''
- name: Install the release in /usr/sbin
  idtools.appliance.deploy:
    src: files/idtools-1.0.0-i586.tar.gz

- name: Only idinfo, into another folder
  idtools.appliance.deploy:
    src: /srv/releases/idtools-1.0.0-i586
    dest: /usr/local/sbin
    programs: [idinfo]
'''

RETURN = r'''
installed:
  description: The programs sent and moved into place (in check mode, those that would be).
  returned: always
  type: list
  elements: str
  sample: [idinfo, setposition]
programs:
  description: For each program, its SHA-256 on the appliance before (null where there was none) and the release's.
  returned: always
  type: dict
  sample: {idinfo: {before: null, after: "eac6e77e238c1211a54f24a9c083e1c6a0c1a4e1da49e9cc1514ea9d74c00cf4"}}
'''
