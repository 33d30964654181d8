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
  - Runs on the controller. On the appliance it needs only the shell, C(tar), C(sha256sum), C(mkdir),
    C(chmod), C(mv), C(rm) and C(sync); no Python. Without C(tar) it sends each program with C(dd),
    and without C(sha256sum) it reads the programs back with C(dd) and sums them on the controller.
  - A program whose SHA-256 on the appliance is the one the release lists is not sent. The programs
    are summed in one command (without C(sha256sum), read back in one more).
  - The others are sent in one stream, a tar archive, to hidden names in the folder, and in the same
    command made runnable and synced to the disk, checked against the release's SHA-256, moved over
    the old ones (a rename each) and the folder synced; success is reported only after that last
    sync. A copy that does not match fails the task, and every copy is removed; the old programs
    stay.
  - A power cut at any step leaves the old programs or the new ones, whole; until the last sync the
    folder holds the old ones, and copies the next run removes. The renames reach the disk together
    in that sync; on a file system without a journal (FAT) a cut during it, a matter of
    milliseconds, can leave what C(fsck) repairs.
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
