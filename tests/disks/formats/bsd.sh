# BSD disk labels in a DOS partition (Linux's block/partitions/msdos.c,
# parse_bsd()): sector 1 of a primary partition of FreeBSD's (0xA5),
# OpenBSD's (0xA6) or NetBSD's (0xA9) type, sector 2 of the disk where the
# partition begins at LBA 1. Written by fdisk's nested BSD label editor,
# which sums it; judged by fdisk's reading of it and by its XOR checksum
# computed apart.
BSD_CHECK='printf "b\np\nq\n" | fdisk disk.img | sed -n "/^Disklabel type/,\$p" && labels check disk.img'
# bsd_at LBA TYPE: the partition from LBA to the disk's end (64 MiB), its
# label written.
bsd_at() { echo "mbr_partition \"\$1\" $1 $((131072 - $1)) $2 && bsd_label \"\$1\""; }

disk bsd_freebsd_at_lba_1 64M bsd seed "$BSD_CHECK" "$(bsd_at 1 a5)"
disk bsd_openbsd_at_lba_1 64M bsd - "$BSD_CHECK" "$(bsd_at 1 a6)"
disk bsd_netbsd_at_lba_1 64M bsd - "$BSD_CHECK" "$(bsd_at 1 a9)"
# The sum ends with the label's d_npartitions entries: bytes after them in
# its sector are not the label's.
disk bsd_bytes_after_label 64M bsd - "$BSD_CHECK" "$(bsd_at 1 a5)"' && put "$1" 1500 "\377"'
# The same partition in a second entry, of FreeBSD's type after Linux's:
# Linux reads the label for the second.
disk bsd_in_second_entry 64M bsd - "$BSD_CHECK" \
    'mbr_partition "$1" 1 131071 83 && dd if="$1" of="$1" bs=1 skip=446 seek=462 count=16 conv=notrunc status=none &&
        put "$1" 466 "\245" && bsd_label "$1"'

# A label changed since it was summed; at LBA 2, where sector 2 is the
# partition's boot sector; in a partition of Linux's type, inside which
# Linux reads none; summed anew without its magic number; or of 23 entries,
# more than its sector holds, summed over all of them.
disk bsd_label_changed 64M served fault "$BSD_CHECK" "$(bsd_at 1 a5)"' && flip "$1" 1100'
disk bsd_at_lba_2 64M served - "$BSD_CHECK" "$(bsd_at 2 a5)"
disk bsd_in_linux_partition 64M served - - "$(bsd_at 1 a5)"' && sfdisk -q --part-type "$1" 1 83'
disk bsd_magic_changed 64M served - - "$(bsd_at 1 a5)"' && labels set "$1" 1 0 0 4'
disk bsd_of_23_entries 64M served - - "$(bsd_at 1 a5)"' && labels set "$1" 1 138 23 2'
