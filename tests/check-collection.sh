#!/bin/sh
# Checks the Ansible collection under ANSIBLE_DIR (its
# ansible_collections/NAMESPACE/NAME) as Debian's Ansible can offline:
# ansible-doc shows each plugin and the role; ansible-lint passes its
# production profile; and every one of ansible-test's sanity tests passes.
# Those that would install their linters with pip run on Debian's instead:
# each one's virtual environment is made beforehand, where and as
# ansible-test looks for it, seeing the system's packages, so ansible-test
# finds it ready and installs nothing. A test that needs what Debian does not
# package (antsibull-changelog; antsibull-docs-parser, which validate-modules
# needs from ansible-core 2.16 on) is left out, and named. A test that
# ansible-test skips fails the check. Then README's example inventory and
# playbook (the first and second YAML blocks of its fleet section) must
# parse and pass Ansible's syntax check. All on a copy, with a home of its
# own: nothing is written in the checkout.
# Usage: tests/check-collection.sh ANSIBLE_DIR README
set -eu
src=$1 readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$src/ansible_collections" "$work/"
export HOME="$work/home" ANSIBLE_HOME="$work/home/.ansible" ANSIBLE_COLLECTIONS_PATH="$work"
# Debian's Python and linters, not others earlier in PATH.
export PATH="/usr/bin:/bin:$PATH"
mkdir -p "$HOME"
status=0
for collection in "$work"/ansible_collections/*/*; do
    name=$(basename "$(dirname "$collection")").$(basename "$collection")
    cd "$collection"
    for plugin in plugins/modules/*.py; do
        plugin=$(basename "$plugin" .py)
        ansible-doc "$name.$plugin" >/dev/null || { echo "ansible-doc $name.$plugin failed"; status=1; }
    done
    for role in roles/*; do
        ansible-doc -t role "$name.${role#roles/}" >/dev/null ||
            { echo "ansible-doc -t role $name.${role#roles/} failed"; status=1; }
    done
    ansible-lint --offline --nocolor --profile production || status=1
    # Makes each test's environment; prints ansible-test's options that
    # leave out the tests Debian's packages cannot run.
    # shellcheck disable=SC2046 # one word a test
    skip=$(python3 - $(ansible-test sanity --list-tests) <<'EOF'
import importlib.metadata, inspect, json, os, pathlib, re, subprocess, sys
from ansible_test._internal.host_configs import NativePythonConfig
from ansible_test._internal.python_requirements import collect_requirements
from ansible_test._internal.commands.sanity import hash_pip_commands
from ansible_test._internal.util import ANSIBLE_TEST_DATA_ROOT

# What Debian does not package, that some version of ansible-test asks for.
UNPACKAGED = {'antsibull-docs-parser', 'antsibull-changelog'}
python = NativePythonConfig(version='%d.%d' % sys.version_info[:2], path=sys.executable)
# The import test's three: its modules' and its plugins' (minimised, pip's
# own packages removed) and the one it reads YAML with.
tests = [(name, False) for name in sys.argv[1:] if name != 'import']
tests += [('import.module', True), ('import.plugin', True), ('import', False)]
wanted = inspect.signature(collect_requirements).parameters
for name, minimize in tests:
    options = dict(python=python, controller=True, ansible=False, cryptography=False, coverage=False,
                   virtualenv=False, minimize=minimize, command=None, sanity=name)
    commands = collect_requirements(**{k: v for k, v in options.items() if k in wanted})
    # The test's own requirements (its .in file; the .txt pins their
    # dependencies too, which Debian's packages may not need).
    direct = pathlib.Path(ANSIBLE_TEST_DATA_ROOT, 'requirements', 'sanity.%s.in' % name)
    missing = []
    for line in direct.read_text().splitlines() if direct.exists() else []:
        dist = re.match(r'[A-Za-z0-9._-]*', line).group()
        try:
            dist and importlib.metadata.distribution(dist)
        except importlib.metadata.PackageNotFoundError:
            missing.append(dist)
    if missing:
        test = name.split('.')[0]
        if set(missing) & UNPACKAGED:
            print('ansible-test sanity: %s not run: it needs %s, which Debian does not package'
                  % (test, ', '.join(sorted(set(missing) & UNPACKAGED))), file=sys.stderr)
            print('--skip-test', test)
        else:  # ansible-test would reach for pip, and fail
            print('ansible-test sanity: %s needs %s: run tests/setup.sh' % (test, ', '.join(missing)), file=sys.stderr)
        continue
    # As create_sanity_virtualenv lays it out; marker.txt tells it the
    # environment is complete. The tests that need nothing share a bare
    # one, which sees none of the system's packages.
    path = os.path.join(os.path.expanduser('~/.ansible/test/venv'), 'sanity.' + name if commands else 'sanity',
                        python.version, hash_pip_commands(commands))
    if os.path.exists(os.path.join(path, 'marker.txt')):
        continue
    subprocess.run([sys.executable, '-m', 'venv', '--without-pip'] + ['--system-site-packages'] * bool(commands) +
                   [path], check=True)
    libyaml = subprocess.run([os.path.join(path, 'bin', 'python'), '-c',
                              'import yaml; print(hasattr(yaml, "CLoader"))'], capture_output=True, text=True)
    pathlib.Path(path, 'meta.install.json').write_text(json.dumps([c.serialize() for c in commands], indent=4))
    pathlib.Path(path, 'meta.yaml.json').write_text(
        json.dumps(libyaml.stdout.strip() == 'True' if libyaml.returncode == 0 else None))
    pathlib.Path(path, 'marker.txt').touch()
EOF
) || status=1
    # shellcheck disable=SC2086 # one word an option
    ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" $skip \
        >"$work/sanity.log" 2>&1 || status=1
    cat "$work/sanity.log"
    # A test skipped or a requirement installed would pass unseen.
    if grep -E 'Skipping|Installing requirements' "$work/sanity.log"; then
        echo "ansible-test sanity skipped a test or installed requirements"
        status=1
    fi
done

# block N: the Nth YAML block of README's fleet section.
block() {
    awk -v n="$1" '/^## / { section = /^## A fleet of appliances/ }
        section && /^```yaml$/ { count++; inside = count == n; next }
        /^```$/ { inside = 0 }
        inside { print }' "$readme"
}
block 1 >"$work/inventory.yml"
block 2 >"$work/site.yml"
[ -s "$work/inventory.yml" ] && [ -s "$work/site.yml" ] || { echo "README has no fleet example"; exit 1; }
cd "$work"
ansible-inventory -i inventory.yml --list >/dev/null || status=1
ansible-playbook -i inventory.yml site.yml --syntax-check || status=1
exit $status
