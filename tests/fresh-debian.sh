#!/bin/sh
# Tries the README's two commands as a new user would, on a fresh Debian
# root file system of RELEASE (bookworm, trixie, forky, testing, ...) made
# with debootstrap from its default mirror: clones this project's committed
# HEAD into it and runs ./test.sh and ./demo.sh there as root, printing how
# long each took. For people changing the set-up; not part of ./test.sh.
# Needs root. What it does to this machine: installs debootstrap where it
# is missing; the root file system and all else it writes lie in a
# temporary folder under /var/tmp, removed at the end (kept with KEEP=1);
# its mounts are in a private mount namespace. The suite inside uses this
# machine's /dev (bind-mounted: loop devices, /dev/kvm if any) and kernel,
# as it would outside.
#   --no-check-valid-until  the new root's apt accepts a Release file past
#                           its Valid-Until date (a mirror's testing
#                           snapshot); set inside the new root only
# FRESH_COMMANDS gives the commands and their order (default "./test.sh
# ./demo.sh": "./demo.sh ./test.sh" times the demo on a fresh machine).
# Usage: tests/fresh-debian.sh [--no-check-valid-until] RELEASE
set -eu
options=
if [ "${1:-}" = --no-check-valid-until ]; then
    options=$1
    shift
fi
[ $# = 1 ] || { echo "usage: $0 [--no-check-valid-until] RELEASE" >&2; exit 2; }
release=$1
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "fresh-debian: needs root (debootstrap, chroot)" >&2; exit 2; }

if [ -z "${FRESH_DEBIAN_INSIDE:-}" ]; then
    command -v debootstrap >/dev/null ||
        { apt-get update -q && apt-get install -y -q debootstrap; }
    work=$(mktemp -d /var/tmp/fresh-debian.XXXXXX)
    [ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
    # Everything mounted below goes with this namespace.
    FRESH_DEBIAN_INSIDE=$work unshare -m "$0" $options "$release"
    exit
fi

work=$FRESH_DEBIAN_INSIDE root=$FRESH_DEBIAN_INSIDE/root
mount --make-rprivate /
elapsed() { echo "fresh-debian: $1 took $(($(date +%s) - $2)) s"; }

t=$(date +%s)
# A release newer than this debootstrap has no script of its own: Debian's
# unstable one serves every release since.
script=
[ -e "/usr/share/debootstrap/scripts/$release" ] || script=/usr/share/debootstrap/scripts/sid
debootstrap --variant=minbase "$release" "$root" "" $script >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; exit 1; }
elapsed "debootstrap $release" "$t"
for d in dev proc sys; do
    mount --rbind "/$d" "$root/$d"
done
mkdir -p "$root/src"
mount --bind -o ro "$src" "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [ -n "$options" ]; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99no-check-valid-until"
fi

in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends git ca-certificates' \
    >"$work/git.log" 2>&1 || { tail -n 20 "$work/git.log"; exit 1; }
# The checkout may belong to another user than root: git refuses such a
# repository unless told that it is safe.
in_root git -c safe.directory=/src clone -q /src /root/idtools
status=0
for cmd in ${FRESH_COMMANDS:-./test.sh ./demo.sh}; do
    t=$(date +%s)
    in_root sh -c "cd /root/idtools && $cmd" || { status=1; echo "fresh-debian: $cmd failed"; }
    elapsed "$cmd on $release" "$t"
done
exit $status
