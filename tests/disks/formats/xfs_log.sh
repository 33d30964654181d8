# External XFS logs: log records from block 0, each CRC32C-summed, a record
# over sector 2 once the file system has been mounted (mkfs.xfs's unmount
# record fills blocks 0 and 1, unsummed, and the kernel goes on from block
# 2). Made by mkfs.xfs, records as the kernel writes them crafted on it;
# judged by the crafting script's reading of the records and their CRCs.
XLOG_CHECK='python3 "$(dirname "$0")/craft-xfslog.py" check disk.img'
XLOG='truncate -s 300M data.img && mkfs.xfs -q -l logdev="$1" data.img && rm data.img'
RECORD=' && python3 "$(dirname "$0")/craft-xfslog.py" record "$1"'

disk xfs_log_record_at_sector_2 64M xfs_external_log seed "$XLOG_CHECK" "$XLOG$RECORD 2"
disk xfs_log_record_summed_as_i386_sums 64M xfs_external_log - "$XLOG_CHECK" "$XLOG$RECORD 2 32768 512 i386"
# A record from block 0 over sector 2 (the log has wrapped); in log
# buffers over 32 KiB, extended headers there, and a record longer than
# the head.
disk xfs_log_record_at_block_0 64M xfs_external_log - "$XLOG_CHECK" "$XLOG$RECORD 0 32768 2048"
disk xfs_log_buffer_of_64k 64M xfs_external_log seed "$XLOG_CHECK" "$XLOG$RECORD 2 65536 40960"
disk xfs_log_buffer_of_256k_at_block_0 64M xfs_external_log - "$XLOG_CHECK" "$XLOG$RECORD 0 262144 262144"

# The log as mkfs.xfs leaves it (no CRC); a summed record that ends before
# sector 2; a record over it changed since it was summed.
disk xfs_log 64M served - "$XLOG_CHECK" "$XLOG"
disk xfs_log_record_before_sector_2 64M served - "$XLOG_CHECK" "$XLOG$RECORD 0"
disk xfs_log_record_changed 64M served fault "$XLOG_CHECK" "$XLOG$RECORD"' 2 && flip "$1" 1600'
# Records over sector 2 summed anew that log recovery does not take: with
# another magic number, an unknown version, no data, a log buffer shorter
# than the record or longer than Linux's largest, a version 1 record longer
# than one header's cycle data covers.
SET=' && python3 "$(dirname "$0")/craft-xfslog.py" set "$1" 2'
disk xfs_log_record_magic_changed 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2$SET 0 0xFEEDBABF"
disk xfs_log_record_version_4 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2$SET 8 4"
disk xfs_log_record_of_no_data 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2$SET 12 0"
disk xfs_log_buffer_shorter_than_its_record 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2$SET 320 256"
disk xfs_log_buffer_of_512k 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2 524288 512"
disk xfs_log_version_1_record_over_32k 64M served - "$XLOG_CHECK" "$XLOG$RECORD 2 65536 40960$SET 8 1"
