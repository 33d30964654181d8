# exFAT: the main boot region, sector 2 among its first eleven sectors,
# summed whole; the backup region after it.
FSCK_EXFAT='fsck.exfat -n disk.img'

disk exfat_512_byte_sectors 300M exfat seed "$FSCK_EXFAT" 'mkfs.exfat "$1"'
disk exfat_4k_sectors 300M exfat loop "$FSCK_EXFAT" 'losetup --sector-size 4096 "$2" && mkfs.exfat "$2"'
# The backup region changed: the main region's sum alone tells.
disk exfat_backup_region_changed 300M exfat - - 'mkfs.exfat "$1" && flip "$1" $((12 * 512 + 600))'
# The main region's sum broken: its backup at sectors 12..23 verifies.
disk exfat_backup_region_alone 300M exfat fault "$FSCK_EXFAT" 'mkfs.exfat "$1" && flip "$1" 600'
disk exfat_both_boot_regions_changed 300M served - - \
    'mkfs.exfat "$1" && flip "$1" 600 && flip "$1" $((12 * 512 + 600))'
