# LUKS: version 1's header ends at byte 592, its key material starts at
# 4096 as cryptsetup lays it out now; version 2's binary header, summed
# whole, is 4096 bytes long, its second header at the end of the first.
LUKS='cryptsetup luksDump disk.img && cryptsetup isLuks disk.img'

disk luks2 300M crypto_LUKS seed "$LUKS" 'luks luks2 "$1"'
disk luks2_first_header_changed 300M crypto_LUKS - - 'luks luks2 "$1" && flip "$1" 5000'
# The second header changed: the first's checksum alone tells.
disk luks2_second_header_changed 300M crypto_LUKS - - 'luks luks2 "$1" && flip "$1" $((16384 + 5000))'
# The first header's size zeroed: its checksum fails, and its second header
# is looked for at each size a header can have.
disk luks2_first_header_size_zeroed 300M crypto_LUKS - - 'luks luks2 "$1" && put "$1" 8 "\0\0\0\0\0\0\0\0"'
# LUKS1 judged by its key too: its slot's key material must still open it.
LUKS1='cryptsetup luksDump disk.img && head -c 32 /dev/zero |
    cryptsetup luksOpen --test-passphrase --key-file - disk.img'
disk luks1 300M served - "$LUKS1" 'luks luks1 "$1"'
# Key material at sector 2, as cryptsetup 1.0 laid it out: the header names
# its extent, with the layout cryptsetup checks.
LUKS1_AT_2='luks luks1 "$1" && luks1_material_at "$1" 2'
disk luks1_key_material_at_sector_2 300M crypto_LUKS1 seed "$LUKS1" "$LUKS1_AT_2"
# Its slot disabled, the material is nothing's; a layout cryptsetup
# rejects (key slot 3's stripes, slot 1 over slot 0's material, the payload
# inside it, slot 0 said to start over the header's 1024 bytes) is no
# header of its.
disk luks1_key_material_at_sector_2_slot_disabled 300M served - 'cryptsetup luksDump disk.img' \
    "$LUKS1_AT_2"' && put_be32 "$1" 208 57005'
disk luks1_key_material_at_sector_2_stripes_changed 300M served - - \
    "$LUKS1_AT_2"' && put_be32 "$1" $((208 + 3 * 48 + 44)) 3999'
disk luks1_key_material_at_sector_2_slots_overlap 300M served - - \
    "$LUKS1_AT_2"' && put_be32 "$1" $((208 + 48 + 40)) 100'
disk luks1_key_material_at_sector_2_payload_inside 300M served - - \
    "$LUKS1_AT_2"' && put_be32 "$1" 104 300'
disk luks1_key_material_at_sector_1 300M served - - "$LUKS1_AT_2"' && put_be32 "$1" $((208 + 40)) 1'
