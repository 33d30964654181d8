"""Builds the Ansible collection's artifact for a release with ansible-galaxy,
as the same bytes from the same sources, and writes it into OUTDIR.

ansible-galaxy lists the files in FILES.json in the order the file system
gives them, and stamps MANIFEST.json, FILES.json and the gzip header with
the clock and the files with their own times. So its artifact is unpacked
and packed again: FILES.json in name order (and MANIFEST.json's checksum of
it), every entry at EPOCH, owner 0:0, in that order, gzip without name or
time. The collection is built from a copy, with the project's LICENSE
added: the checkout keeps one LICENSE, at its top.

Usage: python3 collection-artifact.py COLLECTION LICENSE EPOCH OUTDIR
"""
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

collection, licence, epoch, outdir = sys.argv[1:]
epoch = int(epoch)

with tempfile.TemporaryDirectory() as work:
    stage = os.path.join(work, 'collection')
    shutil.copytree(collection, stage, ignore=shutil.ignore_patterns('__pycache__', '*.pyc'))
    if os.path.lexists(os.path.join(stage, 'LICENSE')):
        sys.exit('%s has a LICENSE of its own; the release adds the project\'s' % collection)
    shutil.copyfile(licence, os.path.join(stage, 'LICENSE'))
    # ansible-galaxy's own files (its temporary folder) in the copy's
    # folder, not the user's home.
    home = os.path.join(work, 'home')
    env = dict(os.environ, LC_ALL='C.UTF-8', TZ='UTC', ANSIBLE_HOME=home, ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'))
    built = os.path.join(work, 'built')
    subprocess.run(['ansible-galaxy', 'collection', 'build', '--output-path', built, stage],
                   check=True, env=env, cwd=work, stdout=subprocess.DEVNULL)
    [name] = os.listdir(built)

    with tarfile.open(os.path.join(built, name)) as original:
        members = {m.name: (m, original.extractfile(m).read() if m.isfile() else None)
                   for m in original.getmembers()}
    files = json.loads(members['FILES.json'][1])
    if set(members) != {f['name'] for f in files['files']} - {'.'} | {'MANIFEST.json', 'FILES.json'}:
        sys.exit('%s: its entries are not those FILES.json lists' % name)
    files['files'].sort(key=lambda f: f['name'])  # '.' first
    files_json = json.dumps(files, indent=True).encode()
    manifest = json.loads(members['MANIFEST.json'][1])
    manifest['file_manifest_file']['chksum_sha256'] = hashlib.sha256(files_json).hexdigest()
    manifest_json = json.dumps(manifest, indent=True).encode()

    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode='w', format=tarfile.GNU_FORMAT) as packed:
        entries = [('MANIFEST.json', manifest_json), ('FILES.json', files_json)]
        entries += [(f['name'], None) for f in files['files'] if f['name'] != '.']
        for entry, data in entries:
            if data is None:
                info, data = members[entry]
            else:
                info = members[entry][0]
                info.size = len(data)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ''
            packed.addfile(info, io.BytesIO(data) if data is not None else None)
    pathlib.Path(outdir).mkdir(parents=True, exist_ok=True)
    with open(os.path.join(outdir, name), 'wb') as out:
        subprocess.run(['gzip', '--no-name', '--best'], input=tar.getvalue(), stdout=out, check=True)
