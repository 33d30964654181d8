# btrfs on a zoned disk: its superblock log begins at zone 0's start, a
# 4096-byte superblock over sector 2, summed over bytes 32..4095. Crafted
# from mkfs.btrfs's superblock (Debian's mkfs.btrfs makes a zoned file
# system on zoned devices alone); judged by btrfs's own reading of the
# superblock at 0 and its checksum.
AT_0='btrfs inspect-internal dump-super --bytenr 0 disk.img | grep -E "^(csum_type|csum|bytenr|magic)\s" >sb.txt;
    cat sb.txt && grep -q "^csum\s.*\[match\]" sb.txt'
ZONED=' && python3 "$(dirname "$0")/craft-btrfs.py" zoned "$1"'
SET=' && python3 "$(dirname "$0")/craft-btrfs.py" set "$1"'

disk btrfs_zoned 300M btrfs seed "$AT_0" 'mkfs.btrfs -q "$1"'"$ZONED"
disk btrfs_zoned_sha256 300M btrfs seed "$AT_0" 'mkfs.btrfs -q --csum sha256 "$1"'"$ZONED"
disk btrfs_zoned_xxhash 300M btrfs seed "$AT_0" 'mkfs.btrfs -q --csum xxhash "$1"'"$ZONED"
disk btrfs_zoned_blake2 300M btrfs seed "$AT_0" 'mkfs.btrfs -q --csum blake2 "$1"'"$ZONED"

# An ordinary btrfs keeps nothing below 64 KiB. A superblock at 0 changed
# since it was summed (by each checksum), of a checksum type btrfs does not
# know, or summed anew with another offset than the primary copy's, which
# Linux does not read as one.
disk btrfs 300M served - 'btrfs check disk.img' 'mkfs.btrfs -q "$1"'
disk btrfs_zoned_superblock_changed 300M served fault "$AT_0" 'mkfs.btrfs -q "$1"'"$ZONED"' && flip "$1" 1100'
disk btrfs_zoned_xxhash_changed 300M served fault "$AT_0" 'mkfs.btrfs -q --csum xxhash "$1"'"$ZONED"' && flip "$1" 1100'
disk btrfs_zoned_blake2_changed 300M served fault "$AT_0" 'mkfs.btrfs -q --csum blake2 "$1"'"$ZONED"' && flip "$1" 1100'
disk btrfs_zoned_csum_type_4 300M served - - 'mkfs.btrfs -q "$1"'"$ZONED"' && put "$1" 196 "\4"'
disk btrfs_zoned_offset_0 300M served - - 'mkfs.btrfs -q "$1"'"$ZONED$SET"' 48 0 8'
disk btrfs_zoned_sha256_changed 300M served fault "$AT_0" 'mkfs.btrfs -q --csum sha256 "$1"'"$ZONED"' && flip "$1" 1100'
disk btrfs_zoned_magic_changed 300M served - - 'mkfs.btrfs -q "$1"'"$ZONED$SET"' 64 0 1'
