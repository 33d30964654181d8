#!/bin/sh
# Builds the release archive (and the Ansible collection's artifact beside
# it) twice from this checkout's work tree as it stands (HEAD, with the
# changes not yet committed) and checks that both are the same bytes: the
# second in another folder (setgid, as shared build folders often are), at
# a later clock (faketime), with umask 077, another time zone and locale,
# and, where this runs as root, as another user (nobody). Where they
# differ, diffoscope says why. Then a change to the tree must show in
# BUILDINFO. The programs alone are built: the virtual appliance is not in
# the release.
# All it writes is in a temporary folder, removed at the end, also when it
# is interrupted or killed by a signal it can catch (its builds with it).
# Usage: tests/reproducible-release.sh
set -eu
if [ "${1:-}" = --build ]; then # --build DIR [MUSL]: the build itself
    cd "$2"
    # The parts in the clone's own build tree, not this user's parts cache
    # (which the second user could not read).
    export IDTOOLS_PARTS_CACHE=off
    cmake --preset appliance -DIDTOOLS_VM=OFF ${3:+"-DIDTOOLS_MUSL=$3"} >/dev/null
    cmake --build --preset appliance >/dev/null
    exec cpack --preset appliance >/dev/null
fi
src=$(cd "$(dirname "$0")/.." && pwd)
umask 022 # the second user reads the first build's musl
work=$(mktemp -d "${TMPDIR:-/tmp}/idtools-release.XXXXXX")
builds=
cleanup() {
    for b in $builds; do kill -TERM -- "-$b" 2>/dev/null || true; done
    wait
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 755 "$work" # the second user must reach its folder
as_other=
if [ "$(id -u)" = 0 ]; then
    as_other="setpriv --reuid=nobody --regid=nogroup --clear-groups"
    if ! $as_other test -x "$work"; then
        echo "reproducible-release: user nobody cannot reach $work; set TMPDIR to a folder" \
            "other users may enter" >&2
        exit 1
    fi
fi
archive=build/appliance/release/idtools-$(sed -n 's/^project(idtools VERSION \([0-9.]*\).*/\1/p' \
    "$src/CMakeLists.txt")-i586.tar.gz

# The first build fetches musl into its build tree, and lends it to the
# second.
musl=

git() { command git -c safe.directory='*' "$@"; }

# clone DIR: this checkout's work tree as it stands, in DIR.
clone() { "$src/tests/clone-worktree.sh" "$src" "$1"; }

# in_group COMMAND...: runs COMMAND in a process group of its own, which
# the clean-up ends should this script be stopped meanwhile.
in_group() {
    setsid "$@" &
    builds="$builds $!"
    wait $!
}

# release DIR: runs this script's build step in DIR (its copy there, which
# the second user may read wherever this checkout lies).
release() {
    in_group "$1/tests/reproducible-release.sh" --build "$1" "$musl"
}

first=$work/first/idtools
clone "$first"
# The first clone takes this checkout's musl, and the lists of Debian's
# sources it was built from, as a copied build tree would (the C library
# is the appliance build's part, built and checked there): the same
# recipe, so it is not built again.
if [ -f "$src/build/parts/musl/key" ] && [ -f "$src/build/parts/apt/lists.done" ]; then
    mkdir -p "$first/build/parts"
    cp -RL "$src/build/parts/musl" "$src/build/parts/apt" "$first/build/parts/"
    sed -i "s|\"$(cd "$src/build/parts" && pwd)/apt|\"$first/build/parts/apt|" "$first/build/parts/apt/apt.conf"
fi
release "$first"
musl=$first/build/parts/musl

second=$work/elsewhere/a/longer/path/idtools-again
mkdir -p "$(dirname "$second")"
chmod 2775 "$(dirname "$second")" # its folders inherit the setgid bit
clone "$second"
home=$work/home
mkdir -p "$home"
[ -z "$as_other" ] || chown -R nobody "$work/elsewhere" "$home"
# shellcheck disable=SC2086 # as_other is a command and its options
in_group sh -c 'umask 077 && exec "$@"' sh env HOME="$home" TZ=NZST-12NZDT LC_ALL=C.UTF-8 \
    LANG=C.UTF-8 $as_other faketime -f '+3d' "$second/tests/reproducible-release.sh" --build \
    "$second" "$musl"

# The archive, and the collection's artifact beside it.
for a in "$first/$archive" "$first/${archive%/*}"/idtools-appliance-*.tar.gz; do
    b=$second/${a#"$first/"}
    if ! cmp -s "$a" "$b"; then
        echo "reproducible-release: the two builds' ${a##*/} differ:" >&2
        diffoscope --text - "$a" "$b" >&2 || true
        exit 1
    fi
    echo "reproducible-release: both builds made ${a##*/} $(sha256sum <"$a" | cut -d' ' -f1)"
done
a=$first/$archive

# BUILDINFO names the commit, and says when the tree had changes.
info() { tar -xzOf "$1" --wildcards '*/BUILDINFO'; }
commit=$(git -C "$src" rev-parse HEAD)
tree=clean
[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ] || tree="with uncommitted changes"
info "$a" | grep -qx "Commit: $commit" || { echo "BUILDINFO names no commit $commit" >&2; exit 1; }
info "$a" | grep -qx "Tree: $tree" || { echo "BUILDINFO: the tree is not said to be $tree" >&2; exit 1; }
echo "changed" >>"$first/README.md"
release "$first"
info "$a" | grep -qx "Tree: with uncommitted changes" ||
    { echo "BUILDINFO does not say that the tree had changes" >&2; exit 1; }
echo "reproducible-release: BUILDINFO names $commit, and a changed tree"
