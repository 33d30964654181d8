#!/bin/sh
# Assembles the virtual appliance in VM from the firmware fetched by
# vm/firmware.sh into PARTS, the kernel built by kernel/build.sh in
# KERNEL, BUSYBOX, the appliance build of the tools in BIN and the linux24
# helper: the kernel, the firmware, the stand-in storage driver built for
# that kernel, and an initramfs with busybox, the driver, the tools, the
# helper and the init.
# BIOS_TEXT is the firmware's version text.
# Usage: vm/assemble.sh VM PARTS KERNEL BUSYBOX BIN LINUX24 BIOS_TEXT
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
vm=$1 parts=$2 kernel=$3 busybox=$4 bin=$5 linux24=$6 bios_text=$7
mkdir -p "$vm"
cp "$kernel/bzImage" "$vm/vmlinuz"

# The firmware: SeaBIOS as Debian ships it (seabios.bin), and the
# appliance's (bios.bin), the same with the version text and a zero byte at
# physical 0xFFFC0: 64 bytes before the image's end, which is at 1 MiB.
[ ${#bios_text} -lt 32 ] || { echo "vm/assemble: BIOS_TEXT must be under 32 bytes" >&2; exit 1; }
cp "$parts/bios.bin" "$vm/seabios.bin"
cp "$vm/seabios.bin" "$vm/bios.bin"
size=$(wc -c <"$vm/bios.bin")
printf '%s\000' "$bios_text" | dd of="$vm/bios.bin" bs=1 seek=$((size - 64)) conv=notrunc status=none

# The driver, out of the source tree.
rm -rf "$vm/dremu"
cp -R "$here/dremu" "$vm/dremu"
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
make -s -C "$kernel/linux" ARCH=i386 M="$vm/dremu" modules

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/usr/bin" "$root/usr/sbin" "$root/lib" "$root/proc" "$root/sys" \
         "$root/dev" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
cp "$busybox" "$vm/busybox" # for the instruction check
cp "$here/vm/guest/init" "$root/init"
cp "$here/vm/guest/steps.sh" "$vm/dremu/dremu.ko" "$root/lib/"
cp "$linux24" "$root/usr/bin/"
cp "$bin"/* "$root/usr/sbin/" # the programs, and nothing else
chmod 755 "$root/init" "$root"/usr/sbin/* "$root"/usr/bin/*
# Each step on its own, so that a failed cpio leaves no image that counts
# as built.
(cd "$root" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) >"$work/initramfs.cpio"
gzip -9 "$work/initramfs.cpio"
mv "$work/initramfs.cpio.gz" "$vm/initramfs.cpio.gz"
