# Shell functions for the catalogue's MAKE and JUDGE commands (sourced).

# The crafting scripts import crc.py: no bytecode left beside it.
export PYTHONDONTWRITEBYTECODE=1

# flip FILE OFFSET: inverts the byte at OFFSET.
flip() {
    b=$(od -An -tu1 -j"$2" -N1 "$1")
    printf "\\$(printf %o $((255 - b)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# flip_bit FILE OFFSET: inverts the lowest bit of the byte at OFFSET.
flip_bit() {
    b=$(od -An -tu1 -j"$2" -N1 "$1")
    printf "\\$(printf %o $((b ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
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

# sample_tree DIR [BYTES]: a small folder tree of text, a symbolic link and
# BYTES (300000) that do not compress, the same each time, for the image
# makers (mkfs.erofs, mkfs.cramfs).
sample_tree() {
    mkdir -p "$1/etc" "$1/bin" &&
        seq 1 20000 >"$1/etc/numbers" && echo appliance >"$1/etc/hostname" &&
        ln -sf hostname "$1/etc/name" &&
        python3 -c 'import random, sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(int(sys.argv[1])))' \
            "${2:-300000}" >"$1/bin/blob"
}

# on_blank_disk DISK IMAGE: IMAGE written over the start of DISK, as a
# flash boot medium holds a file system made as a file.
on_blank_disk() { dd if="$2" of="$1" bs=64K conv=notrunc status=none; }

# nilfs_superblocks FILE: each NILFS2 superblock's CRC32 (Linux's
# nilfs_valid_sb(): seeded with s_crc_seed, over s_bytes, the sum taken as
# zero), at byte 1024 and in the file's last 4 KiB; fails where the kernel
# would find neither (the second counts past the segments it describes).
nilfs_superblocks() {
    python3 - "$1" <<'PY'
import os, struct, sys, zlib
path = sys.argv[1]
size = os.path.getsize(path)
def verifies(sb):
    if len(sb) < 1024 or struct.unpack_from("<H", sb, 6)[0] != 0x3434:
        return False
    length, seed, stored = struct.unpack_from("<H", sb, 8)[0], *struct.unpack_from("<II", sb, 12)
    if length < 20 or length > 1024:
        return False
    body = sb[:16] + bytes(4) + sb[20:length]
    # zlib inverts before and after; the kernel's crc32_le does neither.
    return ~zlib.crc32(body, ~seed & 0xFFFFFFFF) & 0xFFFFFFFF == stored
with open(path, "rb") as f:
    first = f.read(2048)[1024:]
    at = ((size >> 12) - 1) << 12
    f.seek(at)
    second = f.read(1024)
log, segments, per_segment = struct.unpack_from("<IQ", second, 20) + struct.unpack_from("<I", second, 48) \
    if len(second) == 1024 else (0, 0, 0)
placed = per_segment >= 16 and log <= 6 and (at >> (log + 10)) // per_segment >= segments
found = [verifies(first), verifies(second) and placed]
print("first superblock:", "verifies" if found[0] else "fails")
print("second superblock:", "verifies" if found[1] else "fails")
sys.exit(0 if any(found) else 1)
PY
}

# nilfs_set FILE SUPERBLOCK FIELD VALUE SIZE: a little-endian field of the
# NILFS2 superblock at byte SUPERBLOCK set, and its CRC32 summed anew.
nilfs_set() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, (at, field, value, size) = sys.argv[1], map(int, sys.argv[2:])
with open(path, "r+b") as f:
    f.seek(at)
    sb = bytearray(f.read(1024))
    sb[field:field + size] = value.to_bytes(size, "little")
    length, seed = struct.unpack_from("<H", sb, 8)[0], struct.unpack_from("<I", sb, 12)[0]
    sb[16:20] = bytes(4)
    sb[16:20] = struct.pack("<I", ~zlib.crc32(bytes(sb[:length]), ~seed & 0xFFFFFFFF) & 0xFFFFFFFF)
    f.seek(at)
    f.write(sb)
PY
}

# erofs_set FILE FIELD VALUE SIZE: a little-endian field of the EROFS
# superblock at byte 1024 set, and its CRC32C over the rest of the 4 KiB
# block summed anew.
erofs_set() {
    python3 - "$@" <<'PY'
import struct, sys
path, (field, value, size) = sys.argv[1], map(int, sys.argv[2:])
def crc32c(crc, data):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = crc >> 1 ^ (0x82F63B78 if crc & 1 else 0)
    return crc
with open(path, "r+b") as f:
    f.seek(1024)
    sb = bytearray(f.read(3072))
    sb[field:field + size] = value.to_bytes(size, "little")
    sb[4:8] = bytes(4)
    sb[4:8] = struct.pack("<I", crc32c(0xFFFFFFFF, sb))
    f.seek(1024)
    f.write(sb)
PY
}

# cramfs_set FILE FIELD VALUE: a little-endian 32-bit field of the cramfs
# superblock at byte 0 set, and its CRC32 over the image, as long as its
# size says, summed anew (the CRC taken as zero).
cramfs_set() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, (field, value) = sys.argv[1], map(int, sys.argv[2:])
with open(path, "r+b") as f:
    image = bytearray(f.read(1 << 20))
    struct.pack_into("<I", image, field, value)
    struct.pack_into("<I", image, 32, 0)
    size = struct.unpack_from("<I", image, 4)[0]
    struct.pack_into("<I", image, 32, zlib.crc32(bytes(image[:size])))
    f.seek(0)
    f.write(image[:76])
PY
}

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
    PYTHONPATH="${0%/*}" python3 - "$@" <<'PY'
