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
#define CREATE_FAILED "ERR: Can't create %s: %s\n"
#define SAVE_FAILED "ERR: Can't save to %s: %s\n"
#define READS_OTHERWISE "it reads back otherwise than it was written"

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

    if (open_standard_streams() < 0)
        return -1;
    if (argc != 3) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    const char *devname = argv[1], *file = argv[2];
    int disk = open_id_info_sector(devname, O_RDONLY, LOCK_SH, &sector);
    if (disk < 0)
        return -1;
    close(disk);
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
    print_id_info(devname, &sector);
    return finish_output(0);
}
