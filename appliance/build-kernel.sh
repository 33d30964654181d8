#!/bin/sh
# Builds the virtual appliance's kernel for i386 from Debian's linux-source
# package (the version its metapackage names) and the fragment
# kernel/appliance.config over allnoconfig, in DEST/linux: DEST/bzImage, and
# a tree that modules are built against. Nothing is done when what decides
# the kernel is what it was at the last build: the source version, and the
# lines of the fragment and of this script that are not comments.
# Usage: build-kernel.sh DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dest=$(cd "$1" && pwd) # make runs in DEST/linux
fragment=$here/kernel/appliance.config

# The fragment's settings and this script's commands: a comment changes nothing.
fragment_sum=$(grep -hv '^[[:space:]]*\(#\|$\)' "$fragment" "$here/build-kernel.sh" |
               sha256sum | cut -d' ' -f1)
built=$(cat "$dest/stamp" 2>/dev/null || true) # "SOURCE VERSION FRAGMENT_SUM"
src=$(apt-cache depends linux-source 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-source-[0-9.]*\)$/\1/p' | head -n 1)
version=
[ -z "$src" ] || version=$(apt-cache policy "$src" | sed -n 's/^ *Candidate: //p')
if [ -z "$version" ]; then
    # No package lists (as in a container image): a kernel built from this
    # fragment is kept; nothing else can be built.
    if [ -f "$dest/bzImage" ] && [ "${built##* }" = "$fragment_sum" ]; then
        echo "build-kernel: apt knows no linux-source (no package lists?): keeping the kernel built from ${built% *}" >&2
        exit 0
    fi
    echo "build-kernel: no linux-source known to apt: run apt-get update" >&2
    exit 1
fi
stamp="$src $version $fragment_sum"
if [ -f "$dest/bzImage" ] && [ "$built" = "$stamp" ]; then
    exit 0
fi

echo "build-kernel: building $src $version for the virtual appliance (minutes; once)"
started=$(date +%s)
rm -f "$dest/stamp" "$dest/bzImage"
"$here/fetch-debs.sh" "$dest/deb" "$src"
rm -rf "$dest/linux"
mkdir -p "$dest/linux"
tar -xJf "$dest/deb/root/usr/src/$src.tar.xz" -C "$dest/linux" --strip-components=1
rm -rf "$dest/deb" # the source archive, 140 MB

unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
k() { make -C "$dest/linux" ARCH=i386 "$@"; }
# One pass of the configurator: all off but what Linux's tiny settings and
# the fragment set. Its warnings (the fragment's gzip over the tiny xz) go
# to DEST/config.log, shown when it fails.
for f in kernel/configs/tiny-base.config kernel/configs/tiny.config \
         arch/x86/configs/tiny.config; do
    [ ! -f "$dest/linux/$f" ] || cat "$dest/linux/$f"
done >"$dest/all.config"
cat "$fragment" >>"$dest/all.config"
if ! k -s allnoconfig KCONFIG_ALLCONFIG="$dest/all.config" 2>"$dest/config.log"; then
    cat "$dest/config.log" >&2
    exit 1
fi
# A line that did not hold (a missing dependency, a renamed option) would
# give a kernel without what the tests need: stop instead. A line must name
# an option of this version (a misspelt one would pass as off), unless the
# fragment says it is "optional: CONFIG_..." (absent from some versions).
grep -rhoE --include='Kconfig*' '^[[:space:]]*(menu)?config [A-Za-z0-9_]+' "$dest/linux" |
    awk '{ print "CONFIG_" $2 }' | sort -u >"$dest/options"
grep '^CONFIG_' "$fragment" | while IFS='=' read -r name value; do
    if ! grep -qx "$name" "$dest/options"; then
        grep -qx "# optional: $name" "$fragment" && continue
        echo "build-kernel: $name is no option of $src" >&2
        exit 1
    elif [ "$value" = n ]; then
        grep -q "^$name=" "$dest/linux/.config" || continue
    elif grep -qx "$name=$value" "$dest/linux/.config"; then
        continue
    fi
    echo "build-kernel: $name=$value does not hold in $src's configuration" >&2
    exit 1
done
k -j"$(nproc)" bzImage modules
cp "$dest/linux/arch/x86/boot/bzImage" "$dest/bzImage"
echo "$stamp" >"$dest/stamp"
echo "build-kernel: $src $version built in $(($(date +%s) - started)) s"
