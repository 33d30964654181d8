# Solaris x86 VTOCs in a DOS partition (Linux's block/partitions/msdos.c,
# parse_solaris_x86()): sector 1 of a primary partition of Solaris's type
# (0xBF, or 0x82, which Linux swap shares), sector 2 of the disk where the
# partition begins at LBA 1. No Debian tool writes one: crafted from the
# layout Linux and GRUB read (craft-labels.py), judged by its XOR checksum
# computed there and by libblkid's reading of its slices (partx, which
# knows 0x82 alone).
SOLARIS_CHECK='labels check disk.img'
# solaris_at LBA TYPE: the partition from LBA to the disk's end (64 MiB),
# its VTOC crafted.
solaris_at() { echo "mbr_partition \"\$1\" $1 $((131072 - $1)) $2 && labels solaris \"\$1\" $1"; }

disk solaris_at_lba_1 64M solaris seed "$SOLARIS_CHECK" "$(solaris_at 1 bf)"
disk solaris_0x82_at_lba_1 64M solaris - "$SOLARIS_CHECK && partx --show disk.img" "$(solaris_at 1 82)"

# A VTOC changed since it was summed; at LBA 2, where sector 2 is the
# partition's first; in a partition of Linux's type; summed anew with
# another sanity number or version than Linux reads slices by; Linux swap
# in a partition of type 0x82 from LBA 1 (its header at 1024, which nothing
# sums).
disk solaris_label_changed 64M served fault "$SOLARIS_CHECK" "$(solaris_at 1 bf)"' && flip "$1" 1100'
disk solaris_at_lba_2 64M served - "$SOLARIS_CHECK" "$(solaris_at 2 bf)"
disk solaris_in_linux_partition 64M served - - "$(solaris_at 1 83)"
disk solaris_sanity_changed 64M served - - "$(solaris_at 1 bf)"' && labels set "$1" 1 12 0 4'
disk solaris_version_2 64M served - - "$(solaris_at 1 bf)"' && labels set "$1" 1 16 2 4'
disk solaris_swap_at_lba_1 64M served - - 'mbr_partition "$1" 1 131071 82 && in_partition "$1" 1 131071 mkswap -q'
