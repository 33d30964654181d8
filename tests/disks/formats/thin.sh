# dm-thin pool metadata on a whole disk: the superblock fills the first
# 4 KiB block, sector 2 inside it, summed by a CRC32C. thin_check tells a
# broken sum with the sum it wanted: the bytes it sums, not its answer.
THIN_CHECK='thin_check disk.img 2>&1 | sed "s/, wanted [0-9]*$//"'

disk thin 300M thin seed "$THIN_CHECK" 'thin_pool "$1" 1'
disk thin_of_500_devices 300M thin - "$THIN_CHECK" 'thin_pool "$1" 500'

# Its sum broken; summed anew, a block number other than its own or
# another magic number (the kernel's checks): nothing verifies, and the
# kernel keeps no copy.
disk thin_superblock_changed 300M served fault "$THIN_CHECK" 'thin_pool "$1" 1 && flip "$1" 1100'
disk thin_block_number_1 300M served - - 'thin_pool "$1" 1 && thin_set "$1" 8 1 8'
disk thin_magic_changed 300M served - - 'thin_pool "$1" 1 && thin_set "$1" 32 0 8'
