#include "../probe.h"

#include <string.h>

// LUKS1 (cryptsetup's lib/luks1/keymanage.c, _check_and_convert_hdr() and
// LUKS_check_keyslots()): a header of 592 bytes (1024 with its padding),
// then the key material of its eight key slots. Nothing sums it and no
// copy is kept: a header counts as cryptsetup takes it, by its magic,
// version 1, a hash named, and the layout it checks before it opens one,
// which no other bytes hold by chance: every slot with 4000 stripes, its
// material after the header's 1024 bytes, no two overlapping, all before
// the payload (unless the header is detached). It holds sector 2 where its
// header's bytes do (in a partition from LBA 1 or 2) or the key material
// of an active slot does (cryptsetup 1.0 put the first slot's at sector
// 2): rewritten, either loses the volume for good. Elsewhere sector 2 is
// padding between the header and the material (from 4096 as cryptsetup
// aligns it now).
int holds_luks1(const Head *head)
{
    enum { VERSION = 6, HASH = 72, PAYLOAD = 104, KEY_BYTES = 108,
           SLOTS = 208, SLOT_SIZE = 48, SLOT_COUNT = 8, ACTIVE = 0, MATERIAL = 40, STRIPES = 44,
           HEADER_USED = 592, HEADER = 1024, SECTOR = 512 };
    enum : uint32_t { KEY_ENABLED = 0x00AC71F3, LUKS_STRIPES = 4000,
                      KEY_BYTES_MOST = 4096 }; // LUKS_MAX_KEYSLOT_SIZE: 16 MB of stripes
    const unsigned char *h = head->bytes;
    if (head->n < HEADER_USED || memcmp(h, "LUKS\xba\xbe", 6) != 0 || be16(h + VERSION) != 1 ||
        h[HASH] == 0)
        return 0;
    uint64_t payload = be32(h + PAYLOAD), key_bytes = be32(h + KEY_BYTES);
    if (key_bytes == 0 || key_bytes > KEY_BYTES_MOST)
        return 0;
    // AF_split_sectors(): each slot's material, in sectors.
    uint64_t material = (key_bytes * LUKS_STRIPES + SECTOR - 1) / SECTOR;
    uint64_t from = head->sector2, to = head->sector2 + SECTOR2_SIZE;
    bool over = from < HEADER_USED;
    for (int i = 0; i < SLOT_COUNT; i++) {
        const unsigned char *slot = h + SLOTS + SLOT_SIZE * i;
        uint64_t at = be32(slot + MATERIAL);
        if (be32(slot + STRIPES) != LUKS_STRIPES || at * SECTOR < HEADER ||
            (payload != 0 && (payload <= at || payload - at < material)))
            return 0;
        for (int j = 0; j < SLOT_COUNT; j++) {
            uint64_t other = be32(h + SLOTS + SLOT_SIZE * j + MATERIAL);
            if (j != i && other >= at && other - at < material)
                return 0;
        }
        over |= be32(slot + ACTIVE) == KEY_ENABLED && at * SECTOR < to &&
                (at + material) * SECTOR > from;
    }
    return over;
}
