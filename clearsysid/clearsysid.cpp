// clearsysid: set the system id in a disk's id info sector to zero.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "clearsysid" // shown when started with no argv[0]
#define USAGE "Usage: %s /dev/hd[a][c][e][g]\n"
#define OPEN_FAILED "Error: Can't open %s!\n"
#define PARTITION "Error: " PARTITION_REFUSED
#define CLEARED "SYSTEM ID CLEARED!\n"

static int clear_system_id(int fd)
{
    IdInfoSector sector;

    lock_disk(fd, LOCK_EX);
    if (read_id_info_sector(fd, &sector) < 0)
        return -1;
    memset(sector.system_id, 0, sizeof sector.system_id);
    if (write_id_info_sector(fd, &sector) < 0)
        return -1;
    printf(CLEARED);
    return 0;
}

int main(int argc, char **argv)
{
    const char *name = argc > 0 ? argv[0] : PROGRAM_NAME;

    if (open_standard_streams() < 0)
        return -1;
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
    if (is_partition(fd)) {
        printf(PARTITION, argv[1]);
        printf(USAGE, name);
        close(fd);
        return -1;
    }
    int rc = clear_system_id(fd);
    close(fd);
    return finish_output(rc);
}
