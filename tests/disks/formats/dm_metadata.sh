# dm-cache, dm-era and dm-clone metadata on a whole disk: the superblock
# fills the first 4 KiB block, sector 2 inside it, summed by a CRC32C.
# cache_check and era_check judge what their restore tools write; Debian
# has no tool for dm-clone, whose superblock is crafted and judged by the
# crafting script's own sum.
CACHE_CHECK='cache_check disk.img'
ERA_CHECK='era_check disk.img'
DM='python3 "$(dirname "$0")/craft-dm.py"'
CLONE_CHECK='python3 "$(dirname "$0")/craft-dm.py" check disk.img clone'

disk cache 300M cache seed "$CACHE_CHECK" 'dm_cache "$1" 1'
disk cache_metadata_version_2 300M cache - "$CACHE_CHECK" 'dm_cache "$1" 2'
disk era 300M era seed "$ERA_CHECK" 'dm_era "$1"'
disk clone 300M clone seed "$CLONE_CHECK" "$DM"' clone "$1"'
# A version no kernel opens yet is still the target's own block, summed.
disk cache_metadata_version_3 300M cache - - 'dm_cache "$1" 2 && '"$DM"' set "$1" cache 40 3 4'

# A superblock changed since it was summed, one summed anew at another
# block number or with another target's magic number (the kernel's checks):
# nothing verifies.
disk cache_superblock_changed 300M served fault "$CACHE_CHECK" 'dm_cache "$1" 1 && flip "$1" 1100'
disk era_superblock_changed 300M served fault "$ERA_CHECK" 'dm_era "$1" && flip "$1" 1100'
disk clone_superblock_changed 300M served fault "$CLONE_CHECK" "$DM"' clone "$1" && flip "$1" 1100'
disk cache_block_number_1 300M served - - 'dm_cache "$1" 1 && '"$DM"' set "$1" cache 8 1 8'
disk era_with_clone_magic 300M served - - 'dm_era "$1" && '"$DM"' set "$1" era 32 2331148132 8'
