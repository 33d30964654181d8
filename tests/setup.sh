#!/bin/sh
# Installs from Debian's packages what building and testing the tools needs,
# where it is missing, and the further PACKAGEs named. The appliance's parts
# (its C library, busybox, kernel) are built from Debian's source packages,
# fetched into the build tree through an apt configuration of the build's
# own: this machine's apt configuration and architectures stay as they are.
# Usage: tests/setup.sh [PACKAGE...]
set -eu

# Host build and tests (with the file systems, partition tables and volumes
# the disk tools must refuse, whose own tools judge them; clang's libFuzzer
# for the look at a disk); manual page linting; the appliance build (Debian's
# source packages unpacked with their patches) and its release checks (a
# build at a faked clock, signing, the report on archives that differ); the
# workstation's Debian package (its build, lint, fresh roots to try it and
# its autopkgtest in); the virtual appliance (emulator, initramfs, its
# kernel, headers and the driver module built from source); the fleet (Ansible, its linter, an SSH
# client, a JSON reader for the tests, the linters ansible-test's sanity
# tests would otherwise fetch with pip).
packages="cmake make g++ libgtest-dev strace util-linux e2fsprogs fdisk xfsprogs
          gdisk dosfstools mtools exfatprogs f2fs-tools cryptsetup-bin lvm2
          mdadm parted mtd-utils
          nilfs-tools erofs-utils ocfs2-tools
          hfsutils apfsprogs thin-provisioning-tools btrfs-progs
          clang libclang-rt-dev
          mandoc groff-base
          dpkg-dev
          qemu-system-x86 qemu-user-static binutils cpio gzip
          bc bison flex xz-utils rsync
          faketime gpg gpg-agent diffoscope-minimal
          build-essential debhelper lintian debootstrap autopkgtest
          ansible-core ansible-lint openssh-client nlohmann-json3-dev
          pylint pycodestyle python3-voluptuous yamllint
          $*"

as_root=
[ "$(id -u)" = 0 ] || as_root=sudo

missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
update=
for known in linux-source seabios; do # the virtual appliance's parts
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
