# The appliance's own disks: an MBR, the id info sector in the gap after it.
BLKID='blkid -p disk.img'

disk appliance_disk 300M served seed 'sfdisk -d disk.img && blkid -p disk.img' \
    'echo "start=2048, type=83" | sfdisk -q "$1"'
# ext's magic number where the system id begins, the rest anything.
disk appliance_disk_ext_magic 300M served - - \
    'echo "start=2048, type=83" | sfdisk -q "$1" && put "$1" 1080 "\123\357"'
# Byte 1044 lies in the swap header's UUID, which keeps no copy of itself.
disk swap 300M served - "$BLKID" 'mkswap "$1"' 'the swap header keeps no copy of itself and sums nothing'
