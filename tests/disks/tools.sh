# Shell functions for the catalogue's MAKE and JUDGE commands (sourced).

# flip FILE OFFSET: inverts the byte at OFFSET.
flip() {
    b=$(od -An -tu1 -j"$2" -N1 "$1")
    printf "\\$(printf %o $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# le16 FILE OFFSET, be32 FILE OFFSET: a field's value, for an offset that
# depends on the layout a tool chose.
le16() { echo $(($(od -An -tu1 -j$(($2 + 1)) -N1 "$1") * 256 + $(od -An -tu1 -j"$2" -N1 "$1"))); }
be32() { echo $((0x$(od -An -tx1 -j"$2" -N4 "$1" | tr -d ' '))); }

# put FILE OFFSET OCTAL_ESCAPES: writes those bytes at OFFSET.
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# luks TYPE FILE: a LUKS volume of TYPE (luks1, luks2), quickly: its key
# beside it, the cheapest key derivation (still a real header).
luks() {
    head -c 32 /dev/zero >"$2.key" &&
        cryptsetup luksFormat -q --disable-locks --type "$1" --key-file "$2.key" \
            --pbkdf pbkdf2 --pbkdf-force-iterations 1000 "$2"
}

# lvm COMMAND ...: lvm with a configuration of its own in the folder, which
# writes no lock or hints under /run, and keeps to the devices named.
lvm() {
    mkdir -p .lvm && echo 'devices { hints = "none" }' >.lvm/lvm.conf &&
        LVM_SYSTEM_DIR="$PWD/.lvm" LVM_SUPPRESS_FD_WARNINGS=1 "$@" --nolocking
}

# gpt_set FILE OFFSET VALUE SIZE: a little-endian field of the GPT header
# at LBA 1 set, and the header's CRC32 summed anew.
gpt_set() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, at, value, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "r+b") as f:
    f.seek(512)
    h = bytearray(f.read(512))
    h[at:at + size] = value.to_bytes(size, "little")
    length = struct.unpack_from("<I", h, 12)[0]
    h[16:20] = bytes(4)
    h[16:20] = struct.pack("<I", zlib.crc32(bytes(h[:length])))
    f.seek(512)
    f.write(h)
PY
}

# mbr_partition FILE START SECTORS TYPE: a DOS partition table of one
# partition.
mbr_partition() { echo "start=$2, size=$3, type=$4" | sfdisk -q "$1"; }

# at_end FILE BACK: the offset BACK bytes before FILE's end.
at_end() { echo $(($(stat -c %s "$1") - $2)); }

# hfsplus make FILE [hfsx] [wrapper] | alternate FILE | check FILE: an HFS+
# volume crafted from the published layout, where its alternate header
# lies, and its judge (craft-hfsplus.py).
hfsplus() { python3 "${0%/*}/craft-hfsplus.py" "$@"; }

# apfs_set FILE OFFSET VALUE SIZE: a little-endian field of the APFS
# container superblock in block 0 set, and its Fletcher-64 summed anew over
# the block size it then gives.
apfs_set() {
    python3 - "$@" <<'PY'
import struct, sys
path, at, value, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "r+b") as f:
    b = bytearray(f.read(4096))
    b[at:at + size] = value.to_bytes(size, "little")
    block = struct.unpack_from("<I", b, 36)[0]
    f.seek(0)
    b += f.read(block)[4096:]
    sum1 = sum2 = 0
    for (word,) in struct.iter_unpack("<I", bytes(b[8:block])):
        sum1 = (sum1 + word) % 0xFFFFFFFF
        sum2 = (sum2 + sum1) % 0xFFFFFFFF
    low = 0xFFFFFFFF - (sum1 + sum2) % 0xFFFFFFFF
    high = 0xFFFFFFFF - (sum1 + low) % 0xFFFFFFFF
    struct.pack_into("<II", b, 0, low, high)
    f.seek(0)
    f.write(b[:4096])
PY
}

# thin_pool FILE DEVICES: dm-thin pool metadata of DEVICES thin devices,
# each mapping two data blocks, written by thin_restore from its XML.
thin_pool() {
    {
        echo '<superblock uuid="" time="1" transaction="1" flags="0" version="2"' \
            'data_block_size="128" nr_data_blocks="65536">'
        i=1
        while [ "$i" -le "$2" ]; do
            echo "<device dev_id=\"$i\" mapped_blocks=\"2\" transaction=\"0\"" \
                "creation_time=\"0\" snap_time=\"1\"><range_mapping origin_begin=\"0\"" \
                "data_begin=\"$((2 * i - 2))\" length=\"2\" time=\"1\"/></device>"
            i=$((i + 1))
        done
        echo '</superblock>'
    } >meta.xml && thin_restore -i meta.xml -o "$1"
}

# thin_set FILE OFFSET VALUE SIZE: a little-endian field of the thin
# superblock at block 0 set, and its CRC32C summed anew.
thin_set() {
    python3 - "$@" <<'PY'
import sys
path, at, value, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "r+b") as f:
    b = bytearray(f.read(4096))
    b[at:at + size] = value.to_bytes(size, "little")
    crc = 0xFFFFFFFF
    for byte in b[4:]:
        crc ^= byte
        for _ in range(8):
            crc = crc >> 1 ^ (0x82F63B78 if crc & 1 else 0)
    b[0:4] = (crc ^ 160774).to_bytes(4, "little")
    f.seek(0)
    f.write(b)
PY
}
