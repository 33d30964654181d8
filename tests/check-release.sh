#!/bin/sh
# Unpacks the release archive and checks what it holds: the static i586
# programs named, their pages, the README, and checksums that match.
# Usage: tests/check-release.sh ARCHIVE PROGRAM...
set -eu
archive=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$archive" -C "$work"
top=$(basename "$archive" .tar.gz)
cd "$work/$top"
case "$top" in *-i586) ;; *) echo "not named for i586: $top" >&2; exit 1 ;; esac
for prog in "$@"; do
    file -b "sbin/$prog" | grep -q 'ELF 32-bit LSB executable, Intel 80386.*statically linked' ||
        { echo "sbin/$prog: $(file -b "sbin/$prog")" >&2; exit 1; }
    test -s "share/man/man8/$prog.8"
done
test -s share/doc/idtools/README.md
sha256sum --quiet -c SHA256SUMS
test "$(wc -l <SHA256SUMS)" -eq "$(find . -type f ! -name SHA256SUMS | wc -l)"
echo "$top: $(wc -l <SHA256SUMS) files, checksums match"
