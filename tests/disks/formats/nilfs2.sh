# NILFS2: its superblock at byte 1024, a second in the disk's last 4 KiB.
NILFS='nilfs_superblocks disk.img'
NILFS2='mkfs.nilfs2 -q -f "$1"'
SECOND=$((300 * 1024 * 1024 - 4096))

disk nilfs2 300M nilfs2 seed "$NILFS" "$NILFS2"
disk nilfs2_1k_blocks 300M nilfs2 - "$NILFS" 'mkfs.nilfs2 -q -f -b 1024 "$1"'
# The disk grown since: the second superblock is no longer at its end, and
# the first verifies alone.
disk nilfs2_disk_grown 300M nilfs2 - "$NILFS" "$NILFS2"' && truncate -s +1M "$1"'
# The first superblock's sum broken (sector 2 written since): the kernel
# mounts from the second, and writes it back over the first.
disk nilfs2_second_superblock_alone 300M nilfs2 seed "$NILFS" "$NILFS2"' && flip "$1" 1100'

# Nothing verifies: both changed; the first changed on a disk grown past
# the second; a second the kernel drops, as it lies among the segments its
# own count says.
disk nilfs2_both_changed 300M served fault "$NILFS" "$NILFS2"' && flip "$1" 1100 && flip "$1" '$((SECOND + 100))
disk nilfs2_first_changed_disk_grown 300M served fault "$NILFS" \
    "$NILFS2"' && flip "$1" 1100 && truncate -s +1M "$1"'
disk nilfs2_second_among_segments 300M served fault "$NILFS" \
    "$NILFS2"' && flip "$1" 1100 && nilfs_set "$1" '$SECOND' 24 100000 8'
