// idinfo: show the position and system id in the id info sector of each
// disk named, without changing anything.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "idinfo" // shown when started without a name
#define USAGE "Usage: %s devname...\n"
// Failures name the system's reason: idinfo is for finding out.
#define OPEN_FAILED "ERR: Can't open %s: %s\n"
#define REFUSED "ERR: %s %s" // the path, and why
#define READ_FAILED "ERR: can't read id info sector of %s: %s\n"
#define ENDS_SHORT "it ends before byte 1536"
#define REPORT "dev=%s\nposition=%d\nsystem_id=%s\n"

// Prints the three lines of one disk, or its one failure on standard error.
// The lines of the disks before are flushed ahead of a failure line (stderr
// is unbuffered), so that both streams in one file keep the disks' order.
static int show_id_info(const char *devname)
{
    IdInfoSector sector;
    char hex[SYSTEM_ID_HEX_SIZE];

    int fd = open(devname, O_RDONLY);
    if (fd < 0) {
        fflush(stdout);
        fprintf(stderr, OPEN_FAILED, devname, strerror(errno));
        return -1;
    }
    int rc = -1;
    // Shared: never between a disk tool's read and its write.
    const char *refused = partition_refusal(fd);
    if (!refused)
        refused = lock_and_look(fd, LOCK_SH, devname);
    if (refused && refused != SECTOR_UNREADABLE) {
        fflush(stdout);
        fprintf(stderr, REFUSED, devname, refused);
    } else if (refused || load_id_info_sector(fd, &sector) < 0) {
        const char *why = errno ? strerror(errno) : ENDS_SHORT;
        fflush(stdout);
        fprintf(stderr, READ_FAILED, devname, why);
    } else {
        system_id_hex(&sector, hex);
        printf(REPORT, devname, (int)load_position(&sector), hex);
        rc = 0;
    }
    close(fd);
    return rc;
}

int main(int argc, char **argv)
{
    if (open_standard_streams() < 0)
        return -1;
    if (argc < 2) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    int rc = 0;
    for (int i = 1; i < argc; i++)
        if (show_id_info(argv[i]) < 0)
            rc = -1;
    return finish_output(rc);
}
