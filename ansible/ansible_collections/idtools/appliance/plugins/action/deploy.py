# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""deploy: installs a release's programs on an appliance. Runs on the
controller; on the appliance it uses the shell, dd (the piped transfer),
sha256sum where there is one, chmod, mv and rm."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import os
import tarfile
import tempfile

from ansible.errors import AnsibleError
from ansible.plugins.action import ActionBase
from ansible_collections.idtools.appliance.plugins.module_utils.appliance import (
    plain_name, plain_path, quote, run)

SUMS = 'SHA256SUMS'
PROGRAMS = 'sbin/'
# Beside the program it replaces, so that moving it into place is one
# rename within one file system.
NEW = '.%s.idtools-new'


def read_release(src):
    """The release at SRC (its .tar.gz or unpacked folder): {program: (sum,
    reader)} for each program SHA256SUMS lists under sbin/."""
    if os.path.isdir(src):
        def member(path):
            with open(os.path.join(src, path), 'rb') as f:
                return f.read()
        sums = member(SUMS)
    else:
        try:
            archive = tarfile.open(src, 'r:*')
        except (OSError, tarfile.TarError) as e:
            raise AnsibleError('%s is neither a release folder nor a release archive: %s' % (src, e))
        tops = set(m.name.split('/')[0] for m in archive.getmembers())
        if len(tops) != 1:
            raise AnsibleError('%s is not a release archive: not one folder' % src)
        top = tops.pop()

        def member(path):
            f = archive.extractfile('%s/%s' % (top, path))
            if f is None:
                raise AnsibleError('%s: %s is not a file' % (src, path))
            return f.read()
        try:
            sums = member(SUMS)
        except KeyError:
            raise AnsibleError('%s has no %s' % (src, SUMS))
    programs = {}
    for line in sums.decode('ascii', 'replace').splitlines():
        digest, _, path = line.partition('  ')
        if not path.startswith(PROGRAMS):
            continue
        name = path[len(PROGRAMS):]
        if not plain_name(name) or len(digest) != 64:
            raise AnsibleError('%s: a line of %s is not a program and its sum: %r' % (src, SUMS, line))
        programs[name] = (digest, lambda path=path: member(path))
    if not programs:
        raise AnsibleError('%s: %s lists no programs' % (src, SUMS))
    return programs


class ActionModule(ActionBase):

    # It sends files, but into DEST itself: no temporary folder of
    # Ansible's is made on the appliance (and left there).
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('src', 'dest', 'programs'))

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        _, args = self.validate_argument_spec(argument_spec=dict(
            src=dict(type='path', required=True),
            dest=dict(type='str', default='/usr/sbin'),
            programs=dict(type='list', elements='str'),
        ))
        dest = args['dest'].rstrip('/') or '/'
        if not plain_path(dest):
            return dict(result, failed=True, msg='dest must be an absolute path of letters, digits and ._-/: %r' % dest)
        src = self._loader.path_dwim(args['src'])
        try:
            release = read_release(src)
        except (OSError, KeyError) as e:
            return dict(result, failed=True, msg='%s cannot be read as a release: %s' % (src, e))
        names = args['programs'] or sorted(release)
        unknown = [n for n in names if n not in release]
        if unknown:
            return dict(result, failed=True, msg='not in the release: %s' % ', '.join(unknown))

        summer = self._summer()
        before = self._sums(dest, names, summer)
        wanted = [n for n in names if before.get(n) != release[n][0]]
        result['programs'] = dict((n, dict(before=before.get(n), after=release[n][0])) for n in names)
        result['changed'] = bool(wanted)
        result['installed'] = wanted
        if self._task.diff and wanted:
            result['diff'] = dict(
                before_header=dest, after_header=src,
                before=''.join('%s  %s\n' % (before.get(n) or '(none)', n) for n in wanted),
                after=''.join('%s  %s\n' % (release[n][0], n) for n in wanted))
        if self._task.check_mode or not wanted:
            return result

        rc, _, err = run(self, 'mkdir -p %s' % quote(dest))
        if rc != 0:
            return dict(result, changed=False, installed=[], failed=True,
                        msg='cannot make %s: %s' % (dest, err.strip()))
        done = []
        with tempfile.TemporaryDirectory() as local:
            for name in wanted:
                failure = self._install(dest, name, release[name], local, summer)
                if failure:
                    return dict(result, changed=bool(done), installed=done, failed=True, msg=failure)
                done.append(name)
        return result

    def _summer(self):
        """Whether the appliance has sha256sum; without it, files are read
        back and summed here."""
        rc, out, _ = run(self, 'command -v sha256sum')
        return rc == 0 and out.strip() != ''

    def _sums(self, dest, names, summer):
        """{program: sha256} of the programs already in DEST."""
        sums = {}
        if summer:
            _, out, _ = run(self, 'cd %s 2>/dev/null && sha256sum %s 2>/dev/null'
                            % (quote(dest), ' '.join(quote(n) for n in names)))
            for line in out.splitlines():
                digest, _, name = line.partition('  ')
                if name in names and len(digest) == 64:
                    sums[name] = digest
            return sums
        for name in names:
            digest = self._read_back('%s/%s' % (dest, name))
            if digest:
                sums[name] = digest
        return sums

    def _read_back(self, path):
        """The SHA-256 of PATH on the appliance, read back (dd); None where
        it is not a file there."""
        rc, _, _ = run(self, 'test -f %s' % quote(path))
        if rc != 0:
            return None
        with tempfile.NamedTemporaryFile() as copy:
            self._connection.fetch_file(path, copy.name)
            with open(copy.name, 'rb') as f:
                return hashlib.sha256(f.read()).hexdigest()

    def _install(self, dest, name, entry, local, summer):
        """Sends program NAME, checks its sum against the release's, and
        moves it into place; the failure's words, or None."""
        digest, read = entry
        staged = os.path.join(local, name)
        try:
            with open(staged, 'wb') as f:
                f.write(read())
        except (OSError, KeyError, tarfile.TarError) as e:
            return 'cannot read %s from the release: %s' % (name, e)
        new = '%s/%s' % (dest, NEW % name)
        target = '%s/%s' % (dest, name)
        try:
            self._connection.put_file(staged, new)
        except AnsibleError as e:
            run(self, 'rm -f %s' % quote(new))
            return 'cannot send %s to %s: %s' % (name, new, e)
        if summer:
            _, out, _ = run(self, 'sha256sum %s' % quote(new))
            sent = out.split(' ')[0] if out else None
        else:
            sent = self._read_back(new)
        if sent != digest:
            run(self, 'rm -f %s' % quote(new))
            return ('%s does not match the release: %s lists %s, the copy sent is %s; %s left as it was'
                    % (name, SUMS, digest, sent, target))
        rc, _, err = run(self, 'chmod 755 %s && mv -f %s %s' % (quote(new), quote(new), quote(target)))
        if rc != 0:
            run(self, 'rm -f %s' % quote(new))
            return 'cannot move %s into place: %s' % (target, err.strip())
        return None
