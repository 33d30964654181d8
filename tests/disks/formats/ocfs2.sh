# OCFS2: with 512-byte blocks its superblock is block 2, byte 1024; backups
# at 1 GiB, 4 GiB, ... where the disk reaches. Large clusters and a small
# journal keep fsck.ocfs2 quick.
FSCK_OCFS2='fsck.ocfs2 -fn disk.img'
# The superblock restored from the backup at 1 GiB (fsck.ocfs2 -r 1) on a
# copy, which then checks clean.
FROM_BACKUP='cp --sparse=always disk.img restored.img && fsck.ocfs2 -fy -r 1 restored.img >/dev/null 2>&1 &&
    fsck.ocfs2 -fn restored.img'
OCFS2='mkfs.ocfs2 -q -b 512 -C 64K -J size=4M -N 1 -M local'
ECC=' --fs-features=metaecc'
UUID=$((1024 + 0xC0 + 0x90))
BACKUP_UUID=$(((1 << 30) + 0xC0 + 0x90))

disk ocfs2_metaecc 1100M ocfs2 seed "$FSCK_OCFS2" "$OCFS2$ECC"' "$1"'
# Its CRC32 alone, with no backup on a disk under 1 GiB; a bit changed,
# which the hamming code of its check puts right.
disk ocfs2_metaecc_no_backup 300M ocfs2 - "$FSCK_OCFS2" "$OCFS2$ECC"' "$1"'
disk ocfs2_metaecc_bit_changed 300M ocfs2 - "$FSCK_OCFS2" "$OCFS2$ECC"' "$1" && flip_bit "$1" 1044'
# Without metaecc: the backup at 1 GiB agrees, also where the superblock
# was written since.
disk ocfs2 1100M ocfs2 seed "$FSCK_OCFS2" "$OCFS2"' "$1"'
disk ocfs2_superblock_changed 1100M ocfs2 - "$FROM_BACKUP" "$OCFS2"' "$1" && flip "$1" 1100'
# The superblock's check broken, its UUID too: the backup verifies by its
# own check.
disk ocfs2_metaecc_superblock_broken 1100M ocfs2 - "$FROM_BACKUP" "$OCFS2$ECC"' "$1" && flip "$1" '$UUID

# Nothing verifies: no metaecc and no backup; a backup of another file
# system; a broken check with no backup.
disk ocfs2_no_backup 300M served - "$FSCK_OCFS2" "$OCFS2"' "$1"' \
    'without metaecc its superblock sums nothing, and under 1 GiB it keeps no backup'
disk ocfs2_backup_of_another 1100M served - - "$OCFS2"' "$1" && flip "$1" '$BACKUP_UUID
disk ocfs2_metaecc_broken_no_backup 300M served fault "$FSCK_OCFS2" "$OCFS2$ECC"' "$1" && flip "$1" 1100'
# Blocks of 1 KiB and more: the superblock lies past sector 2, which holds
# the filler mkfs.ocfs2 writes before it.
disk ocfs2_1k_blocks 300M served - "$FSCK_OCFS2" 'mkfs.ocfs2 -q -b 1024 -C 64K -J size=4M -N 1 -M local "$1"'
disk ocfs2_4k_blocks 300M served - "$FSCK_OCFS2" 'mkfs.ocfs2 -q -C 64K -J size=4M -N 1 -M local "$1"'
