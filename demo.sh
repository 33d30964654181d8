#!/bin/sh
# Builds the appliance build of the tools and the virtual appliance, then
# runs the tools on it, a Pentium PC with four IDE disks: idinfo over the
# disks before and after, a disk's sector saved, clearsysid and setposition
# on it, the refusal of its partition and of a number out of range, the
# sector put back, readbios on the firmware, and skipresync without the
# storage driver and with it, its answer set first.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
say() { echo "demo: $*" >&2; }

say "installing the Debian packages it needs, where missing"
tests/setup.sh >&2
say "building (the first run builds musl, the kernel and busybox from Debian's source: minutes)"
# The build's milestones as they come; its status kept through the pipe.
for step in configure build; do
    { if [ $step = configure ]; then cmake --preset appliance; else cmake --build --preset appliance; fi 2>&1
      echo $? >"$work/status"; } |
        grep --line-buffered -E '^(build-|fetch-source|\[ *[0-9]+%\] Built target)' >&2 || true
    [ "$(cat "$work/status")" = 0 ] || { say "the $step step failed; run it by hand to see why"; exit 1; }
done

# Four 16 MiB disks whose id info sectors hold positions 1, 2, 3, 4 and
# system ids "DEMO-SYSTEM-000N"; the first with a DOS partition table and
# one partition (hda1).
disk() { # disk FILE POSITION N
    head -c 16777216 /dev/zero | tr '\0' '\252' >"$1"
    printf "\\$(printf %o "$2")\\000\\000\\000" | dd of="$1" bs=1 seek=1044 conv=notrunc status=none
    printf 'DEMO-SYSTEM-%04d' "$3" | dd of="$1" bs=1 seek=1080 conv=notrunc status=none
}
# The appliance's disks, masters of four IDE channels, on the kernel with
# its own disk driver where it was built; else QEMU's PC's two channels
# under libata, hda to hdd.
vm=build/appliance/vm
if [ -f $vm/vmlinuz-ide ]; then
    export VM_KERNEL=ide
    disks="hda hdc hde hdg" kernel="Linux 5.10 with the legacy IDE driver, the appliance's"
else
    say "no IDE kernel ($(cat $vm/vmlinuz-ide.missing 2>/dev/null)): libata's hda to hdd"
    disks="hda hdb hdc hdd" kernel="Linux with libata, its disks named as the appliance's"
fi
n=1
for d in $disks; do
    disk "$work/$d.img" $n $n
    n=$((n + 1))
done
# The partition table: one partition from sector 2048, type Linux.
printf '\000\040\041\000\203\376\377\377\000\010\000\000\000\170\000\000' |
    dd of="$work/hda.img" bs=1 seek=446 conv=notrunc status=none
head -c 48 /dev/zero | dd of="$work/hda.img" bs=1 seek=462 conv=notrunc status=none
printf '\125\252' | dd of="$work/hda.img" bs=1 seek=510 conv=notrunc status=none

set -- $disks
other=$2
{ echo "disks='$disks' other=$other"
  cat <<'SCENARIO'
note() { echo; echo "## $*"; }
note "The four disks as they are"
show ls -l $(for d in $disks; do echo /dev/$d; done)
show idinfo $(for d in $disks; do echo /dev/$d; done)
note "Save the sector first: nothing but the saved copy undoes a change"
note "(to a stick; this appliance's /tmp is in its RAM, which a restart empties: refused unless -f)"
show idsave /dev/hda /tmp/hda.sector
show idsave -f /dev/hda /tmp/hda.sector
note "A partition is refused, untouched: byte 1024 of it is not the id info sector"
show clearsysid /dev/hda1
show clearsysid /dev/hda
show setposition /dev/hda 3
note "A number out of range is refused before the disk is read"
show setposition /dev/hda 5
show clearsysid
show idinfo $(for d in $disks; do echo /dev/$d; done)
note "The saved sector put back: hda as it was"
show idrestore /tmp/hda.sector /dev/hda
note "Not onto a disk it did not come from (-f if meant)"
show idrestore /tmp/hda.sector /dev/$other
note "A mistyped device is an error, not a new file"
show idrestore /tmp/hda.sector /dev/hdx
note "The firmware's version text"
show readbios
note "skipresync: 234 is its normal outcome (skipping is not supported); no driver yet"
show skipresync md0
show insmod /lib/dremu.ko
note "The stand-in driver answers 0: no driver line"
echo 0 >/sys/module/dremu/parameters/answer
show skipresync md0
note "The stand-in driver answers -5 (EIO): the driver line, the status unchanged"
echo -5 >/sys/module/dremu/parameters/answer
show skipresync md0
SCENARIO
} >"$work/scenario"
say "booting the virtual appliance"
echo "On the virtual appliance (an i586 Linux built from Debian's source: $kernel;"
echo "SeaBIOS, a Pentium CPU, four IDE disks with positions 1, 2, 3, 4; hda with a partition):"
status=0
# The disks as QEMU's options, a comma in a path written twice.
set --
for d in $disks; do
    n=$(($(printf '%d' "'${d#hd}") - 97)) # hda 0 ... hdg 6: channel and unit
    set -- "$@" "file=$(printf '%s' "$work/$d.img" | sed 's/,/,,/g'),format=raw,index=$n"
done
appliance/vm/run.sh $vm "$work/scenario" "$work/vm" "$@" >"$work/transcript" || status=$?
tr -d '\r' <"$work/transcript" | grep -av '^@@' | sed 's/^/    /'
exit $status
