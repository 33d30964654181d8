#!/bin/sh
# Builds the tools and shows them at work on a demo disk image, and readbios
# and skipresync on stand-ins bound at /dev/mem and /dev/dremu.
set -eu
cd "$(dirname "$0")"

tests/setup.sh >&2
cmake --preset host >/dev/null
cmake --build --preset host >/dev/null
bin=$PWD/build/host/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 64 KiB disk with an id info sector at byte 1024: position 7, system id
# "DEMO-SYSTEM-0001".
disk=$work/disk.img
head -c 65536 /dev/zero | tr '\0' '\252' >"$disk"
printf '\007\000\000\000' | dd of="$disk" bs=1 seek=1044 conv=notrunc status=none
printf 'DEMO-SYSTEM-0001' | dd of="$disk" bs=1 seek=1080 conv=notrunc status=none

sector() { od -A d -t x1 -j 1040 -N 64 "$disk" | sed 's/^/    /'; }
step() { printf '\n$ %s\n' "$*"; "$@" 2>&1 && echo "(exit 0)" || echo "(exit $?)"; }

echo "id info sector bytes 1040..1103 before:"; sector
step "$bin/clearsysid" "$disk"
step "$bin/setposition" "$disk" 3
echo "after (position at 1044..1047, system id at 1080..1095):"; sector
step "$bin/setposition" "$disk" 5
step "$bin/clearsysid"

# A firmware window with a version text at 0xFFFC0, and /dev/null as a
# driver that answers every request with ENOTTY: in_devices runs a command
# with them at /dev/mem and /dev/dremu, in a private mount namespace.
truncate -s 1048576 "$work/mem"
printf 'DEMO BIOS 1.02\000' | dd of="$work/mem" bs=1 seek=1048512 conv=notrunc status=none
touch "$work/dremu"
[ "$(id -u)" = 0 ] && ns="unshare -m" || ns="unshare -rm"
in_devices() {
    $ns sh -ec '
        w=$1; shift
        mount --make-rprivate /
        mount --bind /dev/null "$w/dremu"
        mount -t tmpfs tmpfs /dev
        touch /dev/mem /dev/dremu
        mount --bind "$w/mem" /dev/mem
        mount --bind "$w/dremu" /dev/dremu
        exec "$@"' in_devices "$work" "$@"
}
step in_devices "$bin/readbios"
step in_devices "$bin/skipresync" md0
step in_devices "$bin/skipresync"