import sys
from crc import crc32c
path, at, value, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with open(path, "r+b") as f:
    b = bytearray(f.read(4096))
    b[at:at + size] = value.to_bytes(size, "little")
    b[0:4] = (crc32c(b[4:]) ^ 160774).to_bytes(4, "little")
    f.seek(0)
    f.write(b)
PY
}

# in_partition FILE START SECTORS COMMAND...: COMMAND run on the bytes of
# the partition at START ("$1.part", given as its last argument), and what
# it changed written back in place: as though run on the partition's own
# device, for a tool that takes no offset.
in_partition() {
    f=$1 start=$2 sectors=$3
    shift 3
    partition "$f" "$start" "$sectors" "$f.part" && "$@" "$f.part" &&
        python3 - "$f" "$f.part" "$start" <<'PY' && rm "$f.part"
import os, sys
disk, part, start = sys.argv[1], sys.argv[2], int(sys.argv[3]) * 512
size = os.path.getsize(part)


def data(fd, begin, end):
    """The extents of fd in [begin, end) that are not holes."""
    at = begin
    while at < end:
        try:
            at = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            return
        if at >= end:
            return
        hole = min(os.lseek(fd, at, os.SEEK_HOLE), end)
        yield at - begin, hole - begin
        at = hole


with open(disk, "r+b") as d, open(part, "rb") as p:
    spans = sorted(list(data(p.fileno(), 0, size)) + list(data(d.fileno(), start, start + size)))
    for begin, end in spans:
        for at in range(begin, end, 1 << 16):
            n = min(1 << 16, end - at)
            p.seek(at)
            new = p.read(n)
            d.seek(start + at)
            if d.read(n) != new:
                d.seek(start + at)
                d.write(new)
PY
}

# partition FILE START SECTORS OUT: the partition's bytes as a file of
# their own, for its system's check.
partition() {
    dd if="$1" of="$4" bs=1M skip=$(($2 * 512)) count=$(($3 * 512)) iflag=skip_bytes,count_bytes \
        conv=sparse status=none && truncate -s $(($3 * 512)) "$4"
}

# put_be32 FILE OFFSET VALUE: a big-endian 32-bit field set.
put_be32() {
    put "$1" "$2" "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 >> 24 & 255)) $(($3 >> 16 & 255)) \
        $(($3 >> 8 & 255)) $(($3 & 255)))"
}

# luks1_material_at FILE SECTOR: key slot 0's key material moved to SECTOR,
# as cryptsetup 1.0 laid it out (from sector 2), its offset in the header
# with it: the volume opens as before.
luks1_material_at() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
path, sector = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    h = f.read(592)
    key_bytes = struct.unpack_from(">I", h, 108)[0]
    at, stripes = struct.unpack_from(">II", h, 208 + 40)
    length = (key_bytes * stripes + 511) // 512 * 512
    f.seek(at * 512)
    material = f.read(length)
    f.seek(sector * 512)
    f.write(material)
    f.seek(208 + 40)
    f.write(struct.pack(">I", sector))
PY
}

# dm_cache FILE VERSION, dm_era FILE: dm-cache metadata (format VERSION, 1
# or 2) of two cache blocks mapped, one dirty, and dm-era metadata of two
# blocks written in eras 1 and 2, written by their tools from their XML.
dm_cache() {
    cat >meta.xml <<'XML' && cache_restore --metadata-version "$2" -i meta.xml -o "$1"
<superblock uuid="" block_size="128" nr_cache_blocks="64" policy="smq" hint_width="4">
  <mappings>
    <mapping cache_block="0" origin_block="5" dirty="false"/>
    <mapping cache_block="1" origin_block="9" dirty="true"/>
  </mappings>
</superblock>
XML
}
dm_era() {
    cat >meta.xml <<'XML' && era_restore -i meta.xml -o "$1"
<superblock uuid="" block_size="128" nr_blocks="64" current_era="3">
  <era_array>
    <era block="0" era="1"/>
    <era block="1" era="2"/>
  </era_array>
</superblock>
XML
}

# bsd_label FILE: a BSD disk label in the disk's first DOS partition of a
# BSD type, written by fdisk's nested BSD label editor, which sums it.
bsd_label() { printf 'b\ny\nw\nq\n' | fdisk "$1" >/dev/null; }

# labels solaris FILE START | set FILE START OFFSET VALUE SIZE | check FILE:
# a Solaris VTOC crafted in the partition at START, a label's field set and
# summed anew, and the labels' judge (craft-labels.py).
labels() { python3 "${0%/*}/craft-labels.py" "$@"; }
