# zonefs: its superblock is the first 4 KiB, crafted from its published
# layout (Debian has no mkzonefs), judged by its CRC32 computed apart.
ZONEFS='python3 "$(dirname "$0")/craft-zonefs.py"'

disk zonefs 300M zonefs seed "$ZONEFS check disk.img && blkid -p disk.img" "$ZONEFS"' "$1"'
disk zonefs_checksum_wrong 300M served fault "$ZONEFS check disk.img" "$ZONEFS"' "$1" && flip "$1" 8'
