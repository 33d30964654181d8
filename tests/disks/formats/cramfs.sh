# cramfs, made as a file and written over a blank disk: its superblock at
# byte 0 (or 512, behind boot code), its CRC32 over the image whole.
FSCK_CRAMFS='fsck.cramfs disk.img'
CRAMFS='sample_tree root && mkfs.cramfs root image'
ON_DISK=' && on_blank_disk "$1" image'
# Past what the look sums: 17 MiB that do not compress.
LARGE='sample_tree root 17825792 && mkfs.cramfs root image'"$ON_DISK"

disk cramfs 300M cramfs seed "$FSCK_CRAMFS" "$CRAMFS$ON_DISK"
disk cramfs_padded_big_endian 300M cramfs seed "$FSCK_CRAMFS" \
    'sample_tree root && mkfs.cramfs -p -N big root image'"$ON_DISK"
# An empty one: sector 2 lies in the padding its sum covers.
disk cramfs_empty 300M cramfs - "$FSCK_CRAMFS" 'mkdir empty && mkfs.cramfs empty image'"$ON_DISK"
# Too long to sum: its superblock alone, whole, on a disk that holds it.
disk cramfs_large 300M cramfs - "$FSCK_CRAMFS" "$LARGE"

# Nothing verifies: its sum broken; one that ends before sector 2; one too
# long to sum, cut short by the disk's end, or its signature changed.
disk cramfs_changed 300M served fault "$FSCK_CRAMFS" "$CRAMFS$ON_DISK"' && flip "$1" 1100'
disk cramfs_ending_before_sector_2 300M served - "$FSCK_CRAMFS" \
    'mkdir empty && mkfs.cramfs empty image && cramfs_set image 4 1024'"$ON_DISK"
disk cramfs_large_cut_short 16M served fault "$FSCK_CRAMFS" "$LARGE"' && truncate -s 16M "$1"'
disk cramfs_large_signature_changed 300M served fault "$FSCK_CRAMFS" "$LARGE"' && flip "$1" 20'
