#!/bin/sh
# Assembles the virtual appliance in VM from the parts fetched by
# fetch-vm-parts.sh and the appliance build of the tools in BIN: the kernel,
# the firmware, the stand-in storage driver built for that kernel, and an
# initramfs with busybox, the kernel's disk driver modules, the driver, the
# tools and the init. Usage: assemble-vm.sh VM PARTS BIN
set -eu
here=$(cd "$(dirname "$0")" && pwd)
vm=$1 parts=$2 bin=$3
kver=$(cat "$parts/kernel-version")
mkdir -p "$vm"
cp "$parts/root/boot/vmlinuz-$kver" "$vm/vmlinuz"
cp "$parts/root/usr/share/seabios/bios.bin" "$vm/bios.bin"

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
