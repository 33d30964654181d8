# UBIFS: an image of mkfs.ubifs written over the disk's start, its
# superblock node the first 4 KiB, judged by the node's CRC32 computed apart.
UBIFS_CHECK='python3 "$(dirname "$0")/check-ubifs.py" disk.img'
UBIFS='mkdir "$1.root" && echo file >"$1.root/file" &&
    mkfs.ubifs -m 2048 -e 126976 -c 100 -r "$1.root" -o "$1.ubifs" &&
    dd if="$1.ubifs" of="$1" conv=notrunc status=none && rm -r "$1.root" "$1.ubifs"'

disk ubifs 300M ubifs seed "$UBIFS_CHECK && blkid -p disk.img" "$UBIFS"
disk ubifs_checksum_wrong 300M served fault "$UBIFS_CHECK" "$UBIFS"' && flip "$1" 100'
