# -*- coding: utf-8 -*-
# Copyright (c) 2026 the idtools developers
# MIT License (see the project's LICENSE)
"""deploy: installs a release's programs on an appliance. Runs on the
controller; on the appliance it uses the shell, tar (the programs sent in
one stream), sha256sum, mkdir, chmod, mv, rm and sync; where there is no
tar, dd (Ansible's piped transfer, a file each), and where there is no
sha256sum, dd (the files read back and summed here)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import io
import os
import posixpath
import re
import tarfile
import tempfile
import time

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.plugins.action import ActionBase
from ansible_collections.idtools.appliance.plugins.module_utils.appliance import (
    plain_name, plain_path, quote, run)

SUMS = 'SHA256SUMS'
PROGRAMS = 'sbin/'
# A line of SHA256SUMS as sha256sum writes it: the digest, then the path
# after two spaces (text mode) or a space and '*' (binary mode).
SUM_LINE = re.compile(r'([0-9a-f]{64}) [ *](.+)')
# Beside the program it replaces, so that moving it into place is one
# rename within one file system.
NEW = '.%s.idtools-new'
# The status of a command the shell does not find.
NOT_FOUND = 127
# The line after the programs' sums that carries sha256sum's status.
SUMMED = '@@ summed '
# The lines the appliance's commands print: the folder or tar missing; a
# copy whose SHA-256 is not the release's; the copies checked, and the
# moves begun; every program in place and synced.
NO_FOLDER, NO_TAR = '@@ no folder', '@@ no tar'
WRONG, MOVING, INSTALLED, SENT = '@@ wrong ', '@@ moving', '@@ installed', '@@ sent'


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
    programs, paths = {}, set()
    lines = sums.decode('ascii', 'replace').split('\n')
    if lines[-1] == '':
        lines.pop()
    for line in lines:
        found = SUM_LINE.fullmatch(line)
        if not found:
            raise AnsibleError('%s: a line of %s is not a digest and a path as sha256sum writes them: %r'
                               % (src, SUMS, line))
        digest, path = found.groups()
        if path in paths:
            raise AnsibleError('%s: %s lists %s twice' % (src, SUMS, path))
        paths.add(path)
        if path.startswith(PROGRAMS):
            name = path[len(PROGRAMS):]
            if not plain_name(name):
                raise AnsibleError('%s: %s lists a program of a name refused here: %r' % (src, SUMS, path))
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
        args = self.validate_argument_spec(argument_spec=dict(
            src=dict(type='path', required=True),
            dest=dict(type='str', default='/usr/sbin'),
            programs=dict(type='list', elements='str'),
        ))[1]
        plan, failure = self._plan(args['src'], args['dest'], args['programs'])
        if failure:
            return dict(result, failed=True, msg=failure)
        self._survey(plan)
        result.update(self._report(plan))
        if self._task.check_mode or not plan['wanted']:
            return result
        return self._deploy(result, plan)[0]

    def _plan(self, src, dest, programs):
        """(the plan of a deploy of the release at SRC into DEST, of the
        PROGRAMS named or all, None), or (None, what is wrong in them)."""
        dest = dest.rstrip('/') or '/'
        if not plain_path(dest):
            return None, 'dest must be an absolute path of letters, digits and ._-/: %r' % dest
        src = self._loader.path_dwim(src)
        try:
            release = read_release(src)
        except (OSError, KeyError) as e:
            return None, '%s cannot be read as a release: %s' % (src, e)
        names = sorted(set(programs or release))
        unknown = [n for n in names if n not in release]
        if unknown:
            return None, 'not in the release: %s' % ', '.join(unknown)
        return dict(src=src, dest=dest, release=release, names=names,
                    paths=dict((n, posixpath.join(dest, n)) for n in names),
                    copies=dict((n, posixpath.join(dest, NEW % n)) for n in names)), None

    def _survey(self, plan, then=''):
        """Sums the programs on the appliance, in one command with THEN
        after it (another's script), and in one more without sha256sum,
        where they are read back; copies a deploy cut short left are
        removed on the way (check mode changes nothing). PLAN gains their
        sums ('before'), what the appliance has ('found') and the programs
        to install ('wanted'); the lines THEN printed are returned."""
        stale = () if self._task.check_mode else plan['copies'].values()
        plan['before'], plan['found'], after = self._sums(plan['paths'], stale, then)
        plan['wanted'] = [n for n in plan['names'] if plan['before'].get(n) != plan['release'][n][0]]
        return after

    def _report(self, plan):
        """What the result says of PLAN before anything is sent: each
        program's SHA-256 before and the release's, the ones to install,
        and, for --diff, theirs."""
        release, before, wanted = plan['release'], plan['before'], plan['wanted']
        report = dict(programs=dict((n, dict(before=before.get(n), after=release[n][0])) for n in plan['names']),
                      changed=bool(wanted), installed=wanted)
        if self._task.diff and wanted:
            report['diff'] = dict(
                before_header=plan['dest'], after_header=plan['src'],
                before=''.join('%s  %s\n' % (before.get(n) or '(none)', n) for n in wanted),
                after=''.join('%s  %s\n' % (release[n][0], n) for n in wanted))
        return report

    def _deploy(self, result, plan, then='', after=''):
        """(RESULT of installing the wanted programs of PLAN, the lines the
        install command printed where it ran and ended, else None). THEN,
        a script, runs in that command once the programs are in place, and
        AFTER at its end, whatever happened."""
        release, wanted, copies, found = plan['release'], plan['wanted'], plan['copies'], plan['found']
        untouched = dict(result, changed=False, installed=[], failed=True)
        try:
            # Where the appliance has tar and sha256sum, the stream, its
            # check and the moves are one command.
            stream = self._stream(release, wanted) if found['tar'] and found['summer'] else None
            failure = self._send(release, wanted, copies, plan['dest'], found)
        except (OSError, KeyError, tarfile.TarError) as e:
            failure = self._discard(copies, 'cannot read the programs from the release: %s' % e)
        except AnsibleConnectionFailure as e:
            return dict(untouched, failed=False, unreachable=True,
                        msg='%s; no program was moved into place (a copy sent is removed by the next run)' % e), None
        if failure:
            return dict(untouched, msg=failure), None
        try:
            dummy, out, err = run(self, self._install(release, wanted, copies, plan['dest'], stream, found['summer'],
                                                      then=then, after=after), stream)
        except AnsibleConnectionFailure as e:
            return self._settle(result, plan, '%s, while installing %s in %s' % (e, ', '.join(wanted), plan['dest'])), None
        lines = out.splitlines()
        if INSTALLED in lines:
            return result, lines
        wrong = dict(line[len(WRONG):].split(' ', 1) for line in lines if line.startswith(WRONG) and ' ' in line)
        if wrong:
            sums = dict((n, s[:64] or None) for n, s in wrong.items())
            return dict(untouched, msg=self._mismatches(release, sorted(wrong), sums)), lines
        if MOVING not in lines:
            return dict(untouched, msg='cannot install the programs in %s: %s' % (plan['dest'], err.strip())), lines
        return self._settle(result, plan, 'cannot move the programs into place in %s: %s'
                            % (plan['dest'], err.strip())), lines

    def _settle(self, result, plan, failure):
        """RESULT of a move that failed or was cut short: which programs
        are in place, summed again where the appliance answers; else
        unreachable, and changed, since some may be."""
        release, wanted = plan['release'], plan['wanted']
        try:
            after = self._sums(dict((n, plan['paths'][n]) for n in wanted), [plan['copies'][n] for n in wanted])[0]
        except AnsibleConnectionFailure as e:
            return dict(result, changed=True, installed=[], unreachable=True,
                        msg='%s; then %s: which of them are in place is not known, the next run sums them again'
                        % (failure, e))
        done = [n for n in wanted if after.get(n) == release[n][0]]
        return dict(result, changed=bool(done), installed=done, failed=True,
                    msg='%s; in place: %s' % (failure, ', '.join(done) or 'none of them'))

    def _sums(self, paths, stale, then=''):
        """({program: sha256} of the files at PATHS ({program: path}) that
        exist, {summer: whether the appliance has sha256sum, tar: whether
        it has tar, folder: whether the folder of the first path exists},
        the lines THEN printed), once the STALE files are removed; THEN, a
        script, runs after the sums in the same command."""
        folder = posixpath.dirname(next(iter(paths.values())))
        script = ['rm -f %s' % ' '.join(quote(p) for p in stale)] if stale else []
        script += ['test -d %s || echo "%s"' % (quote(folder), NO_FOLDER),
                   'type tar >/dev/null 2>&1 || echo "%s"' % NO_TAR,
                   'sha256sum %s 2>/dev/null; echo "%s$?"' % (' '.join(quote(p) for p in paths.values()), SUMMED)]
        dummy, out, err = run(self, '; '.join(script + ([then] if then else [])))
        lines = out.splitlines()
        summed = [i for i, line in enumerate(lines) if line.startswith(SUMMED)]
        if not summed:
            raise AnsibleError('the programs in %s could not be summed: %s' % (folder, err.strip()))
        lines, after = lines[:summed[0] + 1], lines[summed[0] + 1:]
        found = dict(summer=lines[-1][len(SUMMED):] != str(NOT_FOUND), tar=NO_TAR not in lines,
                     folder=NO_FOLDER not in lines)
        if not found['summer']:
            return self._read_back(paths), found, after
        names = dict((p, n) for n, p in paths.items())
        sums = {}
        for line in lines[:-1]:
            matched = re.fullmatch(r'([0-9a-f]{64})  (.*)', line)
            if matched and matched.group(2) in names:
                sums[names[matched.group(2)]] = matched.group(1)
        return sums, found, after

    def _read_back(self, paths):
        """{program: sha256} of the files at PATHS that exist, read back
        (dd) in one command and summed here. Each is led by a line with a
        word no file holds, made new for each read."""
        mark = '@@ %s ' % os.urandom(16).hex()
        out = run(self, '; '.join(
            'if test -f %s; then echo %s; dd if=%s bs=65536 2>/dev/null; fi' % (quote(p), quote(mark + n), quote(p))
            for n, p in paths.items()))[1]
        sums = {}
        for part in out.encode('utf-8', 'surrogateescape').split(mark.encode())[1:]:
            name, dummy, data = part.partition(b'\n')
            sums[name.decode()] = hashlib.sha256(data).hexdigest()
        return sums

    @staticmethod
    def _stream(release, wanted):
        """The WANTED programs as one tar stream of their copies' names,
        runnable, for the appliance's tar to unpack in the folder."""
        stream = io.BytesIO()
        with tarfile.open(fileobj=stream, mode='w', format=tarfile.USTAR_FORMAT) as archive:
            for name in wanted:
                data = release[name][1]()
                member = tarfile.TarInfo(NEW % name)
                member.size, member.mode, member.mtime = len(data), 0o755, int(time.time())
                archive.addfile(member, io.BytesIO(data))
        return stream.getvalue()

    def _send(self, release, wanted, copies, dest, found):
        """Where the install command cannot take the programs itself (no tar
        or no sha256sum on the appliance): sends them to their copies'
        paths, in one stream or a file each, and, without sha256sum, reads
        them back and checks them here. The failure's words (the copies
        removed), or None."""
        if found['tar'] and found['summer']:
            return None
        if found['tar']:
            out, err = run(self, self._install(release, wanted, copies, dest, True, False, move=False),
                           self._stream(release, wanted))[1:]
            if SENT not in out.splitlines():
                return 'cannot send the programs to %s: %s' % (dest, err.strip())
        else:
            if not found['folder']:
                rc, dummy, err = run(self, 'mkdir -p %s' % quote(dest))
                if rc != 0:
                    return 'cannot make %s: %s' % (dest, err.strip())
            failure = self._put(release, wanted, copies)
            if failure:
                return self._discard(copies, failure)
        if found['summer']:
            return None
        sent = self._read_back(dict((n, copies[n]) for n in wanted))
        if any(sent.get(n) != release[n][0] for n in wanted):
            return self._discard(copies, self._mismatches(release, wanted, sent))
        return None

    def _put(self, release, wanted, copies):
        with tempfile.TemporaryDirectory() as local:
            for name in wanted:
                staged = os.path.join(local, name)
                with open(staged, 'wb') as f:
                    f.write(release[name][1]())
                try:
                    self._connection.put_file(staged, copies[name])
                except AnsibleConnectionFailure:
                    raise
                except AnsibleError as e:
                    return 'cannot send %s to %s: %s' % (name, copies[name], e)
        return None

    @staticmethod
    def _install(release, wanted, copies, dest, stream, check, move=True, then='', after=''):
        """The command that installs the WANTED programs from their copies:
        unpacked first from the STREAM on its standard input where there
        is one; made runnable, synced; where CHECK, each summed against the
        release (a line for each that differs); then moved over the old
        ones, a rename each, and the folder synced, and only then a line
        that says so, and THEN run. Where any step fails, the copies left
        are removed and what was moved is synced. AFTER runs at the end.
        Without MOVE, the stream is only unpacked. Its status is never
        255, whatever it says."""
        listed = ' '.join(quote(copies[n]) for n in wanted)
        steps = ['mkdir -p %s' % quote(dest), 'cd %s' % quote(dest), 'tar -xf -'] if stream else []
        if not move:
            steps.append('echo "%s"' % SENT)
        else:
            # The copies' data on the disk before any name points at it.
            steps += ['chmod 755 %s' % listed, 'sync']
            if check:
                steps.append('{ w=0; %s; [ $w = 0 ]; }' % '; '.join(
                    's=$(sha256sum <%s); [ "$s" = "%s  -" ] || { echo "%s%s $s"; w=1; }'
                    % (quote(copies[n]), release[n][0], WRONG, n) for n in wanted))
            # The renames on the disk, the folder synced, before success is
            # said.
            steps += ['echo "%s"' % MOVING] + ['mv -f %s %s' % (quote(copies[n]), quote(posixpath.join(dest, n)))
                                               for n in wanted] + ['sync', 'echo "%s"' % INSTALLED]
        script = 'if %s; then %s; else rm -f %s; sync; fi' % (' && '.join(steps), then or ':', listed)
        return '%s; %s' % (script, after) if after else script

    @staticmethod
    def _mismatches(release, names, sums):
        return '; '.join(
            '%s does not match the release: %s lists %s, the copy sent is %s' % (n, SUMS, release[n][0], sums.get(n))
            for n in names if sums.get(n) != release[n][0]) + '; the programs left as they were'

    def _discard(self, copies, failure):
        run(self, 'rm -f %s' % ' '.join(quote(p) for p in copies.values()))
        return failure
