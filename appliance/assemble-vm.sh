#!/bin/sh
# Assembles the virtual appliance in VM from the parts fetched by
# fetch-vm-parts.sh and the appliance build of the tools in BIN: the kernel,
# the firmware, the stand-in storage driver built for that kernel, and an
# initramfs with busybox, the kernel's disk driver modules, the driver, the
# tools and the init. BIOS_TEXT is the firmware's version text.
# Usage: assemble-vm.sh VM PARTS BIN BIOS_TEXT
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vm=$1 parts=$2 bin=$3 bios_text=$4
kver=$(cat "$parts/kernel-version")
mkdir -p "$vm"
cp "$parts/root/boot/vmlinuz-$kver" "$vm/vmlinuz"

# The firmware: SeaBIOS as Debian ships it (seabios.bin), and the
# appliance's (bios.bin), the same with the version text and a zero byte at
# physical 0xFFFC0: 64 bytes before the image's end, which is at 1 MiB.
[ ${#bios_text} -lt 32 ] || { echo "assemble-vm: BIOS_TEXT must be under 32 bytes" >&2; exit 1; }
cp "$parts/root/usr/share/seabios/bios.bin" "$vm/seabios.bin"
cp "$vm/seabios.bin" "$vm/bios.bin"
size=$(wc -c <"$vm/bios.bin")
printf '%s\000' "$bios_text" | dd of="$vm/bios.bin" bs=1 seek=$((size - 64)) conv=notrunc status=none

# The driver, out of the source tree.
rm -rf "$vm/dremu"
cp -R "$here/dremu" "$vm/dremu"
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
make -s -C "$parts/root/usr/src/linux-headers-$kver" M="$vm/dremu" modules

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/usr/sbin" "$stage/lib/modules" "$stage/proc" "$stage/sys" \
         "$stage/dev" "$stage/tmp"
cp "$parts/root/bin/busybox" "$stage/bin/"
cp "$here/guest/init" "$stage/init"
cp "$here/guest/steps.sh" "$vm/dremu/dremu.ko" "$stage/lib/"
# The ATA and SCSI disk drivers are modules in this kernel; init loads them
# in the order of lib/modules/order.
for m in scsi_common scsi_mod libata ata_piix crct10dif_common crc-t10dif crc64 \
         crc64-rocksoft t10-pi sd_mod; do
    find "$parts/root/lib/modules/$kver/kernel" -name "$m.ko" -exec cp {} "$stage/lib/modules/" \;
    [ -e "$stage/lib/modules/$m.ko" ] || { echo "assemble-vm: no module $m" >&2; exit 1; }
    echo "$m" >>"$stage/lib/modules/order"
done
cp "$bin"/* "$stage/usr/sbin/" # the programs, and nothing else
chmod 755 "$stage/init" "$stage"/usr/sbin/*
(cd "$stage" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) | gzip -9 >"$vm/initramfs.cpio.gz"
