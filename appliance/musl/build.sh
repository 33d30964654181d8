#!/bin/sh
# The C library of the appliance build: musl from Debian's source (the
# newest version this machine's release has that can be fetched, Debian's
# patches applied), for i586, static, with Debian's own build flags but
# those for a later CPU, in DEST: DEST/root (headers and libraries, the
# compiler runtime among them), DEST/musl-gcc.specs (gcc's rules for linking
# against it), DEST/COPYRIGHT, and DEST/record (what it was made from, for
# the release). The compiler runtime is the libgcc of Debian's cross
# compiler for i386 (libgcc-N-dev-i386-cross, downloaded, not installed),
# built without control-flow protection, whose endbr32 a Pentium does not
# have; the programs link musl's own start files alone, not gcc's crtbegin
# and crtend. Built once for its recipe (see support/part.sh).
# Usage: musl/build.sh PARTS DEST
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/support/part.sh"
mkdir -p "$1"
part=musl parts=$(cd "$1" && pwd) dest=$2
src=$parts/src

# The flags Debian builds its packages with (hardened as its musl is),
# without those that name a CPU or need one later than the Pentium
# (-fcf-protection gives endbr32); the source folder is mapped away so that
# the library is the same wherever it is built.
deb_flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=i386 dpkg-buildflags --get CFLAGS |
        tr ' ' '\n' | grep -v -e '^-fcf-protection' -e '^-march=' -e '^-mtune=' \
            -e '^-ffile-prefix-map=' | tr '\n' ' '
}
cpu="-m32 -march=i586"
flags="$(deb_flags)-ffile-prefix-map=SOURCE=."
gcc_major=$(gcc -dumpversion | cut -d. -f1)
runtime=libgcc-$gcc_major-dev-i386-cross

# gcc's rules for linking against the library in DEST, wherever DEST is:
# written on every run, as the only file that names DEST's place. The
# libraries a link takes are the compiler runtime and musl alone: the
# host's gcc adds its own to its sequence (gcc 16's libatomic_asneeded),
# which are built for the host's C library.
link_rules() {
    lib=$1/root/lib inc=$1/root/include
    cat <<RULES
%rename cpp_options old_cpp_options

*cpp_options:
-nostdinc -isystem $inc -isystem include%s %(old_cpp_options)

*cc1:
%(cc1_cpu) -nostdinc -isystem $inc -isystem include%s

*link_libgcc:
-L$lib

*libgcc:
$lib/libgcc.a

*startfile:
%{!shared: $lib/Scrt1.o} $lib/crti.o

*endfile:
$lib/crtn.o

*link_gcc_c_sequence:
--start-group %G -lc --end-group

*link:
-nostdlib %{shared:-shared} %{static:-static} %{rdynamic:-export-dynamic}
RULES
}
write_specs() {
    at=$(cd "$dest" && pwd -P)
    link_rules "$at" | cmp -s - "$dest/musl-gcc.specs" 2>/dev/null || link_rules "$at" >"$dest/musl-gcc.specs"
}

part_version "$parts" "$dest" musl || { write_specs; exit 0; }
recipe="musl ${version:-unknown}
runtime $runtime $(apt-cache policy "$runtime" 2>/dev/null | sed -n 's/^ *Candidate: //p')
compiler $(gcc --version | head -n 1)
flags $cpu $flags
script $(part_settings "$here/musl/build.sh" "$here/support/fetch-source.sh")"
if part_ready "$dest" "$recipe"; then
    write_specs
    exit 0
fi

part_say "building the C library for i586 from Debian's source of musl (once)"
started=$(date +%s)
if ! "$here/support/fetch-source.sh" "$parts" "$src" musl ||
   ! "$here/support/fetch-debs.sh" "$parts/runtime" "$runtime" >"$parts/runtime.log" 2>&1; then
    why=$(cat "$parts/apt/update.log" "$src/musl.log" "$parts/runtime.log" 2>/dev/null |
          grep '^[EW]: ' | head -n 1)
    part_say "cannot fetch Debian's source of musl and $runtime (${why:-see $parts}):" \
             "name a musl of your own with -DIDTOOLS_MUSL=DIR, a folder with musl-gcc.specs"
    exit 1
fi
taken=$(cat "$src/musl.version")
libgcc=$(find "$parts/runtime/root" -name libgcc.a | head -n 1)
[ -n "$libgcc" ] || { part_say "$runtime holds no libgcc.a"; exit 1; }

# Debian's build adds its fts to musl (copy_fts in debian/rules).
cd "$src/musl"
if [ -d debian/musl-fts ]; then
    mkdir -p src/fts
    cp debian/musl-fts/fts.c debian/musl-fts/config.h src/fts/
    cp debian/musl-fts/fts.h include/
fi
jobs=$(part_jobs)
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
# The target named, as this compiler's own would be taken for x32; its
# binutils serve (AR, RANLIB), not a cross toolchain's.
part_step configure "$out/configure.log" env AR=ar RANLIB=ranlib ./configure --prefix="$out/root" \
    --target=i386-linux-musl --disable-shared --enable-debug --enable-wrapper=no CC="gcc $cpu" \
    CFLAGS="$(echo "$flags" | sed "s|SOURCE|$src/musl|")" LIBCC="$libgcc"
part_step make "$out/make.log" make -j"$jobs"
part_step install "$out/install.log" make install
cp "$libgcc" "$out/root/lib/libgcc.a"
cp COPYRIGHT "$out/COPYRIGHT"
{
    echo "Source: musl $taken"
    sed 's/^/Source-File: /' "$src/musl.files"
    echo "Runtime: $(dpkg-deb --showformat='${Package} ${Version}' --show "$parts/runtime/debs"/*.deb)"
    echo "Flags: $cpu $flags"
} >"$out/record"
part_done
write_specs
part_say "musl $taken built in $(($(date +%s) - started)) s"
