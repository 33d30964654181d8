#!/bin/sh
# Builds the C library of the appliance build from Debian's source of musl
# (the version this machine's release has, Debian's patches applied), for
# i586, static, with Debian's own build flags but those for a later CPU,
# into DEST: DEST/root (headers and libraries), DEST/musl-gcc.specs (gcc's
# rules for linking against it), DEST/COPYRIGHT, and DEST/stamp, which says
# what it was made of. The compiler runtime linked with it is the libgcc of
# Debian's cross compiler for i386 (libgcc-N-dev-i386-cross, downloaded, not
# installed), built without control-flow protection, whose endbr32 a
# Pentium does not have; and the programs link musl's own start files
# alone, not gcc's crtbegin and crtend. Nothing is done when the source
# version and the flags are those of the last build.
# Usage: build-musl.sh PARTS DEST
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1" "$2"
parts=$(cd "$1" && pwd) dest=$(cd "$2" && pwd)
src=$parts/src

# The flags Debian builds its packages with (hardened as its musl is),
# without those that name a CPU or need one later than the Pentium
# (-fcf-protection gives endbr32), and mapping the source folder away so
# that the library is the same wherever it is built.
deb_flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=i386 dpkg-buildflags --get CFLAGS |
        tr ' ' '\n' | grep -v -e '^-fcf-protection' -e '^-march=' -e '^-mtune=' \
            -e '^-ffile-prefix-map=' | tr '\n' ' '
}
cpu="-m32 -march=i586"
flags="$(deb_flags)-ffile-prefix-map=$src/musl=."
gcc_major=$(gcc -dumpversion | cut -d. -f1)
runtime=libgcc-$gcc_major-dev-i386-cross

# stamp VERSION: the first line of DEST/stamp, what decides the library.
stamp() { echo "musl $1 $runtime | $cpu $flags"; }
version=$("$here/fetch-source.sh" --version "$parts" musl)
if [ -f "$dest/stamp" ] && [ -f "$dest/musl-gcc.specs" ] &&
   { [ -z "$version" ] || [ "$(sed -n 1p "$dest/stamp")" = "$(stamp "$version")" ]; }; then
    exit 0 # built, and apt names no other version
fi

echo "build-musl: building the C library for i586 from Debian's source of musl (once)" >&2
started=$(date +%s)
rm -rf "$dest/root" "$dest/stamp" "$dest/musl-gcc.specs"
if ! "$here/fetch-source.sh" "$parts" "$src" musl ||
   ! "$here/fetch-debs.sh" "$parts/runtime" "$runtime" >"$parts/runtime.log" 2>&1; then
    why=$(cat "$parts/apt/update.log" "$src/musl.log" "$parts/runtime.log" 2>/dev/null |
          grep '^[EW]: ' | head -n 1)
    echo "build-musl: cannot fetch Debian's source of musl and $runtime (${why:-see build/parts}):" \
         "name a musl of your own with -DIDTOOLS_MUSL=DIR, a folder with musl-gcc.specs" >&2
    exit 1
fi
version=$(cat "$src/musl.version")
libgcc=$(find "$parts/runtime/root" -name libgcc.a | head -n 1)
[ -n "$libgcc" ] || { echo "build-musl: $runtime holds no libgcc.a" >&2; exit 1; }

# Debian's build adds its fts to musl (copy_fts in debian/rules).
cd "$src/musl"
if [ -d debian/musl-fts ]; then
    mkdir -p src/fts
    cp debian/musl-fts/fts.c debian/musl-fts/config.h src/fts/
    cp debian/musl-fts/fts.h include/
fi
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
# The target named, as this compiler's own would be taken for x32; its
# binutils serve (AR, RANLIB), not a cross toolchain's.
AR=ar RANLIB=ranlib ./configure --prefix="$dest/root" --target=i386-linux-musl --disable-shared \
    --enable-debug --enable-wrapper=no CC="gcc $cpu" CFLAGS="$flags" LIBCC="$libgcc" >"$dest/configure.log" 2>&1 ||
    { cat "$dest/configure.log" >&2; exit 1; }
make -s -j"$(nproc)" >"$dest/make.log" 2>&1 || { tail -n 50 "$dest/make.log" >&2; exit 1; }
make -s install >>"$dest/make.log" 2>&1
cp COPYRIGHT "$dest/COPYRIGHT"
lib=$dest/root/lib inc=$dest/root/include
cat >"$dest/musl-gcc.specs" <<RULES
%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc -isystem $inc -isystem include%s %(old_cpp_options)

*cc1:
%(cc1_cpu) -nostdinc -isystem $inc -isystem include%s

*link_libgcc:
-L$lib

*libgcc:
$libgcc

*startfile:
%{!shared: $lib/Scrt1.o} $lib/crti.o

*endfile:
$lib/crtn.o

*link:
-nostdlib %{shared:-shared} %{static:-static} %{rdynamic:-export-dynamic}
RULES
{
    stamp "$version"
    echo "Source: musl $version $(grep '\.orig\.tar\.[a-z0-9]*$' "$src/musl.files" | cut -d' ' -f1)"
    echo "Runtime: $(dpkg-deb --showformat='${Package} ${Version}' --show "$parts/runtime/debs"/*.deb)"
    echo "Flags: $cpu $flags" | sed "s|$src/musl|SOURCE|g"
} >"$dest/stamp"
echo "build-musl: musl $version built in $(($(date +%s) - started)) s" >&2
