#!/bin/sh
# Builds the release archive twice from this checkout's HEAD and checks that
# both are the same bytes: the second in another folder, at a later clock
# (faketime), with umask 077, another time zone and locale, and, where this
# runs as root, as another user (nobody). Where they differ, diffoscope
# says why. Then a change to the tree must show in BUILDINFO. The programs
# alone are built: the virtual appliance is not in the release.
# All it writes is in a temporary folder, removed at the end.
# Usage: tests/reproducible-release.sh
set -eu
if [ "${1:-}" = --build ]; then # --build DIR [MUSL]: the build itself
    cd "$2"
    cmake --preset appliance -DIDTOOLS_VM=OFF ${3:+"-DIDTOOLS_MUSL=$3"} >/dev/null
    cmake --build --preset appliance >/dev/null
    exec cpack --preset appliance >/dev/null
fi
src=$(cd "$(dirname "$0")/.." && pwd)
umask 022 # the second user reads the first build's musl
work=$(mktemp -d "${TMPDIR:-/tmp}/idtools-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # the second user must reach its folder
archive=build/appliance/release/idtools-$(sed -n 's/^project(idtools VERSION \([0-9.]*\).*/\1/p' \
    "$src/CMakeLists.txt")-i586.tar.gz

# The first build fetches musl into its build tree, and lends it to the
# second.
musl=

# clone DIR: HEAD of this checkout in DIR, owned by whoever builds there.
clone() {
    git -c safe.directory='*' clone -q --no-hardlinks "$src" "$1"
}

# release DIR: runs this script's build step in DIR (its copy there, which
# the second user may read wherever this checkout lies).
release() {
    "$1/tests/reproducible-release.sh" --build "$1" "$musl"
}

first=$work/first/idtools
clone "$first"
release "$first"
musl=$first/build/parts/musl

second=$work/elsewhere/a/longer/path/idtools-again
clone "$second"
home=$work/home
mkdir -p "$home"
as_other=
if [ "$(id -u)" = 0 ]; then
    chown -R nobody "$work/elsewhere" "$home"
    as_other="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
# shellcheck disable=SC2086 # as_other is a command and its options
(umask 077 && env HOME="$home" TZ=NZST-12NZDT LC_ALL=C.UTF-8 LANG=C.UTF-8 \
    $as_other faketime -f '+3d' "$second/tests/reproducible-release.sh" --build "$second" "$musl")

a=$first/$archive b=$second/$archive
if ! cmp -s "$a" "$b"; then
    echo "reproducible-release: the two archives differ:" >&2
    diffoscope --text - "$a" "$b" >&2 || true
    exit 1
fi
echo "reproducible-release: both builds made $(sha256sum <"$a" | cut -d' ' -f1)"

# BUILDINFO names the commit, and says when the tree had changes.
info() { tar -xzOf "$1" --wildcards '*/BUILDINFO'; }
commit=$(git -c safe.directory='*' -C "$src" rev-parse HEAD)
info "$a" | grep -qx "Commit: $commit" || { echo "BUILDINFO names no commit $commit" >&2; exit 1; }
info "$a" | grep -qx "Tree: clean" || { echo "BUILDINFO: the clone's tree is not clean" >&2; exit 1; }
echo "changed" >>"$first/README.md"
release "$first"
info "$a" | grep -qx "Tree: with uncommitted changes" ||
    { echo "BUILDINFO does not say that the tree had changes" >&2; exit 1; }
echo "reproducible-release: BUILDINFO names $commit, and a changed tree"
