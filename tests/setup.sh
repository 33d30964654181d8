#!/bin/sh
# Installs from Debian's packages what building and testing the tools needs,
# where it is missing, and makes apt know the i386 packages from which the
# appliance build and the virtual appliance are assembled (they are
# downloaded into the build tree, not installed), and the further PACKAGEs
# named. Usage: tests/setup.sh [PACKAGE...]
set -eu

# Host build and tests (with the file systems and partition tables the disk
# tools must refuse); manual page linting; the appliance build (32-bit
# libgcc, start files) and its release checks (a build at a faked clock,
# signing, the report on archives that differ); the virtual appliance
# (emulator, initramfs, its kernel and the driver module built from source).
packages="cmake make g++ libgtest-dev strace util-linux e2fsprogs fdisk xfsprogs
          mandoc groff-base
          gcc-multilib
          qemu-system-x86 qemu-user-static binutils cpio gzip
          bc bison flex xz-utils
          faketime gpg gpg-agent diffoscope-minimal
          $*"

as_root=
[ "$(id -u)" = 0 ] || as_root=sudo

missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
update=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $as_root dpkg --add-architecture i386
    update=yes
fi
for known in busybox-static:i386 linux-source; do # the virtual appliance's parts
    apt-cache show "$known" >/dev/null 2>&1 || update=yes
done
[ -n "$missing" ] && update=yes

if [ -n "$update" ]; then
    $as_root apt-get update -q
fi
if [ -n "$missing" ]; then
    echo "installing:$missing" >&2
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q --no-install-recommends $missing
fi
