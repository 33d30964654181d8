#!/bin/sh
# The virtual appliance's busybox: from Debian's source (its patches
# applied), static for i586 against the appliance build's musl (MUSL, with
# musl-gcc.specs) and the Linux headers of the kernel tree in KERNEL/linux,
# with the applets busybox.config beside this script names: DEST/busybox.
# Built once for its recipe, which names the C library's and the kernel's
# keys (see support/part.sh).
# Usage: busybox/build.sh PARTS DEST KERNEL MUSL
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/support/part.sh"
mkdir -p "$1"
part=busybox parts=$(cd "$1" && pwd) dest=$2 kernel=$(cd "$3" && pwd) musl=$(cd "$4" && pwd)
src=$parts/src
fragment=$here/busybox/busybox.config

part_version "$parts" "$dest" busybox || exit 0
recipe="busybox ${version:-unknown}
compiler $(gcc --version | head -n 1)
C library $(cat "$musl/key" 2>/dev/null || sha256sum <"$musl/musl-gcc.specs")
kernel headers $(cat "$kernel/key")
settings $(part_settings "$fragment" "$here/busybox/build.sh" "$here/support/fetch-source.sh")"
part_ready "$dest" "$recipe" && exit 0

part_say "building busybox for i586 from Debian's source (once)"
started=$(date +%s)
"$here/support/fetch-source.sh" "$parts" "$src" busybox ||
    { part_say "cannot fetch Debian's source of busybox (see $src/busybox.log)"; exit 1; }
taken=$(cat "$src/busybox.version")

jobs=$(part_jobs)
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
part_step "the kernel's headers" "$out/headers.log" \
    make -s -C "$kernel/linux" ARCH=i386 headers_install INSTALL_HDR_PATH="$out/headers"
b() {
    make -C "$src/busybox" CC="gcc -specs=$musl/musl-gcc.specs -m32 -march=i586" LD="ld -m elf_i386" \
        EXTRA_CFLAGS="-isystem $out/headers/include" EXTRA_LDFLAGS="-static -Wl,-melf_i386" \
        "$@"
}
# Everything off, then the fragment's lines, then oldconfig: options that
# those lines make visible take their defaults.
configure() {
    b -s allnoconfig
    grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
        sed -i -e "/^# $name is not set\$/d" -e "/^$name=/d" "$src/busybox/.config"
        if [ "$value" = n ]; then echo "# $name is not set"; else echo "$name=$value"; fi >>"$src/busybox/.config"
    done
    b -s oldconfig </dev/null
}
part_step configuration "$out/config.log" configure
# Each line must hold: a misspelt or dependent option would leave an
# applet out, which a scenario would miss only when it ran.
grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
    if [ "$value" = n ]; then
        ! grep -q "^$name=y" "$src/busybox/.config" && continue
    elif grep -qx "$name=$value" "$src/busybox/.config"; then
        continue
    fi
    part_say "$name=$value does not hold in busybox $taken's configuration"
    exit 1
done
part_step make "$out/make.log" b -j"$jobs" busybox
cp "$src/busybox/busybox" "$out/busybox"
echo "busybox $taken" >"$out/record"
part_done
part_say "busybox $taken built in $(($(date +%s) - started)) s"
