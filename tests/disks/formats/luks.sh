# LUKS: version 1's header ends at byte 592, its key material starts at
# 4096; version 2's binary header, summed whole, is 4096 bytes long, its
# second header at the end of the first.
LUKS='cryptsetup luksDump disk.img && cryptsetup isLuks disk.img'

disk luks2 300M crypto_LUKS seed "$LUKS" 'luks luks2 "$1"'
disk luks2_first_header_changed 300M crypto_LUKS - - 'luks luks2 "$1" && flip "$1" 5000'
disk luks1 300M served - "$LUKS" 'luks luks1 "$1"'
