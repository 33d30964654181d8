#!/bin/sh
# Replaces each endbr32 in a linked i386 program with four one-byte NOPs.
# Debian builds its 32-bit libgcc and crtbegin with control-flow protection,
# so functions from them begin with endbr32 (f3 0f 1e fb): a no-op on every
# CPU without that protection (and 32-bit Linux never turns it on), but an
# opcode a Pentium or a VIA C3 does not have, which would stop the program
# the first time one runs (frame_dummy: at every start).
# Usage: no-endbr.sh PROGRAM
set -eu
prog=$1
# Code addresses to file offsets: the loadable segments' "offset vaddr filesz".
segments=$(readelf -lW "$prog" | awk '$1 == "LOAD" { print $2, $3, $5 }')
objdump -d "$prog" | awk -F: '/\tendbr32 *$/ { print $1 }' | while read -r address; do
    address=$((0x$address))
    offset=$(echo "$segments" | while read -r off vaddr size; do
        if [ "$address" -ge $((vaddr)) ] && [ "$address" -lt $((vaddr + size)) ]; then
            echo $((address - vaddr + off))
        fi
    done)
    [ -n "$offset" ] || { echo "no-endbr: $prog: no segment holds $address" >&2; exit 1; }
    [ "$(od -An -tx1 -j "$offset" -N 4 "$prog" | tr -d ' ')" = f30f1efb ] ||
        { echo "no-endbr: $prog: no endbr32 at offset $offset" >&2; exit 1; }
    printf '\220\220\220\220' | dd of="$prog" bs=1 seek="$offset" conv=notrunc status=none
done
