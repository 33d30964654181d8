# DOS partition tables (Linux's block/partitions/msdos.c): a partition from
# LBA 1 or 2 holds sector 2, and what lies at its start is judged as a
# disk's, with sector 2 where it falls in it. Each made by its tool on the
# partition and judged on the partition's bytes, copied out.

# sectors SIZE_MIB START: a partition's sectors from START to the disk's end.
sectors() { echo $(($1 * 2048 - $2)); }
# part START: for a judge, the partition's bytes from START to the end of
# the disk, 320 MiB (XFS wants 300 MiB at least), as part.img.
part() { echo "partition disk.img $1 $(sectors 320 "$1") part.img"; }
FSCK_FAT='fsck.fat -n part.img'
# xfs_repair checks allocation groups in parallel: their lines in any order.
XFS_REPAIR='xfs_repair -n -f part.img 2>&1 | sed "/- agno = /d"'
OPENS='cryptsetup luksDump part.img && head -c 32 /dev/zero |
    cryptsetup luksOpen --test-passphrase --key-file - part.img'

for lba in 1 2; do
    n=$(sectors 320 $lba)
    # FAT32: its boot sector at LBA 2, its FSInfo at LBA 1, each kept again
    # in the backup boot region.
    disk dos_fat32_at_lba_$lba 320M vfat $([ $lba = 2 ] && echo seed || echo -) "$(part $lba) && $FSCK_FAT" \
        "mbr_partition \"\$1\" $lba $n 0c && mkfs.vfat -F 32 --offset $lba -h $lba \"\$1\" $((n / 2))"
    disk dos_exfat_at_lba_$lba 320M exfat - "$(part $lba) && fsck.exfat -n part.img" \
        "mbr_partition \"\$1\" $lba $n 07 && in_partition \"\$1\" $lba $n mkfs.exfat"
    # LUKS1's header itself.
    disk dos_luks1_at_lba_$lba 320M crypto_LUKS1 - "$(part $lba) && $OPENS" \
        "mbr_partition \"\$1\" $lba $n 83 && in_partition \"\$1\" $lba $n luks luks1"
    # ext and F2FS leave their first 1024 bytes to boot loaders.
    disk dos_ext4_at_lba_$lba 320M served - "$(part $lba) && e2fsck -fn part.img" \
        "mbr_partition \"\$1\" $lba $n 83 && in_partition \"\$1\" $lba $n mkfs.ext4 -q"
done
# XFS: version 5's superblock (its sum) at LBA 2; version 4's allocation
# group 0 headers at LBA 1, its superblock's copy in group 1.
disk dos_xfs_at_lba_2 320M xfs seed "$(part 2) && $XFS_REPAIR" \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q"
disk dos_xfs_v4_at_lba_1 320M xfs - "$(part 1) && $XFS_REPAIR" \
    "mbr_partition \"\$1\" 1 $(sectors 320 1) 83 && in_partition \"\$1\" 1 $(sectors 320 1) mkfs.xfs -q -m crc=0"
# A GPT inside a partition (a virtual machine's disk): from LBA 1, its
# header is sector 2; from LBA 2, its protective MBR, which nothing sums.
disk dos_gpt_at_lba_1 320M gpt - "$(part 1) && sgdisk -v part.img" \
    "mbr_partition \"\$1\" 1 $(sectors 320 1) 83 && in_partition \"\$1\" 1 $(sectors 320 1) sgdisk -o"
disk dos_gpt_at_lba_2 320M served - "$(part 2) && sgdisk -v part.img" \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) sgdisk -o"
disk dos_f2fs_at_lba_2 320M served - \
    "$(part 2) && fsck.f2fs --dry-run part.img | sed \"s/^Done: .* secs\$/Done/\"" \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) mkfs.f2fs -q -f"
# A logical partition at LBA 2, named by the EBR of an extended partition
# at LBA 1.
disk dos_logical_xfs_at_lba_2 320M xfs - "$(part 2) && $XFS_REPAIR" \
    "printf 'start=1, type=5\nstart=2, type=83\n' | sfdisk -q \"\$1\" &&
        in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q"
# The kernel takes an entry of any type, 0 too, that has sectors.
disk dos_xfs_at_lba_2_type_0 320M xfs - - \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q &&
        put \"\$1\" 450 '\\0'"

# Nothing there verifies: a partition at LBA 2 holding no structure; an
# extended partition's EBR at LBA 2 (which no system sums); XFS in a
# partition from LBA 3, which does not hold sector 2; XFS behind a table
# the kernel does not take (a boot indicator neither 0 nor 0x80: a FAT
# boot sector's code, or no 55 AA), or behind an EBR without its 55 AA.
disk dos_partition_at_lba_2 320M served seed 'sfdisk -d disk.img' \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83"
disk dos_extended_at_lba_2 320M served - 'sfdisk -d disk.img' \
    "printf 'start=2, type=5\nstart=2048, type=83\n' | sfdisk -q \"\$1\""
disk dos_xfs_at_lba_3 320M served - "$(part 3) && $XFS_REPAIR" \
    "mbr_partition \"\$1\" 3 $(sectors 320 3) 83 && in_partition \"\$1\" 3 $(sectors 320 3) mkfs.xfs -q"
disk dos_xfs_at_lba_2_boot_indicator_1 320M served - - \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q &&
        put \"\$1\" 446 '\\001'"
disk dos_xfs_at_lba_2_unsigned 320M served - - \
    "mbr_partition \"\$1\" 2 $(sectors 320 2) 83 && in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q &&
        put \"\$1\" 510 '\\0'"
disk dos_logical_xfs_at_lba_2_ebr_unsigned 320M served - - \
    "printf 'start=1, type=5\nstart=2, type=83\n' | sfdisk -q \"\$1\" &&
        in_partition \"\$1\" 2 $(sectors 320 2) mkfs.xfs -q && put \"\$1\" 1022 '\\0'"
