# LVM: a label may be in any of the first four sectors; only one in sector
# 2 lies over it. pvcreate needs a block device.
for s in 0 1 2 3; do
    verdict=served flags=loop
    [ $s != 2 ] || verdict=LVM2_member flags=loop,seed
    disk lvm_label_sector_$s 300M $verdict $flags "lvm pvck --dump headers --labelsector $s disk.img" \
        "lvm pvcreate -q --devices \"\$2\" --labelsector $s \"\$2\""
done
