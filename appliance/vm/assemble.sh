#!/bin/sh
# Assembles the virtual appliance in VM from the firmware fetched by
# vm/firmware.sh into PARTS, the kernel built by kernel/build.sh in
# KERNEL and the IDE kernel in KERNEL_IDE (where it could be built),
# BUSYBOX, DROPBEAR (dropbear/build.sh's dropbearmulti), the appliance
# build of the tools in BIN and the linux24 helper: the kernels, the
# firmware, the stand-in storage driver built for each kernel, and an
# initramfs with busybox, the SSH server and its host key, the driver, the
# tools, the helper and the init. VM/ssh_host_key.pub is the host key's
# public half, for a client's known hosts. VM/vmlinuz is the kernel with
# libata, VM/vmlinuz-ide the one with the legacy IDE driver, or where there
# is none, VM/vmlinuz-ide.missing says why in one line.
# BIOS_TEXT is the firmware's version text; QEMU_I386 the emulator that
# runs an i386 program here (dropbearkey).
# Usage: vm/assemble.sh VM PARTS KERNEL BUSYBOX DROPBEAR BIN LINUX24 BIOS_TEXT QEMU_I386 KERNEL_IDE
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
vm=$1 parts=$2 kernel=$3 busybox=$4 dropbear=$5 bin=$6 linux24=$7 bios_text=$8 qemu=$9 kernel_ide=${10}
mkdir -p "$vm"
cp "$kernel/bzImage" "$vm/vmlinuz"
rm -f "$vm/vmlinuz-ide" "$vm/vmlinuz-ide.missing"
kernels=$kernel
if [ -f "$kernel_ide/bzImage" ]; then
    cp "$kernel_ide/bzImage" "$vm/vmlinuz-ide"
    kernels="$kernels $kernel_ide"
else
    cat "$kernel_ide/unavailable" 2>/dev/null >"$vm/vmlinuz-ide.missing" ||
        echo "no IDE kernel was built" >"$vm/vmlinuz-ide.missing"
fi

# The firmware: SeaBIOS as Debian ships it (seabios.bin), and the
# appliance's (bios.bin), the same with the version text and a zero byte at
# physical 0xFFFC0: 64 bytes before the image's end, which is at 1 MiB.
[ ${#bios_text} -lt 32 ] || { echo "vm/assemble: BIOS_TEXT must be under 32 bytes" >&2; exit 1; }
cp "$parts/bios.bin" "$vm/seabios.bin"
cp "$vm/seabios.bin" "$vm/bios.bin"
size=$(wc -c <"$vm/bios.bin")
printf '%s\000' "$bios_text" | dd of="$vm/bios.bin" bs=1 seek=$((size - 64)) conv=notrunc status=none

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/bin" "$root/usr/bin" "$root/usr/sbin" "$root/lib" "$root/proc" "$root/sys" \
         "$root/dev" "$root/tmp"

# The driver, out of the source tree, for each kernel: in
# /lib/modules/RELEASE, of which the init links the running kernel's to
# /lib/dremu.ko.
rm -rf "$vm/dremu" "$vm"/dremu-*
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
for k in $kernels; do
    release=$(cat "$k/linux/include/config/kernel.release")
    cp -R "$here/dremu" "$vm/dremu-$release"
    make -s -C "$k/linux" ARCH=i386 M="$vm/dremu-$release" modules
    mkdir -p "$root/lib/modules/$release"
    cp "$vm/dremu-$release/dremu.ko" "$root/lib/modules/$release/"
done

cp "$busybox" "$root/bin/busybox"
cp "$busybox" "$vm/busybox" # for the instruction check
# The SSH server, root's account (no password: logins by key alone) and
# the host key, made here by the server's own key tool.
mkdir -p "$root/etc/dropbear" "$root/root"
chmod 700 "$root/root"
cp "$dropbear" "$root/usr/bin/dropbear"
# Its key tool by its own name, for an engineer at the console to show the
# host key (dropbearkey -y -f KEY).
ln -s dropbear "$root/usr/bin/dropbearkey"
cp "$dropbear" "$vm/dropbear" # for the instruction check
echo 'root:*:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
echo 'root:x:0:' >"$root/etc/group"
echo /bin/sh >"$root/etc/shells"
"$qemu" "$dropbear" dropbearkey -t ed25519 -f "$root/etc/dropbear/dropbear_ed25519_host_key" >/dev/null 2>&1
"$qemu" "$dropbear" dropbearkey -y -f "$root/etc/dropbear/dropbear_ed25519_host_key" |
    grep '^ssh-ed25519 ' | cut -d' ' -f1,2 >"$work/ssh_host_key.pub"
cp "$here/vm/guest/init" "$root/init"
cp "$here/vm/guest/steps.sh" "$root/lib/"
cp "$linux24" "$root/usr/bin/"
cp "$bin"/* "$root/usr/sbin/" # the programs, and nothing else
chmod 755 "$root/init" "$root"/usr/sbin/* "$root"/usr/bin/*
# Each step on its own, so that a failed cpio leaves no image that counts
# as built.
(cd "$root" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) >"$work/initramfs.cpio"
gzip -9 "$work/initramfs.cpio"
mv "$work/ssh_host_key.pub" "$vm/ssh_host_key.pub"
mv "$work/initramfs.cpio.gz" "$vm/initramfs.cpio.gz"
