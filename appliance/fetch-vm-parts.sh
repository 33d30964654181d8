#!/bin/sh
# Fetches the parts of the virtual appliance that come from Debian's
# packages into DEST: busybox for i386 and the PC firmware.
# Usage: fetch-vm-parts.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/fetch-debs.sh" "$1" busybox-static:i386 seabios
