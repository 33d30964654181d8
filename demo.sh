#!/bin/sh
# Builds the appliance build of the tools and the virtual appliance, then
# runs the tools on it: idinfo, clearsysid and setposition on an IDE disk,
# readbios on the firmware, skipresync without and with the storage driver.
set -eu
cd "$(dirname "$0")"

tests/setup.sh >&2
cmake --preset appliance >/dev/null
cmake --build --preset appliance >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 16 MiB disk whose id info sector holds position 7 and the system id
# "DEMO-SYSTEM-0001".
disk=$work/hda.img
head -c 16777216 /dev/zero | tr '\0' '\252' >"$disk"
printf '\007\000\000\000' | dd of="$disk" bs=1 seek=1044 conv=notrunc status=none
printf 'DEMO-SYSTEM-0001' | dd of="$disk" bs=1 seek=1080 conv=notrunc status=none

cat >"$work/scenario" <<'SCENARIO'
show idinfo /dev/hda
show clearsysid /dev/hda
show setposition /dev/hda 3
show setposition /dev/hda 5
show clearsysid
show idinfo /dev/hda
show readbios
echo '# readbios | od -A d -t x1'
readbios | od -A d -t x1
show skipresync md0
show insmod /lib/dremu.ko
show skipresync md0
echo -5 >/sys/module/dremu/parameters/answer
show skipresync md0
SCENARIO
echo "On the virtual appliance (an i586 Linux built from Debian's source, SeaBIOS,"
echo "disk hda on IDE with position 7 and the system id DEMO-SYSTEM-0001):"
status=0
appliance/run-vm.sh build/appliance/vm "$work/scenario" "$work/vm" \
    "file=$(printf '%s' "$disk" | sed 's/,/,,/g'),format=raw,index=0" >"$work/transcript" || status=$?
tr -d '\r' <"$work/transcript" | grep -av '^@@' | sed 's/^/    /'
exit $status
