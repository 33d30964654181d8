#!/bin/sh
# Fetches the parts of the virtual appliance from Debian's packages into
# DEST: the current 686 kernel with its modules, the headers and kbuild that
# build modules for it, busybox and the PC firmware. Usage: fetch-vm-parts.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dest=$1

# Older kernel versions leave the archive: take the one the metapackage names.
kver=$(apt-cache depends linux-image-686:i386 |
       sed -n 's/^ *Depends: linux-image-\([0-9].*-686\)\(:i386\)\{0,1\}$/\1/p' | head -n 1)
[ -n "$kver" ] || { echo "fetch-vm-parts: no linux-image-686:i386 known to apt" >&2; exit 1; }
kbuild=$(apt-cache depends "linux-headers-$kver:i386" |
         sed -n 's/^ *Depends: \(linux-kbuild-[0-9.]*\).*$/\1/p' | head -n 1)

"$here/fetch-debs.sh" "$dest" "linux-image-$kver:i386" "linux-headers-$kver:i386" \
    "linux-headers-${kver%-686}-common" "$kbuild" busybox-static:i386 seabios

# The flavour's headers include the common ones by their installed path.
sed -i "s|^include /usr/src/|include $dest/root/usr/src/|" \
    "$dest/root/usr/src/linux-headers-$kver/Makefile"
echo "$kver" >"$dest/kernel-version"
