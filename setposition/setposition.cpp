// setposition: program a disk's position number, 1 to 4, into its id info
// sector.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "setposition" // shown when started with no argv[0]
#define USAGE "Usage: %s devname pos_no\n"
#define DEVICE_LINE "dev=%s\n"
#define OPEN_FAILED "ERR: Can't open %s!\n"
#define PARTITION "ERR: " PARTITION_REFUSED
#define OUT_OF_RANGE "ERR: Please input pos_no between 1~4\n"
#define POSITION_LINE "position=%d\n"
#define RESULT_LINE "The programmed POSITION=%d\n"

enum { POSITION_MIN = 1, POSITION_MAX = 4 };

// POS_NO as strtol(text, NULL, 10) reads it, as far as the range test can
// tell: leading blanks (space, \t \n \v \f \r), one sign, the decimal
// digits; whatever follows is ignored, no digits is 0. A magnitude past
// POSITION_MAX stays past it, so no number wraps into the range. Not
// strtol itself: its scanner would add 2 KiB, and setposition must stay
// within 32 KiB with every toolchain the appliance build is made with.
static long position_number(const char *text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        text++;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (value <= POSITION_MAX)
            value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

static int program_position(int fd, int32_t position)
{
    IdInfoSector sector;

    lock_disk(fd, LOCK_EX);
    if (read_id_info_sector(fd, &sector) < 0)
        return -1;
    store_position(&sector, position);
    printf(POSITION_LINE, position);
    if (write_id_info_sector(fd, &sector) < 0)
        return -1;
    printf(RESULT_LINE, load_position(&sector));
    return 0;
}

int main(int argc, char **argv)
{
    if (open_standard_streams() < 0)
        return -1;
    if (argc != 3) {
        printf(USAGE, argc > 0 ? argv[0] : PROGRAM_NAME);
        return -1;
    }
    const char *devname = argv[1];
    printf(DEVICE_LINE, devname);
    int fd = open(devname, O_RDWR);
    if (fd < 0) {
        printf(OPEN_FAILED, devname);
        printf(USAGE, argv[0]);
        return -1;
    }
    if (is_partition(fd)) {
        printf(PARTITION, devname);
        printf(USAGE, argv[0]);
        close(fd);
        return -1;
    }
    // Range-check the full value before narrowing, so nothing wraps into
    // 1..4. On a range failure the descriptor is left to the exit.
    long value = position_number(argv[2]);
    if (value < POSITION_MIN || value > POSITION_MAX) {
        printf(OUT_OF_RANGE);
        return -1;
    }
    int rc = program_position(fd, (int32_t)value);
    close(fd);
    return finish_output(rc);
}
