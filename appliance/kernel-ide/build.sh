#!/bin/sh
# The virtual appliance's kernel with the appliance's own disk driver,
# Linux's legacy IDE driver (drivers/ide, gone from Linux 5.14): Linux 5.10
# from Debian 11's linux-source-5.10, the last Debian kernel that has it,
# fetched through an apt configuration of its own (DEST's folder's
# apt-debian11: support/debian-archive.sh), built for i386 as
# kernel/build.sh builds the other, from kernel/appliance.config with
# ide.config's lines over its own: DEST/bzImage, and DEST/linux, a tree
# that modules are built against. Built once for its recipe (see
# support/part.sh). Where Debian 11's source cannot be had, or a later gcc
# than Debian 12's cannot build Linux 5.10, it builds nothing and ends
# well: one line says why, and so does DEST/unavailable, with which the
# tests that boot it are skipped; a kernel built before is kept.
# Usage: kernel-ide/build.sh DEST
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/support/part.sh"
part=kernel-ide dest=$1 src=linux-source-5.10
fragments="$here/kernel/appliance.config $here/kernel-ide/ide.config"
# shellcheck disable=SC2086 # the checkout's paths have no blanks
settings=$(part_settings $fragments "$here/kernel-ide/build.sh" "$here/support/debian-archive.sh")
compiler=$(gcc --version | head -n 1)

# unavailable REASON: no kernel can be built here: said in one line, for
# the build's log and the tests' skip, unless one built before is kept.
unavailable() {
    if part_kept "$dest" "compiler $compiler" "settings $settings"; then
        part_say "$1: keeping the kernel built before ($(head -n 1 "$dest/recipe"))"
        exit 0
    fi
    part_say "$1: no IDE kernel"
    [ ! -L "$dest" ] || rm -f "$dest"
    rm -rf "$dest"
    mkdir -p "$dest"
    echo "$1" >"$dest/unavailable"
    exit 0
}

mkdir -p "$(dirname "$dest")"
apt=$(cd "$(dirname "$dest")" && pwd)/apt-debian11
version=
if "$here/support/debian-archive.sh" "$apt" bullseye bullseye-security; then
    version=$(APT_CONFIG="$apt/apt.conf" apt-cache policy "$src" | sed -n 's/^ *Candidate: //p')
fi
[ -n "$version" ] && [ "$version" != "(none)" ] ||
    unavailable "Debian 11's $src cannot be had (see $apt/update.log)"
export APT_CONFIG="$apt/apt.conf"
recipe="$src $version
compiler $compiler
settings $settings"
part_ready "$dest" "$recipe" && exit 0

part_say "building $src $version for the virtual appliance (minutes; once)"
started=$(date +%s)
if ! "$here/support/fetch-debs.sh" "$out/deb" "$src" >"$out/fetch.log" 2>&1; then
    rm -rf "$out"
    unavailable "Debian 11's $src $version cannot be downloaded"
fi
mkdir -p "$out/linux"
tar -xJf "$out/deb/root/usr/src/$src.tar.xz" -C "$out/linux" --strip-components=1
rm -rf "$out/deb" # the source archive, 120 MB

jobs=$(part_jobs)
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
k() { make -C "$out/linux" ARCH=i386 "$@"; }
# One pass of the configurator, as kernel/build.sh's: all off but what
# Linux's tiny settings and the fragments set, ide.config's lines over
# appliance.config's (its log warns of each).
for f in kernel/configs/tiny-base.config kernel/configs/tiny.config \
         arch/x86/configs/tiny.config; do
    [ ! -f "$out/linux/$f" ] || cat "$out/linux/$f"
done >"$out/all.config"
# shellcheck disable=SC2086
cat $fragments >>"$out/all.config"
part_step configuration "$out/config.log" k -s allnoconfig KCONFIG_ALLCONFIG="$out/all.config"
# Each option's last line must hold, and name an option of this version
# unless a fragment says it is "optional: CONFIG_...".
grep -rhoE --include='Kconfig*' '^[[:space:]]*(menu)?config [A-Za-z0-9_]+' "$out/linux" |
    awk '{ print "CONFIG_" $2 }' | sort -u >"$out/options"
# shellcheck disable=SC2086
grep -h '^CONFIG_' $fragments | awk -F= '{ line[$1] = $0 } END { for (n in line) print line[n] }' |
    while IFS='=' read -r name value; do
    if ! grep -qx "$name" "$out/options"; then
        # shellcheck disable=SC2086
        grep -qx "# optional: $name" $fragments && continue
        part_say "$name is no option of $src"
        exit 1
    elif [ "$value" = n ]; then
        grep -q "^$name=" "$out/linux/.config" || continue
    elif grep -qx "$name=$value" "$out/linux/.config"; then
        continue
    fi
    part_say "$name=$value does not hold in $src's configuration"
    exit 1
done
# Linux 5.10 came with Debian 11's gcc 10 and builds with Debian 12's 12;
# where a later one cannot build it, that is said, and there is no kernel.
if [ "$(gcc -dumpversion | cut -d. -f1)" -gt 12 ] &&
   ! k -j"$jobs" bzImage modules >"$out/make.log" 2>&1; then
    tail -n 30 "$out/make.log" >&2
    rm -rf "$out"
    unavailable "$src $version does not build with $compiler"
fi
part_step make "$out/make.log" k -j"$jobs" bzImage modules
cp "$out/linux/arch/x86/boot/bzImage" "$out/bzImage"
part_done
part_say "$src $version built in $(($(date +%s) - started)) s"
