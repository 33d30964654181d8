# FAT: a FAT over byte 1024 where the reserved sectors end before it, its
# copy in the next FAT; FAT32's boot region over it, its copy in the backup
# boot region.
FSCK_FAT='fsck.fat -n disk.img'
# The first FAT from sector 1, as in the FAT images other tools' tests keep
# (mkfs.vfat aligns to clusters without -a), files in it.
FAT16='mkfs.vfat -a -F 16 -R 1 "$1" && head -c 3M /dev/zero > "$1.file" &&
    mcopy -i "$1" "$1.file" ::one && mcopy -i "$1" "$1.file" ::two && rm "$1.file"'
# The same non-zero sector, ending 55 AA, at 2 and its copy at 8: the third
# boot sector, boot code, as other formatters write it.
FAT32_BOOT_CODE='mkfs.vfat -F 32 "$1" && for s in 2 8; do { yes | head -c 510; printf "\125\252"; } |
    dd of="$1" bs=512 seek=$s conv=notrunc status=none; done'

disk fat12_one_reserved 300M vfat seed "$FSCK_FAT" 'mkfs.vfat -a -F 12 -R 1 "$1" 16384'
disk fat12_two_reserved_4_sector_clusters 300M vfat - "$FSCK_FAT" 'mkfs.vfat -a -F 12 -R 2 -s 4 "$1" 4096'
disk fat16_one_reserved_1_sector_clusters 300M vfat seed "$FSCK_FAT" \
    'mkfs.vfat -a -F 16 -R 1 -s 1 "$1" 32768'
disk fat16_with_files 300M vfat - "$FSCK_FAT" "$FAT16"
# fsck.fat checks one or two FATs, not three.
disk fat16_three_fats 300M vfat fault "$FSCK_FAT" 'mkfs.vfat -a -F 16 -R 2 -f 3 "$1"'
disk fat32_two_reserved 300M vfat seed "$FSCK_FAT" 'mkfs.vfat -a -F 32 -R 2 "$1"'
# A 160 KiB floppy's FAT is one sector: its second FAT is byte 1024.
disk fat12_floppy 300M vfat - "$FSCK_FAT" 'mkfs.vfat -a -F 12 -R 1 -f 2 -s 1 -r 64 "$1" 160'
disk fat32_boot_code_and_copy 300M vfat - "$FSCK_FAT" "$FAT32_BOOT_CODE"

# Nothing verifies: a single FAT is kept nowhere else, and FAT sums nothing;
# sector 2 among the reserved sectors (aligned), zeros; copies changed.
disk fat16_one_fat 300M served - "$FSCK_FAT" 'mkfs.vfat -a -F 16 -R 1 -f 1 "$1"' \
    'a single FAT is kept nowhere else, and FAT sums nothing'
disk fat12_aligned 300M served - "$FSCK_FAT" 'mkfs.vfat -F 12 -R 1 "$1" 16384'
disk fat16_aligned 300M served - "$FSCK_FAT" 'mkfs.vfat -F 16 "$1"'
disk fat32 300M served - "$FSCK_FAT" 'mkfs.vfat -F 32 -s 1 "$1"'
disk fat16_copy_changed 300M served - - "$FAT16"' && flip "$1" $((1024 + $(le16 "$1" 22) * 512))'
disk fat32_boot_code_copy_changed 300M served - - "$FAT32_BOOT_CODE"' && flip "$1" $((8 * 512 + 7))'
