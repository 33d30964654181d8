#!/bin/sh
# The part of the virtual appliance that comes from a Debian binary
# package, the PC firmware: DEST/bios.bin (SeaBIOS; machine code for the
# emulated PC, not built by a compiler of this machine).
# Usage: vm/firmware.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
"$here/../support/fetch-debs.sh" "$dest" seabios
cp "$dest/root/usr/share/seabios/bios.bin" "$dest/bios.bin"
