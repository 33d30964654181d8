#!/bin/sh
# Fetches the parts of the virtual appliance that come from Debian's
# packages into DEST: busybox for i386 (DEST/busybox) and the PC firmware
# (DEST/bios.bin). Usage: fetch-vm-parts.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
"$here/fetch-debs.sh" "$dest" busybox-static:i386 seabios
# Debian 13 keeps busybox in /usr/bin, Debian 12 in /bin.
busybox=$dest/root/usr/bin/busybox
[ -f "$busybox" ] || busybox=$dest/root/bin/busybox
cp "$busybox" "$dest/busybox"
cp "$dest/root/usr/share/seabios/bios.bin" "$dest/bios.bin"
