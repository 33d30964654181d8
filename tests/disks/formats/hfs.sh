# HFS: the master directory block at byte 1024, sector 2 itself, and its
# alternate in the disk's last-but-one sector, which hformat writes the
# same. hfsutils keep the volume they work on in $HOME/.hcwd: the folder's.
HFS_JUDGE='export HOME=$PWD && hmount disk.img && hls -laR'
HFS='HOME=$PWD hformat -l Untitled "$1"'
HFS_ALTERNATE='$(at_end "$1" 1024)'

disk hfs 300M hfs seed "$HFS_JUDGE" "$HFS"
disk hfs_floppy 1440K hfs - "$HFS_JUDGE" "$HFS"
# The alternate is written when the volume is made or grows its B-trees:
# files and folders since leave it behind on their counts, not on what is
# compared.
disk hfs_with_files 300M hfs seed "$HFS_JUDGE" \
    "$HFS"' && echo text >f.txt && HOME=$PWD hmkdir :Folder && HOME=$PWD hcopy f.txt :Folder:'
# Written since where the alternate does not follow: its modification
# date, the end of its name and its write count (where clearsysid writes).
disk hfs_written_since 300M hfs - "$HFS_JUDGE" \
    "$HFS"' && flip "$1" 1030 && flip "$1" 1080 && flip "$1" 1094'

# The alternate agrees no longer on a field compared (its signature,
# creation date, allocation block count, size, first sector), the disk grew
# past it, or the disk is so short that the MDB is its own alternate; the
# allocation block size is no multiple of 512 (the kernel's check) in both;
# the primary is no MDB (the kernel mounts from it alone), or neither is.
disk hfs_alternate_not_an_mdb 300M served - - "$HFS"' && flip "$1" '"$HFS_ALTERNATE"
disk hfs_alternate_created_differs 300M served - - "$HFS"' && flip "$1" $(('"$HFS_ALTERNATE"' + 5))'
disk hfs_alternate_block_count_differs 300M served - - "$HFS"' && flip "$1" $(('"$HFS_ALTERNATE"' + 19))'
disk hfs_alternate_block_size_differs 300M served - - "$HFS"' && flip "$1" $(('"$HFS_ALTERNATE"' + 21))'
disk hfs_alternate_first_sector_differs 300M served - - "$HFS"' && flip "$1" $(('"$HFS_ALTERNATE"' + 29))'
disk hfs_no_alternate 300M served - - "$HFS"' && truncate -s +1M "$1"'
disk hfs_mdb_alone 300M served - - "$HFS"' && truncate -s 2K "$1"'
disk hfs_block_size_not_sectors 300M served - - \
    "$HFS"' && put "$1" 1047 "\1" && put "$1" $(('"$HFS_ALTERNATE"' + 23)) "\1"'
disk hfs_primary_not_an_mdb 300M served - - "$HFS"' && flip "$1" 1024'
disk hfs_neither_an_mdb 300M served - - "$HFS"' && flip "$1" 1024 && flip "$1" '"$HFS_ALTERNATE"
