// clearsysid: set the system id in a disk's id info sector to zero.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "clearsysid" // shown when started without a name
#define SYNOPSIS "/dev/hd[a][c][e][g]"
#define USAGE "Usage: %s " SYNOPSIS "\n"
// What it does, for --help.
#define ABOUT \
    "Sets the system id in a disk's id info sector to zero, and saves nothing\n" \
    "first: idsave does."
#define OPEN_FAILED "Error: Can't open %s!\n"
#define REFUSED "Error: %s %s" // the path, and why
#define CLEARED "SYSTEM ID CLEARED!\n"

static int clear_system_id(int fd)
{
    IdInfoSector sector;

    if (read_id_info_sector(fd, &sector) < 0)
        return -1;
    memset(sector.system_id, 0, sizeof sector.system_id);
    if (write_id_info_sector(fd, &sector) < 0)
        return -1;
    printf(CLEARED);
    return 0;
}

// The device is not a whole disk's id info sector: left as it was.
static int refuse(int fd, const char *devname, const char *why, const char *name)
{
    printf(REFUSED, devname, why);
    printf(USAGE, name);
    close(fd);
    return -1;
}

int main(int argc, char **argv)
{
    const char *name = program_name(argc, argv, PROGRAM_NAME);

    if (open_standard_streams() < 0)
        return -1;
    if (standard_option(argc, argv, PROGRAM_NAME, SYNOPSIS, ABOUT))
        return finish_output(0);
    if (argc != 2) {
        printf(USAGE, name);
        return -1;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        printf(OPEN_FAILED, argv[1]);
        printf(USAGE, name);
        return -1;
    }
    const char *why;
    DiskVerdict verdict = disk_verdict(fd, LOCK_EX, argv[1], &why);
    if (verdict == DISK_REFUSED)
        return refuse(fd, argv[1], why, name);
    int rc = verdict == DISK_UNREADABLE ? report_unreadable_sector() : clear_system_id(fd);
    close(fd);
    return finish_output(rc);
}
