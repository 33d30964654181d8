#!/bin/sh
# Fuzzes the disk tools' look (idsector/look.cpp and its probers) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, from seeds that the
# systems' own tools make. Builds in BUILD_DIR, and makes the seeds there
# once (again where the look changed); keeps the corpus found and the
# crashes there (crash-*, timeout-*), and ends non-zero on one.
# Usage: tests/fuzz/fuzz-look.sh BUILD_DIR RUNS     (or 90 s, if sooner)
#        tests/fuzz/fuzz-look.sh BUILD_DIR --seconds N
# LOOK_SOURCE=DIR fuzzes another draft of the look (a copy of idsector/)
# than the tree's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
look=${LOOK_SOURCE:-$here/../../idsector}
look=$(cd "$look" && pwd)
srcs="$look/look.cpp $look/probers.cpp $look/checksums.cpp $(ls "$look"/formats/*.cpp)"
dir=$1
case $2 in
--seconds) limit="-max_total_time=$3" ;;
# A corpus grown slow (large sums) must not stall the suite: 90 s at most.
*) limit="-runs=$2 -max_total_time=90" ;;
esac
mkdir -p "$dir/corpus" "$dir/crashes"
dir=$(cd "$dir" && pwd)

# Without clang's libFuzzer there is nothing to run: skipped (77, ctest's
# SKIP_RETURN_CODE), except in CI, where everything must run.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer -o "$dir/probe" - 2>/dev/null; then
    echo "clang++ with libFuzzer is missing (apt-get install clang libclang-rt-dev)" >&2
    [ -z "${CI:-}" ] || exit 1
    exit 77
fi
rm "$dir/probe"
[ -f "$look/look.cpp" ] || { echo "no look to fuzz in $look" >&2; exit 1; }

# The look may call nothing but the disk's reads, its size, and memory and
# string helpers: no write, ioctl, open, lock or print. Checked on the
# objects that run, as the tools' compiler makes it and as fuzzed (the
# sanitizers' own symbols, and the type info UBSan checks calls through
# function pointers with).
allowed='^(pread|pread64|lseek|lseek64|mem(cmp|cpy|move|set|chr)|bcmp|str(len|nlen|cmp|ncmp|chr)|__errno_location|__stack_chk_fail|__stack_chk_guard|__(u?div|u?mod)di3|__(asan|ubsan|sanitizer|sancov)_.*|__(start|stop)_(__sancov_.*|asan_globals)|_ZTVN10__cxxabiv120__function_type_infoE)$'
check_calls() {
    calls=$(nm -u "$1" | awk '{ print $2 }' | grep -Ev "$allowed" || true)
    [ -z "$calls" ] || { echo "the look calls more than it may read with:" $calls >&2; exit 1; }
}

fuzzer=$dir/look_fuzz
stale=
[ -x "$fuzzer" ] || stale=yes
for input in $srcs "$look"/*.h "$here/look_fuzz.cpp" "$0"; do
    [ "$input" -nt "$fuzzer" ] && stale=yes
done
if [ -n "$stale" ]; then
    inc="-I$look"
    rm -rf "$dir/plain" "$dir/look"
    mkdir "$dir/plain" "$dir/look"
    # Fortified headers would turn pread into __pread_chk, past the wrap.
    sanitize="-g -O1 -U_FORTIFY_SOURCE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
    for src in $srcs; do
        o=$(basename "$(dirname "$src")")-$(basename "$src" .cpp).o
        c++ -std=c++20 -Os -fno-exceptions -fno-rtti "$inc" -c "$src" -o "$dir/plain/$o"
        clang++ -std=c++20 $sanitize -fno-exceptions -fno-rtti "$inc" -c "$src" -o "$dir/look/$o"
    done
    # The look's files as one object: what they call of each other is theirs.
    ld -r -o "$dir/plain.o" "$dir"/plain/*.o
    check_calls "$dir/plain.o"
    ld -r -o "$dir/look.o" "$dir"/look/*.o
    check_calls "$dir/look.o"
    clang++ -std=c++20 $sanitize "$inc" -c "$here/look_fuzz.cpp" -o "$dir/look_fuzz.o"
    clang++ $sanitize "$dir/look_fuzz.o" "$dir/look.o" -o "$fuzzer" \
        -Wl,--wrap=pread,--wrap=pread64,--wrap=lseek,--wrap=lseek64
fi

# Seeds depend on what the look reads and on the catalogue: made again for
# each new build of the look, and each change of the catalogue.
if [ ! -f "$dir/seeds.made" ] || [ "$fuzzer" -nt "$dir/seeds.made" ] ||
    [ -n "$(find "$here/../disks" -newer "$dir/seeds.made")" ]; then
    rm -rf "$dir/seeds"
    mkdir "$dir/seeds"
    "$here/look-seeds.sh" "$fuzzer" "$dir/seeds"
    touch "$dir/seeds.made"
fi

# New inputs go to corpus/, which later runs start from; seeds/ is read.
# libFuzzer's own status for a crash is 77, which ctest would take for a
# skip.
"$fuzzer" $limit -timeout=20 -max_len=131072 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/" "$dir/corpus" "$dir/seeds" ||
    { echo "the look failed; the input is in $dir/crashes" >&2; exit 1; }
