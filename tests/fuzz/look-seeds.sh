#!/bin/sh
# Makes the look's fuzzer its seeds in DIR: an image of each structure the
# look knows, made by its system's own tool on a sparse file in a temporary
# folder, and stored by FUZZER in its input format, small (what the look
# reads of it and the rest of its first 64 KiB, zeros left out), with the
# image's real size. Prints each seed's answer.
# Usage: tests/fuzz/look-seeds.sh FUZZER DIR
set -eu
fuzzer=$1 dir=$2
tmp=$(mktemp -d -p "$dir" images.XXXXXX)
loop=
# A loop device left attached would keep the file, and a name, in use.
trap '[ -z "$loop" ] || losetup --detach "$loop"; rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

# seed NAME SIZE COMMAND...: COMMAND run on a fresh image NAME of SIZE.
seed() {
    name=$1 size=$2
    shift 2
    truncate -s "$size" "$tmp/$name"
    "$@" "$tmp/$name" >"$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
    LOOK_SEED_IMAGE=$tmp/$name LOOK_SEED_OUT=$dir/$name "$fuzzer" 2>"$tmp/log" ||
        { cat "$tmp/log" >&2; exit 1; }
    rm "$tmp/$name"
}

# ext: two groups or more (a copy in group 1), and one (none).
seed ext2-1k 16M mkfs.ext2 -q -F -b 1024
seed ext3-1k 16M mkfs.ext3 -q -F -b 1024
seed ext4-1k 16M mkfs.ext4 -q -F -b 1024 -O metadata_csum
seed ext4-1k-nocsum 16M mkfs.ext4 -q -F -b 1024 -O ^metadata_csum
seed ext4-4k 300M mkfs.ext4 -q -F -b 4096 -O metadata_csum
seed ext4-4k-nocsum 300M mkfs.ext4 -q -F -b 4096 -O ^metadata_csum
seed ext4-one-group 4M mkfs.ext4 -q -F -b 1024 -O ^metadata_csum,uninit_bg
seed journal-1k 8M mkfs.ext4 -q -F -b 1024 -O journal_dev
seed journal-4k 64M mkfs.ext4 -q -F -b 4096 -O journal_dev

seed xfs-v5 300M mkfs.xfs -q -f
seed xfs-v5-4k-sectors 300M mkfs.xfs -q -f -s size=4096
seed xfs-v4 300M mkfs.xfs -q -f -m crc=0

gpt_sfdisk() { echo 'label: gpt' | sfdisk -q "$1"; }
seed gpt-sgdisk 64M sgdisk -o -n 1:2048:0
seed gpt-sfdisk 64M gpt_sfdisk
mbr_sfdisk() { echo 'start=2048, type=83' | sfdisk -q "$1"; }
seed mbr 16M mbr_sfdisk

# FAT with its first FAT over sector 2 (FAT32 needs two reserved sectors).
seed fat12 2M mkfs.vfat -a -R 1 -F 12
seed fat16 32M mkfs.vfat -a -R 1 -F 16
seed fat32 64M mkfs.vfat -a -R 2 -F 32
seed exfat 64M mkfs.exfat
seed f2fs 64M mkfs.f2fs -q
seed f2fs-sb-checksum 64M mkfs.f2fs -q -O sb_checksum

# LUKS2 quickly: a weak key derivation is still a real header. No locks in
# /run.
head -c 32 /dev/urandom >"$tmp/key"
luks2() {
    cryptsetup luksFormat -q --disable-locks --type luks2 --key-file "$tmp/key" \
        --pbkdf pbkdf2 --pbkdf-force-iterations 1000 "$1"
}
seed luks2 32M luks2

# LVM labels only on block devices: a loop device over the image, with an
# LVM configuration of our own, so that nothing of this machine's is
# scanned or written.
mkdir "$tmp/lvm"
cat >"$tmp/lvm/lvm.conf" <<EOF
devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 hints = "none" }
global { locking_dir = "$tmp/lvm" use_lvmlockd = 0 event_activation = 0 }
activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }
backup { backup = 0 archive = 0 }
EOF
# (set -e does not hold inside a command whose status is tested: &&.)
lvm_label() {
    loop=$(losetup --find --show "$1") &&
        LVM_SYSTEM_DIR=$tmp/lvm LVM_SUPPRESS_FD_WARNINGS=1 \
            pvcreate -q --labelsector 2 --devices "$loop" "$loop" &&
        losetup --detach "$loop" && loop=
}
if [ "$(id -u)" = 0 ] && losetup --find >/dev/null 2>&1; then
    seed lvm2 16M lvm_label
else
    echo "no LVM seed: loop devices need root, and a free one" >&2
fi
