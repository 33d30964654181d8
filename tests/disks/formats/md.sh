# md RAID members with version-1 superblocks, crafted from md's published
# layout (mdadm --create needs the md driver, and starts the array): 1.1's
# superblock begins the disk and keeps its first 4 KiB, 1.2's lies at 4 KiB.
# mdadm reads each image and says whether its checksum is correct. Images
# alone: a loop device over one would be taken into an array by udev's md
# rules, where they run.
MD='python3 "$(dirname "$0")/craft-md.py" "$1"'
MDADM_E='mdadm -E disk.img && mdadm -E disk.img | grep -q "Checksum : [0-9a-f]* - correct$"'

disk md_1_1_raid1 300M linux_raid_member seed,image "$MDADM_E" "$MD"
# 400 members: the table of roles reaches past byte 1024.
disk md_1_1_400_members 300M linux_raid_member seed,image "$MDADM_E" "$MD level=0 raid_disks=400 max_dev=400"
# An internal bitmap 1 KiB on, as md adds one to a running array: its
# superblock is byte 1024.
disk md_1_1_bitmap_1k_on 300M linux_raid_member image "$MDADM_E" "$MD bitmap_offset=2"
# The data from sector 2 on, right after a superblock of 1 KiB.
disk md_1_1_data_from_sector_2 300M linux_raid_member image "$MDADM_E" "$MD data_offset=2"

# Nothing of md over sector 2: 1.2 keeps its first 4 KiB free; a 1.1
# superblock that does not verify, that says it lies elsewhere, is of
# another major version, or has more roles than md takes.
disk md_1_2_bitmap 300M served image "$MDADM_E" "$MD minor=2 bitmap_offset=8"
disk md_1_1_checksum_wrong 300M served fault,image "$MDADM_E" "$MD checksum=wrong"
disk md_1_1_400_members_checksum_wrong 300M served image - \
    "$MD level=0 raid_disks=400 max_dev=400 checksum=wrong"
disk md_1_1_says_it_lies_at_4k 300M served image - "$MD super_offset=8"
disk md_1_1_major_version_2 300M served image - "$MD major=2"
disk md_1_1_1921_roles 300M served image - "$MD max_dev=1921"
