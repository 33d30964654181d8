#include "idsector.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "streams.h"

// Literal macros, so the compiler checks them as formats.
#define READ_FAILED "ERR: can't read id info sector!\n"
#define WRITE_FAILED "ERR: Can't write id info sector!\n"
// The failures of the tools that name the system's reason.
#define OPEN_FAILED_BECAUSE "ERR: Can't open %s: %s\n"
#define REFUSED_BECAUSE "ERR: %s %s" // the path, and why
#define READ_FAILED_BECAUSE "ERR: can't read id info sector of %s: %s\n"
#define ENDS_SHORT "it ends before byte 1536"
// A sector's fields, as idinfo shows them and scripts parse them.
#define REPORT "dev=%s\nposition=%d\nsystem_id=%s\n"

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

int open_id_info_sector(const char *devname, int flags, int operation, IdInfoSector *sector)
{
    int fd = open_without_waiting(devname, flags);
    if (fd < 0) {
        const char *why = strerror(errno);
        fflush(stdout);
        fprintf(stderr, OPEN_FAILED_BECAUSE, devname, why);
        return -1;
    }
    const char *refused;
    DiskVerdict verdict = disk_verdict(fd, operation, devname, &refused);
    if (verdict == DISK_REFUSED) {
        fflush(stdout);
        fprintf(stderr, REFUSED_BECAUSE, devname, refused);
    } else if (verdict == DISK_UNREADABLE || load_id_info_sector(fd, sector) < 0) {
        const char *why = errno ? strerror(errno) : ENDS_SHORT;
        fflush(stdout);
        fprintf(stderr, READ_FAILED_BECAUSE, devname, why);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

int read_id_info_sector(int fd, IdInfoSector *sector)
{
    return load_id_info_sector(fd, sector) < 0 ? report_unreadable_sector() : 0;
}

int store_id_info_sector(int fd, const IdInfoSector *sector)
{
    ssize_t n = pwrite(fd, sector, sizeof *sector, ID_INFO_SECTOR_OFFSET);
    if (n != (ssize_t)sizeof *sector) {
        if (n >= 0)
            errno = 0; // stored short, with no error to say why
        return -1;
    }
    // A disk error otherwise shows only at write-back, after we reported
    // success. EINVAL means the file cannot be synchronised at all (a
    // character device): nothing is left to flush.
    return fsync(fd) != 0 && errno != EINVAL ? -1 : 0;
}

int write_id_info_sector(int fd, const IdInfoSector *sector)
{
    if (store_id_info_sector(fd, sector) < 0) {
        printf(WRITE_FAILED);
        return -1;
    }
    return 0;
}

void print_id_info(const char *devname, const IdInfoSector *sector)
{
    char hex[SYSTEM_ID_HEX_SIZE];
    system_id_hex(sector, hex);
    printf(REPORT, devname, (int)load_position(sector), hex);
}
