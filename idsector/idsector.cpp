#include "idsector.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Literal macros, so the compiler checks them as formats.
#define READ_FAILED "ERR: can't read id info sector!\n"
#define WRITE_FAILED "ERR: Can't write id info sector!\n"

// Positioned transfers: a file that cannot be positioned at byte 1024 (a
// FIFO, a pipe) fails them, rather than giving or taking 512 bytes from
// wherever it stands.
int load_id_info_sector(int fd, IdInfoSector *sector)
{
    memset(sector, 0, sizeof *sector);
    errno = 0; // stays so where the file ends before the sector does
    ssize_t n = pread(fd, sector, sizeof *sector, ID_INFO_SECTOR_OFFSET);
    return n == (ssize_t)sizeof *sector ? 0 : -1;
}

void system_id_hex(const IdInfoSector *sector, char hex[SYSTEM_ID_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof sector->system_id; i++) {
        hex[2 * i] = digits[sector->system_id[i] >> 4];
        hex[2 * i + 1] = digits[sector->system_id[i] & 0xf];
    }
    hex[SYSTEM_ID_HEX_SIZE - 1] = '\0';
}

int report_unreadable_sector()
{
    printf(READ_FAILED);
    return -1;
}

int read_id_info_sector(int fd, IdInfoSector *sector)
{
    return load_id_info_sector(fd, sector) < 0 ? report_unreadable_sector() : 0;
}

int write_id_info_sector(int fd, const IdInfoSector *sector)
{
    if (pwrite(fd, sector, sizeof *sector, ID_INFO_SECTOR_OFFSET) != (ssize_t)sizeof *sector) {
        printf(WRITE_FAILED);
        return -1;
    }
    // A disk error otherwise shows only at write-back, after we reported
    // success. EINVAL means the file cannot be synchronised at all (a
    // character device): nothing is left to flush.
    if (fsync(fd) != 0 && errno != EINVAL) {
        printf(WRITE_FAILED);
        return -1;
    }
    return 0;
}
