# The Amiga's rigid disk block, crafted from its published layout (Debian has
# no tool that writes one): an RDSK block in one of the first sectors, and the
# chain of PART blocks it names, each summing to 0. Judged by the sums as
# Linux reads them, and by parted, which reads the table.
AMIGA='python3 "$(dirname "$0")/craft-amiga.py" "$1"'
AMIGA_SUMS='python3 "$(dirname "$0")/craft-amiga.py" check disk.img'
PARTED='parted -s disk.img unit s print'

# As Amiga tools lay it out: the RDB in block 0, a PART in each block after
# it, the second partition's in sector 2.
disk amiga_part_at_sector_2 300M amiga seed "$AMIGA_SUMS && $PARTED" "$AMIGA rdsk@0 part@1:next=2 part@2"
# The RDB itself in sector 2, as the kernel finds it in any of the first.
disk amiga_rdsk_at_sector_2 300M amiga seed "$AMIGA_SUMS && $PARTED" "$AMIGA rdsk@2:list=3 part@3"
# Blocks of 1 KiB: the first PART, block 1, is sector 2 (parted reads
# blocks of 512 bytes alone).
disk amiga_1k_blocks 300M amiga - "$AMIGA_SUMS" "$AMIGA rdsk@0:list=1:bytes=1024 part@2"
# A word of the RDSK's reserved area changed after it was summed, which
# the kernel forgives (Windows was known to write it).
disk amiga_rdsk_trashed_word 300M amiga - - "$AMIGA"' rdsk@2:list=3 part@3 && put "$1" $((1024 + 0xdc)) "\1\2\3\4"'

# Nothing of the RDB's over sector 2: one partition; a PART there that the
# chain does not name (a partition deleted since); a second RDSK there,
# which the first found hides.
disk amiga_one_partition 300M served - "$AMIGA_SUMS && $PARTED" "$AMIGA rdsk@0 part@1"
disk amiga_part_off_the_chain 300M served - "$AMIGA_SUMS && $PARTED" "$AMIGA rdsk@0 part@1 part@2"
disk amiga_second_rdsk_at_sector_2 300M served - "$AMIGA_SUMS && $PARTED" "$AMIGA rdsk@0 part@1 rdsk@2"
# A PART block with no RDB to name it, and an RDB whose list names a block
# that is no PART: the kernel reads neither as a partition.
disk amiga_part_without_rdsk 300M served - - "$AMIGA part@2"
disk amiga_list_names_an_rdsk 300M served fault "$AMIGA_SUMS" "$AMIGA rdsk@0:list=2 rdsk@2"
# Blocks there whose sums are wrong.
disk amiga_rdsk_at_sector_2_checksum_wrong 300M served fault "$AMIGA_SUMS" \
    "$AMIGA"' rdsk@2:list=3 part@3 && flip "$1" $((1024 + 160))'
disk amiga_part_at_sector_2_checksum_wrong 300M served fault "$AMIGA_SUMS" \
    "$AMIGA"' rdsk@0 part@1:next=2 part@2 && flip "$1" $((1024 + 40))'
# Appliance disks with the text RDSK where the id info sector begins: its
# sum wrong, or a sum of no longs at all, which checks nothing.
disk appliance_disk_rdsk_text 300M served - 'sfdisk -d disk.img && blkid -p disk.img' \
    'echo "start=2048, type=83" | sfdisk -q "$1" && put "$1" 1024 "RDSK"'
disk appliance_disk_rdsk_summing_nothing 300M served - 'sfdisk -d disk.img && blkid -p disk.img' \
    'echo "start=2048, type=83" | sfdisk -q "$1" && put "$1" 1024 "RDSK\0\0\0\0"'
