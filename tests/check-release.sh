#!/bin/sh
# Unpacks the release archive and checks what it holds: the static i586
# programs named, their pages, the README (the release's) and quick reference, musl's
# notice, the Ansible collection's artifact (the same bytes as the one
# beside the archive, which installs and carries the project's LICENSE),
# the build record and bill of materials, and checksums that match; and
# that it was made after the programs in BIN and the README, pages and
# collection in SOURCE, which it is made from.
# Usage: tests/check-release.sh ARCHIVE BIN SOURCE PROGRAM...
set -eu
archive=$1 bin=$2 src=$3
shift 3
stale() { echo "$1: run cpack --preset appliance" >&2; exit 1; }
[ -f "$archive" ] || stale "no $archive"
for input in "$src/README.md" "$src/docs/quick-reference.txt" "$src"/docs/man/*.8.in; do
    [ "$archive" -nt "$input" ] || stale "$archive is older than $input"
done
for prog in "$@"; do
    [ "$archive" -nt "$bin/$prog" ] || stale "$archive is older than $bin/$prog"
done
newer=$(find "$src/ansible/ansible_collections" -type f -newer "$archive" ! -name '*.pyc' | head -n 1)
[ -z "$newer" ] || stale "$archive is older than $newer"
release=$(cd "$(dirname "$archive")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$archive" -C "$work"
top=$(basename "$archive" .tar.gz)
cd "$work/$top"
case "$top" in *-i586) ;; *) echo "not named for i586: $top" >&2; exit 1 ;; esac
# The ELF header and program headers, as readelf names them: a 32-bit x86
# executable with no interpreter and nothing to link at run time.
for prog in "$@"; do
    headers=$(readelf --file-header --program-headers "sbin/$prog")
    for want in 'Class: *ELF32$' 'Type: *EXEC ' 'Machine: *Intel 80386$'; do
        echo "$headers" | grep -q "$want" || { echo "sbin/$prog: not $want" >&2; exit 1; }
    done
    ! echo "$headers" | grep -qE '^ *(INTERP|DYNAMIC) ' || { echo "sbin/$prog is not static" >&2; exit 1; }
    test -s "share/man/man8/$prog.8"
done
for doc in README.md QUICKREF.txt musl-COPYRIGHT; do
    test -s "share/doc/idtools/$doc" || { echo "no share/doc/idtools/$doc" >&2; exit 1; }
done
# The README for users of the release: no build steps, no links to the
# checkout's files, no markers left.
readme=share/doc/idtools/README.md
if grep -nE '<!--|-->|\./(test|demo)\.sh|\]\(docs/' "$readme" >&2; then
    echo "$readme: the checkout's README, not the release's" >&2
    exit 1
fi
cmake -D SBOM="$PWD/SBOM.spdx.json" -D ROOT="$PWD" -P "$src/tests/check-sbom.cmake" >/dev/null
test -s share/doc/idtools/LICENSE && grep -q '^MIT License$' share/doc/idtools/LICENSE ||
    { echo "no MIT LICENSE in share/doc/idtools" >&2; exit 1; }
collection=$(cd share/ansible && ls)
case "$collection" in idtools-appliance-*.tar.gz) ;; *) echo "share/ansible: $collection" >&2; exit 1 ;; esac
cmp "share/ansible/$collection" "$release/$collection"
HOME="$work/home" ANSIBLE_HOME="$work/home" ANSIBLE_COLLECTIONS_PATH="$work/installed" \
    ansible-galaxy collection install --offline -p "$work/installed" "share/ansible/$collection" >/dev/null
cmp share/doc/idtools/LICENSE "$work/installed/ansible_collections/idtools/appliance/LICENSE"
! tar -tzf "share/ansible/$collection" | grep -E '__pycache__|\.pyc$' >&2 ||
    { echo "$collection carries compiled Python" >&2; exit 1; }
# musl's Debian source, every file of it, and the compiler runtime.
for file in 'musl_[^ ]*\.dsc' 'musl_[^ ]*\.orig\.tar\.[a-z0-9]*' 'musl_[^ ]*\.debian\.tar\.[a-z0-9]*'; do
    grep -q "^ [0-9a-f]\{64\}  $file\$" BUILDINFO || { echo "BUILDINFO pins no $file" >&2; exit 1; }
done
grep -q '^Compiler-Runtime: libgcc-[0-9]*-dev-i386-cross [^ ]*$' BUILDINFO ||
    { echo "BUILDINFO names no compiler runtime package" >&2; exit 1; }
grep -q "^Commit: [0-9a-f]\{40\}$" BUILDINFO || { echo "BUILDINFO names no commit" >&2; exit 1; }
for field in Compile-Flags Link-Flags C-Library; do
    grep -q "^$field: ." BUILDINFO || { echo "BUILDINFO names no $field" >&2; exit 1; }
done
sha256sum --quiet -c SHA256SUMS
test "$(wc -l <SHA256SUMS)" -eq "$(find . -type f ! -name SHA256SUMS | wc -l)"
echo "$top: $(wc -l <SHA256SUMS) files, checksums match"
