#!/bin/sh
# Fetches the part of the virtual appliance that comes from a Debian binary
# package, the PC firmware: DEST/bios.bin (SeaBIOS; machine code for the
# emulated PC, not built by a compiler of this machine).
# Usage: fetch-vm-parts.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
"$here/fetch-debs.sh" "$dest" seabios
cp "$dest/root/usr/share/seabios/bios.bin" "$dest/bios.bin"
