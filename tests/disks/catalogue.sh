#!/bin/sh
# The catalogue of disks the tests run the disk tools on: each made by its
# system's own tool where Debian has one, else crafted from the format's
# published layout, and judged by that system's own check. One file a
# format in formats/, each disk one line:
#
#   disk NAME SIZE VERDICT FLAGS JUDGE MAKE [UNVERIFIABLE]
#
# NAME      letters, digits and _: the tests' case names
# SIZE      the sparse image's size (truncate's units); its first 64 KiB
#           hold a pattern before MAKE runs
# VERDICT   the format whose prober refuses it (probers.cpp's names), or
#           "served": nothing over sector 2 verifies
# FLAGS     "-", or a comma list: loop (MAKE needs a block device: "$2", a
#           loop device over "$1"), fault (its JUDGE finds fault with it as
#           made), seed (a seed of the look's fuzzer), image (never put on a
#           loop device by the tests: udev would take it up, as md's rules do)
# JUDGE     the system's own check of disk.img, run in its folder (bash,
#           pipefail), whose answer a served disk must not change; "-": none
# MAKE      shell commands that make "$1", run in its folder, with the
#           functions of tools.sh at hand
# UNVERIFIABLE  why its system cannot tell the field written from its own
#           bytes: its JUDGE, which the write may fail, is not compared
#
# Usage: catalogue.sh list            one line a disk: NAME SIZE VERDICT
#                                     FLAGS JUDGED(0/1) UNVERIFIABLE, tabs
#        catalogue.sh make NAME IMAGE [LOOP_DEVICE]
#        catalogue.sh judge NAME DIR  (bash)
set -eu
here=$(cd "$(dirname "$0")" && pwd)

action=$1 wanted=${2:-}
command=
tab=$(printf '\t')
disk() {
    case $action in
    list)
        judged=1
        [ "$5" != - ] || judged=0
        printf '%s\n' "$1$tab$2$tab$3$tab$4$tab$judged$tab${7:-}"
        ;;
    make) [ "$1" != "$wanted" ] || command=$6 ;;
    judge) [ "$1" != "$wanted" ] || command=$5 ;;
    esac
}

case $action in
list | make | judge) ;;
*) echo "usage: catalogue.sh list | make NAME IMAGE [LOOP] | judge NAME DIR" >&2; exit 2 ;;
esac
for f in "$here"/formats/*.sh; do
    . "$f"
done
case $action in
list) exit 0 ;;
make)
    [ -n "$command" ] || { echo "catalogue: no disk $wanted" >&2; exit 2; }
    cd "$(dirname "$3")"
    exec sh -c ". \"\$0\" && $command" "$here/tools.sh" "$3" "${4:-}"
    ;;
judge)
    [ -n "$command" ] || { echo "catalogue: no disk $wanted" >&2; exit 2; }
    [ "$command" != - ] || exit 0
    cd "$3"
    exec bash -o pipefail -c ". \"\$0\" && $command" "$here/tools.sh"
    ;;
esac
