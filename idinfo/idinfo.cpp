// idinfo: show the position and system id in the id info sector of each
// disk named, without changing anything.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "idinfo" // shown when started without a name
#define SYNOPSIS "devname..."
#define USAGE "Usage: %s " SYNOPSIS "\n"
// What it does, for --help.
#define ABOUT "Shows the position and system id in the id info sector of each disk named."

// Prints the three lines of one disk, or its one failure on standard error
// (which names the system's reason: idinfo is for finding out). The lines
// of the disks before are flushed ahead of a failure line (stderr is
// unbuffered), so that both streams in one file keep the disks' order.
// The shared lock: never between a disk tool's read and its write.
static int show_id_info(const char *devname)
{
    IdInfoSector sector;

    int fd = open_id_info_sector(devname, O_RDONLY, LOCK_SH, &sector);
    if (fd < 0)
        return -1;
    close(fd);
    print_id_info(devname, &sector);
    return 0;
}

int main(int argc, char **argv)
{
    if (open_standard_streams() < 0)
        return -1;
    if (standard_option(argc, argv, PROGRAM_NAME, SYNOPSIS, ABOUT))
        return finish_output(0);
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
