// setposition: program a disk's position number, 1 to 4, into its id info
// sector.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "setposition" // shown when started without a name
#define SYNOPSIS "devname pos_no"
#define USAGE "Usage: %s " SYNOPSIS "\n"
// What it does, for --help.
#define ABOUT "Programs a disk's position number, 1 to 4, into its id info sector."
#define DEVICE_LINE "dev=%s\n"
#define OPEN_FAILED "ERR: Can't open %s!\n"
#define REFUSED "ERR: %s %s" // the path, and why
#define OUT_OF_RANGE "ERR: Please input pos_no between 1~4\n"
#define POSITION_LINE "position=%d\n"
#define RESULT_LINE "The programmed POSITION=%d\n"

enum { POSITION_MIN = 1, POSITION_MAX = 4 };

static int program_position(int fd, int32_t position)
{
    IdInfoSector sector;

    if (read_id_info_sector(fd, &sector) < 0)
        return -1;
    store_position(&sector, position);
    printf(POSITION_LINE, position);
    if (write_id_info_sector(fd, &sector) < 0)
        return -1;
    printf(RESULT_LINE, load_position(&sector));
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
    if (argc != 3) {
        printf(USAGE, name);
        return -1;
    }
    const char *devname = argv[1];
    printf(DEVICE_LINE, devname);
    int fd = open(devname, O_RDWR);
    if (fd < 0) {
        printf(OPEN_FAILED, devname);
        printf(USAGE, name);
        return -1;
    }
    const char *why;
    if (whole_disk_verdict(fd, &why) == DISK_REFUSED)
        return refuse(fd, devname, why, name);
    // Range-check the full value before narrowing, so nothing wraps into
    // 1..4. On a range failure the descriptor is left to the exit.
    long value = strtol(argv[2], NULL, 10);
    if (value < POSITION_MIN || value > POSITION_MAX) {
        printf(OUT_OF_RANGE);
        return -1;
    }
    DiskVerdict verdict = locked_verdict(fd, LOCK_EX, devname, &why);
    if (verdict == DISK_REFUSED)
        return refuse(fd, devname, why, name);
    int rc = verdict == DISK_UNREADABLE ? report_unreadable_sector()
                                        : program_position(fd, (int32_t)value);
    close(fd);
    return finish_output(rc);
}
