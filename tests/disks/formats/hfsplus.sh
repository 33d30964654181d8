# HFS+ and HFSX, crafted (Debian has no mkfs.hfsplus): the volume header at
# byte 1024, sector 2 itself, and its alternate in the volume's last-but-one
# sector; or an HFS wrapper's MDB at 1024 with the volume in its allocation
# blocks. Judged by the crafting script's reading of both headers, and by
# libblkid.
HFSPLUS_JUDGE='hfsplus check disk.img && blkid -p disk.img'
HFSPLUS='hfsplus make "$1"'
HFSPLUS_ALTERNATE='$(hfsplus alternate "$1")'

disk hfsplus 300M hfsplus seed "$HFSPLUS_JUDGE" "$HFSPLUS"
disk hfsx 300M hfsplus seed "$HFSPLUS_JUDGE" 'hfsplus make "$1" hfsx'
disk hfsplus_in_a_wrapper 64M hfsplus seed "$HFSPLUS_JUDGE" 'hfsplus make "$1" wrapper'
# Written since where the alternate does not follow: its modification date
# (where setposition writes) and clump sizes (where clearsysid does).
disk hfsplus_written_since 300M hfsplus - "$HFSPLUS_JUDGE" \
    "$HFSPLUS"' && flip "$1" 1044 && flip "$1" 1080'

# The alternate agrees no longer on a field compared (signature, creation
# date, block size, block count), the disk grew past it, or the disk is so
# short that the header is its own alternate; both copies of a version or
# block size the kernel does not take; a primary that is no header (the
# kernel reads it alone, and restores nothing from the alternate), nor
# either.
disk hfsplus_alternate_hfsx 300M served - - "$HFSPLUS"' && put "$1" '"$HFSPLUS_ALTERNATE"' HX'
disk hfsplus_alternate_created_differs 300M served - - "$HFSPLUS"' && flip "$1" $(('"$HFSPLUS_ALTERNATE"' + 19))'
disk hfsplus_alternate_block_size_differs 300M served - - \
    "$HFSPLUS"' && flip "$1" $(('"$HFSPLUS_ALTERNATE"' + 42))'
disk hfsplus_alternate_block_count_differs 300M served - - \
    "$HFSPLUS"' && flip "$1" $(('"$HFSPLUS_ALTERNATE"' + 47))'
disk hfsplus_no_alternate 300M served - - "$HFSPLUS"' && truncate -s +1M "$1"'
disk hfsplus_header_alone 2K served - - "$HFSPLUS"
disk hfsplus_version_3 300M served - - \
    "$HFSPLUS"' && put "$1" 1027 "\3" && put "$1" $(('"$HFSPLUS_ALTERNATE"' + 3)) "\3"'
disk hfsplus_block_size_not_a_power_of_two 300M served - - \
    "$HFSPLUS"' && put "$1" 1066 "\30" && put "$1" $(('"$HFSPLUS_ALTERNATE"' + 42)) "\30"'
disk hfsplus_primary_not_a_header 300M served - - "$HFSPLUS"' && flip "$1" 1024'
disk hfsplus_neither_a_header 300M served - - \
    "$HFSPLUS"' && put "$1" 1024 HZ && put "$1" '"$HFSPLUS_ALTERNATE"' HZ'

# A wrapper whose volume does not verify (its alternate differs, or both
# are of a version the kernel does not take), whose attributes the kernel
# does not take for one that holds a volume, or that names no volume
# inside, is an HFS volume still: its MDB agrees with its alternate at the
# disk's end.
# One whose allocation blocks are no multiple of 512 in both MDBs is neither.
disk hfsplus_wrapper_alternate_differs 64M hfs - - \
    'hfsplus make "$1" wrapper && flip "$1" $(('"$HFSPLUS_ALTERNATE"' + 19))'
disk hfsplus_wrapper_volume_version_3 64M hfs - - 'hfsplus make "$1" wrapper && '\
'put "$1" $((8192 + 1027)) "\3" && put "$1" $(('"$HFSPLUS_ALTERNATE"' + 3)) "\3"'
disk hfsplus_wrapper_not_locked 64M hfs - - 'hfsplus make "$1" wrapper && put "$1" 1034 "\3"'
disk hfsplus_wrapper_naming_no_volume 64M hfs - - 'hfsplus make "$1" wrapper && put "$1" 1148 "\0\0"'
disk hfsplus_wrapper_block_size_not_sectors 64M served - - \
    'hfsplus make "$1" wrapper && put "$1" 1047 "\1" && put "$1" $(($(at_end "$1" 1024) + 23)) "\1"'
