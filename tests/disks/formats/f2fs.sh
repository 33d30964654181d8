# F2FS: two superblocks, at byte 1024 of its first two 4 KiB blocks.
FSCK_F2FS='fsck.f2fs --dry-run disk.img | sed "s/^Done: .* secs$/Done/"'
F2FS='mkfs.f2fs -q -f "$1"'

disk f2fs 300M f2fs seed "$FSCK_F2FS" "$F2FS"
disk f2fs_with_checksum 300M f2fs seed "$FSCK_F2FS" 'mkfs.f2fs -q -f -O sb_checksum "$1"'
# Its copy changed: the checksum alone tells.
disk f2fs_with_checksum_copy_changed 300M f2fs - - 'mkfs.f2fs -q -f -O sb_checksum "$1" && flip "$1" 5228'
# A checksum at an offset the kernel does not take (once a crash): the copy
# tells.
disk f2fs_checksum_offset_crafted 300M f2fs - - "$F2FS"' && put "$1" 1056 "\377\377\377\377"'
# The first's UUID changed: the second, whose UUID no longer agrees, by
# its own checksum alone.
disk f2fs_with_checksum_first_changed 300M f2fs - - 'mkfs.f2fs -q -f -O sb_checksum "$1" && flip "$1" $((1024 + 108))'
disk f2fs_copy_changed 300M served - - "$F2FS"' && flip "$1" 5228'
