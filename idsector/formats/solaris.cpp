#include "../probe.h"

// A Solaris x86 VTOC in a DOS partition of Solaris's type, 0x82 (Linux
// swap's too) or 0xBF (Linux's block/partitions/msdos.c,
// parse_solaris_x86(): in a primary entry's partition, its sector 1,
// v_sanity 0x600DDEEE at 12 and v_version 1, or it reads no slices). On a
// partition from LBA 1 that sector is sector 2. The sector is Solaris's
// dk_label, the VTOC first, dkl_cksum its last 2 bytes: its 256 16-bit
// words XOR to 0 (GRUB's grub-core/partmap/sunpc.c, grub_sun_is_valid()).
int holds_solaris(const Head *head)
{
    enum { LABEL = 512, SIZE = 512, SANITY = 12, VERSION = 16 };
    enum : uint32_t { VTOC_SANE = 0x600DDEEE };
    if ((head->dos_type != 0x82 && head->dos_type != 0xBF) || head->sector2 != LABEL ||
        head->n < LABEL + SIZE)
        return 0;
    const unsigned char *label = head->bytes + LABEL;
    if (le32(label + SANITY) != VTOC_SANE || le32(label + VERSION) != 1)
        return 0;
    uint32_t sum = 0;
    for (size_t at = 0; at < SIZE; at += 2)
        sum ^= le16(label + at);
    return sum == 0;
}
