# LUKS: version 1's header ends at byte 592, its key material starts at
# 4096; version 2's binary header, summed whole, is 4096 bytes long, its
# second header at the end of the first.
LUKS='cryptsetup luksDump disk.img && cryptsetup isLuks disk.img'

disk luks2 300M crypto_LUKS seed "$LUKS" 'luks luks2 "$1"'
disk luks2_first_header_changed 300M crypto_LUKS - - 'luks luks2 "$1" && flip "$1" 5000'
# The second header changed: the first's checksum alone tells.
disk luks2_second_header_changed 300M crypto_LUKS - - 'luks luks2 "$1" && flip "$1" $((16384 + 5000))'
# The first header's size zeroed: its checksum fails, and its second header
# is looked for at each size a header can have.
disk luks2_first_header_size_zeroed 300M crypto_LUKS - - 'luks luks2 "$1" && put "$1" 8 "\0\0\0\0\0\0\0\0"'
disk luks1 300M served - "$LUKS" 'luks luks1 "$1"'
