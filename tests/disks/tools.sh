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
