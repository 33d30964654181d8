// idsave: save a disk's id info sector to a new file, the undo of
// clearsysid and setposition (idrestore puts it back).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "idsave" // shown when started without a name
#define USAGE "Usage: %s devname file\n"
// Failures name the system's reason, as idinfo's do.
#define OPEN_FAILED "ERR: Can't open %s: %s\n"
#define REFUSED "ERR: %s %s" // the path, and why
#define READ_FAILED "ERR: can't read id info sector of %s: %s\n"
#define ENDS_SHORT "it ends before byte 1536"
#define CREATE_FAILED "ERR: Can't create %s: %s\n"
#define SAVE_FAILED "ERR: Can't save to %s: %s\n"
#define READS_OTHERWISE "it reads back otherwise than it was written"
#define REPORT "dev=%s\nposition=%d\nsystem_id=%s\n"

// The sector read from the disk named, under its shared lock: 0, or -1
// with the failure said.
static int read_disk(const char *devname, IdInfoSector *sector)
{
    int fd = open(devname, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, OPEN_FAILED, devname, strerror(errno));
        return -1;
    }
    int rc = -1;
    const char *refused = partition_refusal(fd);
    if (!refused)
        refused = lock_and_look(fd, LOCK_SH, devname);
    if (refused && refused != SECTOR_UNREADABLE)
        fprintf(stderr, REFUSED, devname, refused);
    else if (refused || load_id_info_sector(fd, sector) < 0)
        fprintf(stderr, READ_FAILED, devname, errno ? strerror(errno) : ENDS_SHORT);
    else
        rc = 0;
    close(fd);
    return rc;
}

// Writes the sector to fd whole, flushes it and reads it back: NULL, or
// why not.
static const char *save(int fd, const IdInfoSector *sector)
{
    IdInfoSector check;
    const unsigned char *p = (const unsigned char *)sector;
    size_t left = sizeof *sector;
    while (left > 0) { // a short write is followed by the one that says why
        ssize_t n = write(fd, p, left);
        if (n <= 0)
            return strerror(n < 0 ? errno : EIO);
        p += n;
        left -= (size_t)n;
    }
    if (fsync(fd) != 0)
        return strerror(errno);
    ssize_t n = pread(fd, &check, sizeof check, 0);
    if (n < 0)
        return strerror(errno);
    if (n != (ssize_t)sizeof check || memcmp(&check, sector, sizeof check) != 0)
        return READS_OTHERWISE;
    return NULL;
}

int main(int argc, char **argv)
{
    IdInfoSector sector;
    char hex[SYSTEM_ID_HEX_SIZE];

    if (open_standard_streams() < 0)
        return -1;
    if (argc != 3) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    const char *devname = argv[1], *file = argv[2];
    if (read_disk(devname, &sector) < 0)
        return -1;
    // Never over an earlier save: that may be the one worth keeping.
    int fd = open(file, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        fprintf(stderr, CREATE_FAILED, file, strerror(errno));
        return -1;
    }
    const char *why = save(fd, &sector);
    close(fd);
    if (why) {
        unlink(file); // no part of a save is left to be taken for one
        fprintf(stderr, SAVE_FAILED, file, why);
        return -1;
    }
    system_id_hex(&sector, hex);
    printf(REPORT, devname, (int)load_position(&sector), hex);
    return finish_output(0);
}
