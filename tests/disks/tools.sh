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
