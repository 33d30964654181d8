# EROFS, made as a file and written over a blank disk: its superblock at
# byte 1024, summed with the rest of its first 4 KiB block. fsck.erofs
# says what it finds at fault, but ends with status 0 all the same; the sum
# it finds for a sum that fails is not its answer.
FSCK_EROFS='fsck.erofs --extract disk.img 2>&1 | sed "s/calculated([0-9a-f]*h)/calculated(...)/" |
    awk "{ print } /<E>/ { bad = 1 } END { exit bad }"'
EROFS='sample_tree root && mkfs.erofs --quiet image root'
ON_DISK=' && on_blank_disk "$1" image'

disk erofs 300M erofs seed "$FSCK_EROFS" "$EROFS$ON_DISK"
disk erofs_lz4hc 300M erofs - "$FSCK_EROFS" 'sample_tree root && mkfs.erofs --quiet -zlz4hc image root'"$ON_DISK"

# Nothing verifies: its sum broken; made without the checksum feature; the
# feature cleared, whatever the sum says (the kernel then checks none).
disk erofs_stale_checksum 300M served fault "$FSCK_EROFS" "$EROFS$ON_DISK"' && flip "$1" 1100'
disk erofs_without_checksum 300M served - "$FSCK_EROFS" \
    'sample_tree root && mkfs.erofs --quiet -Enosbcrc image root'"$ON_DISK"
disk erofs_checksum_feature_cleared 300M served - "$FSCK_EROFS" "$EROFS$ON_DISK"' && erofs_set "$1" 8 2 4'
