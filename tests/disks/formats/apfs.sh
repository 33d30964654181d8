# APFS: the container superblock fills block 0, sector 2 inside it, summed
# by its object header's Fletcher-64.
APFSCK='apfsck disk.img'

disk apfs 300M apfs seed "$APFSCK" 'mkapfs "$1"'
disk apfs_case_sensitive 300M apfs - "$APFSCK" 'mkapfs -s -L Data "$1"'
# Blocks of 8 KiB (mkapfs makes 4 KiB alone): the sum reaches past the head.
disk apfs_8k_blocks 300M apfs - - 'mkapfs "$1" && apfs_set "$1" 36 8192 4'

# Block 0 changed: apfsck finds it corrupt, and restores nothing from the
# checkpoint area.
disk apfs_block_0_changed 300M served fault "$APFSCK" 'mkapfs "$1" && flip "$1" 1100'
# Summed anew, but not an NX superblock: its magic changed, or a block
# size below APFS's least.
disk apfs_magic_changed 300M served - - 'mkapfs "$1" && apfs_set "$1" 32 0 4'
disk apfs_2k_blocks 300M served - - 'mkapfs "$1" && apfs_set "$1" 36 2048 4'
