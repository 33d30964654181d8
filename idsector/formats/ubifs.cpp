#include "../probe.h"

// UBIFS (Linux's fs/ubifs/io.c, ubifs_check_node()): its superblock node
// begins its first logical erase block, which an image written to a disk
// whole puts at byte 0. The node is 4 KiB long, no more or less (super.c
// holds a superblock node to exactly that), sector 2 within it, and
// verifies by its common header's CRC32 (seeded with ~0, not inverted) over
// the node from byte 8.
int holds_ubifs(const Head *head)
{
    enum { CRC = 4, LEN = 16, NODE_TYPE = 20, SB_NODE = 6, SB_NODE_SIZE = 4096, SUMMED = 8 };
    enum : uint32_t { MAGIC = 0x06101831 };
    const unsigned char *node = head->bytes;
    if (head->n < SB_NODE_SIZE || head->sector2 >= SB_NODE_SIZE || le32(node) != MAGIC ||
        node[NODE_TYPE] != SB_NODE || le32(node + LEN) != SB_NODE_SIZE)
        return 0;
    return crc_update(~0u, node + SUMMED, SB_NODE_SIZE - SUMMED, CRC32) == le32(node + CRC);
}
