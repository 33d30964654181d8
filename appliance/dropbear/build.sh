#!/bin/sh
# The virtual appliance's SSH server: dropbear from Debian's source (its
# patches applied, and pty-eof.patch beside this script where it needs
# it), static for i586 against the appliance build's musl
# (MUSL, with musl-gcc.specs), with the options of localoptions.h beside
# this script: one program, DEST/dropbearmulti, that is the server when
# called as dropbear and makes host keys when called as dropbearkey. Built
# once for its recipe, which names the C library's key (see
# support/part.sh).
# Usage: dropbear/build.sh PARTS DEST MUSL
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/support/part.sh"
mkdir -p "$1"
part=dropbear parts=$(cd "$1" && pwd) dest=$2 musl=$(cd "$3" && pwd)
src=$parts/src
options=$here/dropbear/localoptions.h

part_version "$parts" "$dest" dropbear || exit 0
recipe="dropbear ${version:-unknown}
compiler $(gcc --version | head -n 1)
C library $(cat "$musl/key" 2>/dev/null || sha256sum <"$musl/musl-gcc.specs")
settings $(part_settings "$options" "$here/dropbear/build.sh" "$here/support/fetch-source.sh" "$here/dropbear/pty-eof.patch")"
part_ready "$dest" "$recipe" && exit 0

part_say "building dropbear for i586 from Debian's source (once)"
started=$(date +%s)
"$here/support/fetch-source.sh" "$parts" "$src" dropbear ||
    { part_say "cannot fetch Debian's source of dropbear (see $src/dropbear.log)"; exit 1; }
taken=$(cat "$src/dropbear.version")

jobs=$(part_jobs)
unset MAKEFLAGS MFLAGS MAKELEVEL # not a sub-make of the caller's build
cp "$options" "$src/dropbear/localoptions.h"
# Our one patch, for the server that closes a session's pty at the client's
# EOF (2025.89, Debian 13's; see the patch). Older sources keep the pty's
# one descriptor open until its output ends, and are built as they are.
if dpkg --compare-versions "$taken" ge 2025.89; then
    patch -s -p1 -d "$src/dropbear" <"$here/dropbear/pty-eof.patch"
fi
# No zlib (nothing to link it from), no login records and no syslog (the
# appliance keeps none): the server logs to standard error. Its configure
# script's hardening would add return and indirect-branch thunks, whose
# lfence a Pentium does not have: the stack protector is kept, by hand.
configure() (
    cd "$src/dropbear"
    CC="gcc -specs=$musl/musl-gcc.specs -m32 -march=i586" CFLAGS="-Os -W -Wall -fstack-protector-strong" \
        LDFLAGS="-static -Wl,-melf_i386" \
        ./configure --host=i586-linux-musl --enable-static --disable-harden --disable-zlib --disable-syslog \
            --disable-lastlog --disable-utmp --disable-utmpx --disable-wtmp --disable-wtmpx \
            --disable-pututline --disable-pututxline
)
part_step configuration "$out/configure.log" configure
part_step make "$out/make.log" make -C "$src/dropbear" -j"$jobs" PROGRAMS="dropbear dropbearkey" MULTI=1
strip -o "$out/dropbearmulti" "$src/dropbear/dropbearmulti"
cp "$src/dropbear/LICENSE" "$out/LICENSE"
echo "dropbear $taken" >"$out/record"
part_done
part_say "dropbear $taken built in $(($(date +%s) - started)) s"
