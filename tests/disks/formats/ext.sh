# ext2, ext3, ext4 and their external journals: the superblock at byte
# 1024, at every block size.
E2FSCK='e2fsck -fn disk.img'
# e2fsck opens no external journal; dumpe2fs checks the superblock's
# checksum and reads the journal's own superblock.
DUMPE2FS='dumpe2fs -h disk.img'

# Their own checksums, or the group descriptors' (seeded with the UUID).
disk ext4_1k_blocks 300M ext4 seed "$E2FSCK" 'mkfs.ext4 -q -b 1024 "$1"'
disk ext4_2k_blocks 300M ext4 - "$E2FSCK" 'mkfs.ext4 -q -b 2048 "$1"'
disk ext4_4k_blocks 300M ext4 seed "$E2FSCK" 'mkfs.ext4 -q -b 4096 "$1"'
disk ext4_64k_blocks 300M ext4 - "$E2FSCK" 'mkfs.ext4 -q -F -b 65536 "$1"'
disk ext4_bigalloc 300M ext4 - "$E2FSCK" 'mkfs.ext4 -q -O bigalloc "$1"'
disk ext4_meta_bg 300M ext4 - "$E2FSCK" 'mkfs.ext4 -q -O meta_bg,^resize_inode "$1"'
disk ext4_sparse_super2_no_backup 300M ext4 - "$E2FSCK" \
    'mkfs.ext4 -q -O sparse_super2 -E num_backup_sb=0 "$1"'
# The smallest head in which ext4's superblock verifies: the disk ends with it.
disk ext4_head_alone 300M ext4 - - 'mkfs.ext4 -q "$1" && truncate -s 2048 "$1"'
disk ext4_one_group_uninit_bg 300M ext4 seed "$E2FSCK" \
    'mkfs.ext4 -q -b 1024 -O ^metadata_csum,uninit_bg "$1" 8000'
# By CRC32C where the superblock's own checksum is stale (its label changed).
disk ext4_one_group_stale_checksum 300M ext4 - - \
    'mkfs.ext4 -q -b 1024 "$1" 8000 && flip "$1" $((1024 + 0x78))'
disk ext4_stale_checksum 300M ext4 - - 'mkfs.ext4 -q "$1" && flip "$1" $((1024 + 0x78))'

# bigalloc with 1 KiB blocks: its first data block is 0, block 0 the boot
# loader's, group 0's descriptors at block 2.
disk ext4_bigalloc_1k_blocks_one_group 300M ext4 - "$E2FSCK" \
    'mkfs.ext4 -q -F -b 1024 -O bigalloc,^metadata_csum,uninit_bg,^has_journal "$1" 8192'
# A journal's own superblock carries the file system's UUID (the journal
# inode's first block: a block map on ext3, an extent on ext4).
disk ext3_one_group 300M ext3 seed "$E2FSCK" 'mkfs.ext3 -q -b 1024 "$1" 8000'
disk ext3_one_group_4k_blocks 300M ext3 - "$E2FSCK" 'mkfs.ext3 -q -b 4096 "$1" 30000'
disk ext4_one_group_without_checksums 300M ext4 - "$E2FSCK" \
    'mkfs.ext4 -q -b 1024 -O ^metadata_csum,^uninit_bg "$1" 8000'

# The copy e2fsck falls back to: the backup superblock in group 1, or the
# groups sparse_super2 names.
disk ext4_without_metadata_csum 300M ext4 seed "$E2FSCK" 'mkfs.ext4 -q -O ^metadata_csum "$1"'
disk ext4_sparse_super2_one_backup 300M ext4 - "$E2FSCK" \
    'mkfs.ext4 -q -O ^metadata_csum,sparse_super2 -E num_backup_sb=1 "$1"'
disk ext4_sparse_super2_two_backups 300M ext4 - "$E2FSCK" \
    'mkfs.ext4 -q -O ^metadata_csum,sparse_super2 -E num_backup_sb=2 "$1"'
disk ext2_1k_blocks 300M ext2 seed "$E2FSCK" 'mkfs.ext2 -q -b 1024 "$1"'
disk ext2_4k_blocks 300M ext2 - "$E2FSCK" 'mkfs.ext2 -q -b 4096 "$1"'
disk ext2_no_sparse_super 300M ext2 - "$E2FSCK" 'mkfs.ext2 -q -O ^sparse_super,^resize_inode "$1"'
disk ext3 300M ext3 seed "$E2FSCK" 'mkfs.ext3 -q "$1"'
# Older mke2fs wrote group 0 into every copy; e2fsck takes them.
disk ext2_copy_says_group_0 300M ext2 - "$E2FSCK" \
    'mkfs.ext2 -q -b 1024 "$1" && put "$1" $((8193 * 1024 + 0x5A)) "\0\0"'

# External journals: the journal's own superblock, a block on, carries the
# file system's UUID.
disk journal_device_1k 300M jbd seed "$DUMPE2FS" 'mkfs.ext4 -q -b 1024 -O journal_dev "$1"'
disk journal_device_4k 300M jbd seed "$DUMPE2FS" 'mkfs.ext4 -q -b 4096 -O journal_dev "$1"'
disk journal_device_1k_no_csum 300M jbd - "$DUMPE2FS" \
    'mkfs.ext4 -q -b 1024 -O journal_dev,^metadata_csum "$1"'
disk journal_device_4k_no_csum 300M jbd - "$DUMPE2FS" \
    'mkfs.ext4 -q -b 4096 -O journal_dev,^metadata_csum "$1"'
disk ext3_journal_device_1k_blocks 300M jbd - - 'mke2fs -q -O journal_dev -b 1024 "$1"'

# Nothing verifies: a single block group keeps no copy of its superblock,
# and ext2 sums nothing; a copy that no longer agrees.
disk ext2_one_group 300M served - "$E2FSCK" 'mkfs.ext2 -q -b 1024 "$1" 8000' \
    'a single block group keeps no copy of its superblock, and ext2 sums nothing'
disk ext2_copy_changed 300M served - - 'mkfs.ext2 -q -b 1024 "$1" && flip "$1" $((8193 * 1024 + 0x68))'
# The journal's UUID no longer the file system's (changed by hand).
disk ext3_one_group_journal_uuid_changed 300M served - "$E2FSCK" \
    'mkfs.ext3 -q -b 1024 "$1" 8000 && flip "$1" $(($(debugfs -R "bmap <8> 0" "$1") * 1024 + 0x30))' \
    'a single block group keeps no copy of its superblock, and ext3 sums nothing'
