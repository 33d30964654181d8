# UBI images that begin the disk, as ubinize writes them for flash of small
# pages: eraseblock 0's erase counter header at 0, its volume ID header and
# data where the flash's minimal I/O unit puts them, the layout volume (the
# volume table) in eraseblocks 0 and 1. Judged by the headers' and the
# records' CRC32s computed apart, in both eraseblocks.
UBI_CHECK='python3 "$(dirname "$0")/check-ubi.py" disk.img 16384'
# ubinize's image of one volume ($io: the flash's minimal I/O unit and
# sub-page options) written over the disk's start.
UBINIZE='printf "[data]\nmode=ubi\nvol_id=0\nvol_type=dynamic\nvol_name=data\nvol_size=64KiB\n" >ubi.ini &&
    ubinize -o ubi.img -p 16KiB $io ubi.ini && dd if=ubi.img of="$1" conv=notrunc status=none && rm ubi.img ubi.ini'

# NOR (one byte): the volume ID header at 64, the table from 128, its
# records 5 to 8 over sector 2; NAND of 512-byte pages: the header at 512,
# the table from 1024; pages of 1 KiB: the header itself at 1024.
disk ubi_nor 16M ubi seed "$UBI_CHECK" 'io="-m 1"; '"$UBINIZE"
disk ubi_512_byte_pages 16M ubi seed "$UBI_CHECK" 'io="-m 512"; '"$UBINIZE"
disk ubi_1k_pages 16M ubi - "$UBI_CHECK" 'io="-m 1024"; '"$UBINIZE"

# A record over sector 2 changed since it was summed: the table's copy in
# eraseblock 1, from which UBI restores it, still verifies; at eraseblocks
# of 128 KiB too.
disk ubi_nor_record_changed 16M ubi - - 'io="-m 1"; '"$UBINIZE"' && flip "$1" 1100'
disk ubi_128k_eraseblocks_record_changed 16M ubi - - \
    'io="-m 512"; '"$(echo "$UBINIZE" | sed 's/-p 16KiB/-p 128KiB/')"' && flip "$1" 1100'

# Pages of 2 KiB in sub-pages of 512 bytes: the header at 512, the data at
# 2048, nothing over sector 2. The record changed in both copies.
disk ubi_2k_pages 16M served - "$UBI_CHECK" 'io="-m 2048 -s 512"; '"$UBINIZE"
disk ubi_nor_record_changed_in_both 16M served fault "$UBI_CHECK" \
    'io="-m 1"; '"$UBINIZE"' && flip "$1" 1100 && flip "$1" $((16384 + 1100))'
# Eraseblock 0's erase counter header or volume ID header changed: UBI
# takes nothing from that eraseblock.
disk ubi_nor_ec_header_changed 16M served - - 'io="-m 1"; '"$UBINIZE"' && flip "$1" 9'
disk ubi_nor_vid_header_changed 16M served - - 'io="-m 1"; '"$UBINIZE"' && flip "$1" 85'
