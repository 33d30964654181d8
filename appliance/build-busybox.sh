#!/bin/sh
# Builds the virtual appliance's busybox from Debian's source (its patches
# applied), static for i586 against the appliance build's musl (MUSL, with
# musl-gcc.specs) and the Linux headers of the kernel tree in KERNEL/linux,
# with the applets busybox.config names: DEST/busybox. Nothing is done when
# the source version, the configuration and the C library are those of the
# last build.
# Usage: build-busybox.sh PARTS DEST KERNEL MUSL
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1" "$2"
parts=$(cd "$1" && pwd) dest=$(cd "$2" && pwd) kernel=$(cd "$3" && pwd) musl=$(cd "$4" && pwd)
src=$parts/src
fragment=$here/busybox.config

settings=$(grep -v '^[[:space:]]*\(#\|$\)' "$fragment" "$here/build-busybox.sh" | sha256sum | cut -d' ' -f1)
libc=$(sed -n 1p "$musl/stamp" 2>/dev/null | sha256sum | cut -d' ' -f1)
# stamp VERSION: what decides the program, as DEST/stamp keeps it.
stamp() { echo "busybox $1 $settings $libc"; }
version=$("$here/fetch-source.sh" --version "$parts" busybox)
if [ -f "$dest/busybox" ] &&
   { [ -z "$version" ] || [ "$(cat "$dest/stamp" 2>/dev/null)" = "$(stamp "$version")" ]; }; then
    exit 0
fi

echo "build-busybox: building busybox for i586 from Debian's source (once)"
started=$(date +%s)
rm -f "$dest/busybox" "$dest/stamp"
"$here/fetch-source.sh" "$parts" "$src" busybox ||
    { echo "build-busybox: cannot fetch Debian's source of busybox (see $src/busybox.log)" >&2; exit 1; }
version=$(cat "$src/busybox.version")

unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
rm -rf "$dest/headers"
make -s -C "$kernel/linux" ARCH=i386 headers_install INSTALL_HDR_PATH="$dest/headers"
b() {
    make -C "$src/busybox" CC="gcc -specs=$musl/musl-gcc.specs -m32 -march=i586" LD="ld -m elf_i386" \
        EXTRA_CFLAGS="-isystem $dest/headers/include" EXTRA_LDFLAGS="-static -Wl,-melf_i386" \
        "$@"
}
# Everything off, then the fragment's lines, then oldconfig: options that
# those lines make visible take their defaults.
{
    b -s allnoconfig
    grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
        sed -i -e "/^# $name is not set\$/d" -e "/^$name=/d" "$src/busybox/.config"
        if [ "$value" = n ]; then echo "# $name is not set"; else echo "$name=$value"; fi >>"$src/busybox/.config"
    done
    b -s oldconfig </dev/null
} >"$dest/config.log" 2>&1 || { cat "$dest/config.log" >&2; exit 1; }
# Each line must hold: a misspelt or dependent option would leave an
# applet out, which a scenario would miss only when it ran.
grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
    if [ "$value" = n ]; then
        ! grep -q "^$name=y" "$src/busybox/.config" && continue
    elif grep -qx "$name=$value" "$src/busybox/.config"; then
        continue
    fi
    echo "build-busybox: $name=$value does not hold in busybox $version's configuration" >&2
    exit 1
done
b -j"$(nproc)" busybox >"$dest/make.log" 2>&1 || { tail -n 40 "$dest/make.log" >&2; exit 1; }
cp "$src/busybox/busybox" "$dest/busybox"
stamp "$version" >"$dest/stamp"
echo "build-busybox: busybox $version built in $(($(date +%s) - started)) s"
