#!/bin/sh
# Checks the Ansible collection under ANSIBLE_DIR (its
# ansible_collections/NAMESPACE/NAME) as Debian's Ansible can offline:
# ansible-doc shows each plugin and the role; ansible-lint passes its
# production profile; and ansible-test's sanity tests that need nothing
# from the network pass (those that install their own linters with pip,
# which this machine cannot reach, are skipped and named). Then README's
# example inventory and playbook (the first and second YAML blocks of its
# fleet section) must parse and pass Ansible's syntax check. All on a copy, with a home of its own: nothing is written
# in the checkout.
# Usage: tests/check-collection.sh ANSIBLE_DIR README
set -eu
src=$1 readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$src/ansible_collections" "$work/"
export HOME="$work/home" ANSIBLE_HOME="$work/home/.ansible" ANSIBLE_COLLECTIONS_PATH="$work"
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
    # Those of this version's tests that install their linters with pip.
    online= skip=
    for t in $(ansible-test sanity --list-tests); do
        case " ansible-doc import mypy pep8 pylint runtime-metadata validate-modules yamllint " in
        *" $t "*) online="$online $t" skip="$skip --skip-test $t" ;;
        esac
    done
    echo "ansible-test sanity, without what needs pip:$online"
    # shellcheck disable=SC2086 # one word a test
    ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" $skip ||
        status=1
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
