#!/bin/sh
# Makes the look's fuzzer its seeds in DIR: an image of each disk of the
# catalogue (tests/disks) marked as a seed, made on a sparse file in a
# temporary folder, and stored by FUZZER in its input format, small (what
# the look reads of it and the rest of its first 64 KiB, zeros left out),
# with the image's real size. Prints each seed's answer.
# Usage: tests/fuzz/look-seeds.sh FUZZER DIR
set -eu
fuzzer=$1 dir=$2
tmp=$(mktemp -d -p "$dir" images.XXXXXX)
loop=
# A loop device left attached would keep the file, and a name, in use.
trap '[ -z "$loop" ] || losetup --detach "$loop"; rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

catalogue=$(dirname "$0")/../disks/catalogue.sh
tab=$(printf '\t')
# Each disk of the catalogue marked as a seed, made on a fresh image (on a
# loop device over it where its tool needs one: root, and a free one).
"$catalogue" list >"$tmp/list"
while IFS=$tab read -r name size verdict flags judged note; do
    case ,$flags, in *,seed,*) ;; *) continue ;; esac
    image=$tmp/$name
    truncate -s "$size" "$image"
    case ,$flags, in
    *,loop,*)
        if [ "$(id -u)" != 0 ] || ! loop=$(losetup --find --show "$image" 2>/dev/null); then
            echo "no seed $name: its tool needs a loop device (root, and a free one)" >&2
            rm "$image"
            continue
        fi
        ;;
    esac
    "$catalogue" make "$name" "$image" "$loop" >"$tmp/log" 2>&1 </dev/null ||
        { cat "$tmp/log" >&2; exit 1; }
    [ -z "$loop" ] || { losetup --detach "$loop"; loop=; }
    LOOK_SEED_IMAGE=$image LOOK_SEED_OUT=$dir/$name "$fuzzer" 2>"$tmp/log" </dev/null ||
        { cat "$tmp/log" >&2; exit 1; }
    rm "$image"
done <"$tmp/list"
