# XFS: at 512-byte sectors byte 1024 is allocation group 0's AGI; at 4 KiB
# and more, inside the superblock's sector.
XFS='xfs_db -r -c "sb 0" -c print disk.img && xfs_repair -n -f disk.img'

disk xfs_v4_512_byte_sectors 300M xfs seed "$XFS" 'mkfs.xfs -q -m crc=0 "$1"'
disk xfs_v4_4k_sectors 300M xfs - "$XFS" 'mkfs.xfs -q -m crc=0 -s size=4096 "$1"'
disk xfs_512_byte_sectors 300M xfs seed "$XFS" 'mkfs.xfs -q "$1"'
disk xfs_4k_sectors 300M xfs seed "$XFS" 'mkfs.xfs -q -s size=4096 "$1"'
# The superblock's sector, summed whole, is longer than the head.
disk xfs_8k_sectors 300M xfs - "$XFS" 'mkfs.xfs -q -b size=8192 -s size=8192 "$1"'
# Newer mkfs.xfs wants a larger log for 64 KiB blocks than 300 MiB holds.
disk xfs_32k_sectors 1G xfs - "$XFS" 'mkfs.xfs -q -b size=65536 -s size=32768 "$1"'
# One allocation group, no copy: version 5's checksum alone tells.
disk xfs_one_ag 300M xfs - 'xfs_repair -n -f -o force_geometry disk.img' \
    'mkfs.xfs -q --unsupported -d agcount=1 "$1"'
# mkfs.xfs makes one allocation group only when told it is unsupported;
# xfs_repair then checks nothing without force_geometry.
disk xfs_v4_one_ag 300M served - 'xfs_repair -n -f -o force_geometry disk.img' \
    'mkfs.xfs -q --unsupported -m crc=0 -d agcount=1 "$1"' \
    'a single allocation group keeps no copy of its headers, and XFS v4 sums none'
disk xfs_v4_copy_changed 300M served - - \
    'mkfs.xfs -q -m crc=0 "$1" && flip "$1" $(( $(be32 "$1" 4) * $(be32 "$1" 84) + 32 ))'
