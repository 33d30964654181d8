# GPT: byte 1024 holds the first entries; the header at LBA 1 sums them, and
# a backup header at the disk's last sector sums the same.
SGDISK='sgdisk -v disk.img'
GPT='echo "label: gpt" | sfdisk -q "$1" && echo "start=2048, size=4096" | sfdisk -q -a "$1"'
# The disk grown by a MiB: its backup header is no longer at its end.
NO_BACKUP=' && truncate -s +1M "$1"'

disk gpt_sgdisk 300M gpt seed "$SGDISK" 'sgdisk -o "$1"'
disk gpt_8196_entries 300M gpt - "$SGDISK" 'sgdisk -o --resize-table=8196 "$1"'
disk gpt_sfdisk 300M gpt seed "$SGDISK" 'echo "label: gpt" | sfdisk -q "$1"'
disk gpt_hybrid_mbr 300M gpt - "$SGDISK" 'sgdisk -o -n 1:2048:+8M "$1" && sgdisk -h 1 "$1"'
disk gpt_with_a_partition 300M gpt - "$SGDISK" "$GPT"
# A longer header is summed as long as it says it is.
disk gpt_header_of_96_bytes 300M gpt - - "$GPT"' && gpt_set "$1" 92 1515870810 4 && gpt_set "$1" 12 96 4'
# The main header's sum broken: the backup header verifies, and sums the
# same entries.
disk gpt_backup_header_alone 300M gpt fault "$SGDISK" 'sgdisk -o -n 1:2048:+8M "$1" && flip "$1" 552'
disk gpt_stale_header 300M gpt - - "$GPT"' && flip "$1" 1100'
disk gpt_entry_past_the_head_changed 300M gpt - - "$GPT"' && flip "$1" $((1024 + 30 * 128))'
disk gpt_header_not_at_lba_1 300M gpt - - "$GPT"' && gpt_set "$1" 24 3 8'
# More entries than the kernel takes: settled by the backup, not by
# reading the disk whole.
disk gpt_array_too_long 300M gpt - - "$GPT"' && gpt_set "$1" 80 2147483647 4'

# A header whose entries no longer sum (sector 2 was rewritten since, or an
# entry the head does not hold), with no backup at the disk's end; a header
# not where it says it is; one that claims more entries than the kernel
# takes.
disk gpt_stale_header_no_backup 300M served - - "$GPT"' && flip "$1" 1100'"$NO_BACKUP"
disk gpt_entry_past_the_head_changed_no_backup 300M served - - \
    "$GPT"' && flip "$1" $((1024 + 30 * 128))'"$NO_BACKUP"
disk gpt_header_not_at_lba_1_no_backup 300M served - - "$GPT$NO_BACKUP"' && gpt_set "$1" 24 3 8'
disk gpt_array_too_long_no_backup 300M served - - "$GPT$NO_BACKUP"' && gpt_set "$1" 80 2147483647 4'
# A hybrid ISO's: no protective entry, the backup at the ISO's end rather
# than the disk's: the primary alone tells.
disk gpt_primary_alone_no_protective_entry 300M gpt - - 'sgdisk -o "$1" && put "$1" 450 "\027"'"$NO_BACKUP"
# An array longer than Linux takes (4 MiB: efi.c's KMALLOC_MAX_SIZE): its
# kernel sees no GPT, nor does the look, which reads no more than that.
disk gpt_array_of_8_mib 300M served - - 'printf "label: gpt\ntable-length: 65536\n" | sfdisk -q "$1"'
# Its entries from LBA 3 (moved there whole), sector 2 left between them
# and the header: nothing of the GPT's.
disk gpt_entries_from_lba_3_no_backup 300M served - - "$GPT"' &&
    dd if="$1" of="$1" bs=16K count=1 skip=1024 seek=1536 iflag=skip_bytes oflag=seek_bytes conv=notrunc status=none &&
    gpt_set "$1" 72 3 8'"$NO_BACKUP"
