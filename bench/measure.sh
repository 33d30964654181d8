#!/bin/sh
# The measuring half of bench.sh, run by it in a private mount namespace:
# it mounts over /dev, which must never be this machine's.
# Usage: measure.sh SOURCE WORK ROUNDS RUNS
set -eu
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
    echo "measure.sh: not in a mount namespace of its own; run bench/bench.sh" >&2
    exit 2
fi
src=$1 work=$2 rounds=$3 runs=$4
tools=$src/build/host-musl/bin
apps=$src/build/appliance/bin
yardsticks=$src/build/bench-i586
# loaded FILE: the bytes of code and data the program loads (text + data).
loaded() { size -A "$1" | awk '$1 ~ /^\./ && $1 !~ /^\.(bss|tbss|comment)/ { n += $2 } END { print n }'; }

mount --make-rprivate /
mount -t tmpfs tmpfs "$work"
mkdir "$work/dev"
for n in null zero; do
    touch "$work/dev/$n"
    mount --bind "/dev/$n" "$work/dev/$n"
done
mount -t tmpfs tmpfs /dev
for n in null zero; do
    touch "/dev/$n"
    mount --bind "$work/dev/$n" "/dev/$n"
done
head -c 65536 /dev/zero | tr '\0' '\252' >"$work/disk.img"
printf '\002\000\000\000' >"$work/pos2"
truncate -s 1048576 "$work/mem"
printf 'BENCH BIOS 1.00\000' | dd of="$work/mem" bs=1 seek=1048512 conv=notrunc status=none
touch /dev/mem /dev/dremu
mount --bind "$work/mem" /dev/mem
mount --bind /dev/null /dev/dremu # the request fails with ENOTTY: both lines
for c in "$src"/bench/minimal/*.c; do
    musl-gcc -static -Os -s -o "$work/min-$(basename "$c" .c)" "$c"
done

disk=$work/disk.img
printf '%-12s %8s %6s %9s %11s %9s %9s %6s %9s %9s %9s %9s\n' program syscalls least \
    "tool µs" "minimal µs" "dd µs" "/minimal" "/dd" "i586 B" "loaded B" "minimal B" "/minimal"
for prog in clearsysid setposition idinfo readbios skipresync; do
    case $prog in
    clearsysid) args=$disk least=12
        dd="dd if=/dev/zero of=$disk bs=1 seek=1080 count=16 conv=notrunc status=none" ;;
    setposition) args="$disk 2" least=12
        dd="dd if=$work/pos2 of=$disk bs=1 seek=1044 count=4 conv=notrunc status=none" ;;
    idinfo) args=$disk least=11
        dd="sh -c 'dd if=$disk bs=512 skip=2 count=1 status=none | od -A d -t x1'" ;;
    readbios) args= least=8
        dd="dd if=/dev/mem bs=1 skip=1048512 count=32 status=none" ;;
    skipresync) args=md0 least=8 dd= ;; # no dd line sends a driver request
    esac
    # shellcheck disable=SC2086 # $args is a list of arguments
    strace -qq -o "$work/trace" "$tools/$prog" $args >/dev/null 2>&1 || true
    calls=$(wc -l <"$work/trace")

    # Rounds of one timer call each, the commands side by side: the
    # machine's drift between rounds cancels out of each round's ratios, and
    # every other round runs them in reverse, as the first runs slower.
    : >"$work/rounds"
    r=0
    while [ $r -lt "$rounds" ]; do
        set -- "$tools/$prog $args" "$work/min-$prog $args" ${dd:+"$dd"}
        [ $((r % 2)) = 1 ] && set -- ${dd:+"$dd"} "$work/min-$prog $args" "$tools/$prog $args"
        # -i: the tools end with their own statuses.
        hyperfine -N -i --style none --warmup 20 --runs "$runs" --export-csv "$work/times.csv" \
            "$@" >/dev/null 2>&1
        # command,mean,stddev,median,...: a row per command, in seconds; kept
        # in the order tool, minimal, dd
        awk -F, -v rev=$((r % 2)) 'NR > 1 { t[NR - 1] = $4 * 1e6; n = NR - 1 }
            END { for (i = 1; i <= n; i++) printf "%s ", t[rev ? n + 1 - i : i]; print "" }' \
            "$work/times.csv" >>"$work/rounds"
        r=$((r + 1))
    done
    # Medians over the rounds: of each command's time, and of the ratios.
    med() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    tool=$(awk '{ print $1 }' "$work/rounds" | med)
    min=$(awk '{ print $2 }' "$work/rounds" | med)
    by_min=$(awk '{ print $1 / $2 }' "$work/rounds" | med)
    ddt=n/a by_dd=n/a
    if [ -n "$dd" ]; then
        ddt=$(awk '{ print $3 }' "$work/rounds" | med | xargs printf '%.1f')
        by_dd=$(awk '{ print $1 / $3 }' "$work/rounds" | med)
    fi
    tool_b=$(loaded "$apps/$prog") min_b=$(loaded "$yardsticks/$prog")
    printf '%-12s %8s %6s %9.1f %11.1f %9s %9s %6s %9s %9s %9s %9.3f\n' "$prog" "$calls" "$least" \
        "$tool" "$min" "$ddt" "$by_min" "$by_dd" "$(wc -c <"$apps/$prog")" "$tool_b" "$min_b" \
        "$(echo "$tool_b $min_b" | awk '{ print $1 / $2 }')"
done
echo "times: medians of $rounds rounds of $runs runs; ratios: medians of the rounds' ratios"
echo "targets: time /minimal <= 1.05, /dd <= 0.40; loaded bytes /minimal <= 1.10"
