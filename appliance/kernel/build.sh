#!/bin/sh
# The virtual appliance's kernel: built for i386 from Debian's linux-source
# package (the version its metapackage names) and the fragment
# appliance.config beside this script over allnoconfig, in DEST: DEST/bzImage,
# and DEST/linux, a tree that modules are built against. Built once for its
# recipe (see support/part.sh).
# Usage: kernel/build.sh DEST
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/support/part.sh"
part=kernel dest=$1
fragment=$here/kernel/appliance.config

src=$(apt-cache depends linux-source 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-source-[0-9.]*\)$/\1/p' | head -n 1)
version=
[ -z "$src" ] || version=$(apt-cache policy "$src" | sed -n 's/^ *Candidate: //p')
settings=$(part_settings "$fragment" "$here/kernel/build.sh")
if [ -z "$version" ]; then
    # No package lists (as in a container image): a kernel built from this
    # fragment is kept; nothing else can be built.
    if [ -f "$dest/bzImage" ] && grep -qx "settings $settings" "$dest/recipe" 2>/dev/null; then
        part_say "apt knows no linux-source (no package lists?): keeping the kernel built before"
        exit 0
    fi
    part_say "no linux-source known to apt: run apt-get update"
    exit 1
fi
recipe="$src $version
compiler $(gcc --version | head -n 1)
settings $settings"
part_ready "$dest" "$recipe" && exit 0

part_say "building $src $version for the virtual appliance (minutes; once)"
started=$(date +%s)
part_step fetch "$out/fetch.log" "$here/support/fetch-debs.sh" "$out/deb" "$src"
mkdir -p "$out/linux"
tar -xJf "$out/deb/root/usr/src/$src.tar.xz" -C "$out/linux" --strip-components=1
rm -rf "$out/deb" # the source archive, 140 MB

jobs=$(part_jobs)
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
k() { make -C "$out/linux" ARCH=i386 "$@"; }
# One pass of the configurator: all off but what Linux's tiny settings and
# the fragment set. Its warnings (the fragment's gzip over the tiny xz) are
# in its log.
for f in kernel/configs/tiny-base.config kernel/configs/tiny.config \
         arch/x86/configs/tiny.config; do
    [ ! -f "$out/linux/$f" ] || cat "$out/linux/$f"
done >"$out/all.config"
cat "$fragment" >>"$out/all.config"
part_step configuration "$out/config.log" k -s allnoconfig KCONFIG_ALLCONFIG="$out/all.config"
# A line that did not hold (a missing dependency, a renamed option) would
# give a kernel without what the tests need: stop instead. A line must name
# an option of this version (a misspelt one would pass as off), unless the
# fragment says it is "optional: CONFIG_..." (absent from some versions).
grep -rhoE --include='Kconfig*' '^[[:space:]]*(menu)?config [A-Za-z0-9_]+' "$out/linux" |
    awk '{ print "CONFIG_" $2 }' | sort -u >"$out/options"
grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
    if ! grep -qx "$name" "$out/options"; then
        grep -qx "# optional: $name" "$fragment" && continue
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
part_step make "$out/make.log" k -j"$jobs" bzImage modules
cp "$out/linux/arch/x86/boot/bzImage" "$out/bzImage"
part_done
part_say "$src $version built in $(($(date +%s) - started)) s"
