#include "idsector.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Literal macros, so the compiler checks them as formats.
#define READ_FAILED "ERR: can't read id info sector!\n"
#define WRITE_FAILED "ERR: Can't write id info sector!\n"

int read_id_info_sector(int fd, IdInfoSector *sector)
{
    memset(sector, 0, sizeof *sector);
    lseek(fd, ID_INFO_SECTOR_OFFSET, SEEK_SET);
    if (read(fd, sector, sizeof *sector) != (ssize_t)sizeof *sector) {
        printf(READ_FAILED);
        return -1;
    }
    return 0;
}

int write_id_info_sector(int fd, const IdInfoSector *sector)
{
    lseek(fd, ID_INFO_SECTOR_OFFSET, SEEK_SET);
    if (write(fd, sector, sizeof *sector) != (ssize_t)sizeof *sector) {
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
