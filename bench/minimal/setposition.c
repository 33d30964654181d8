/* The least setposition must do, with nothing around it: a yardstick. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sector.h"

int main(int argc, char **argv)
{
    unsigned char sector[512];
    long position;
    int fd;

    if (argc != 3)
        return 1;
    printf("dev=%s\n", argv[1]);
    position = strtol(argv[2], NULL, 10);
    /* Text that starts with no number gives 0 and is refused before the disk is opened. The
       exclusive lock lasts from the read to the close. */
    if (position < 1 || position > 4 || (fd = read_sector(argv[1], O_RDWR, LOCK_EX, sector)) < 0)
        return 1;
    /* Bytes 20 to 23 hold a little-endian integer: position 3 becomes 03 00 00 00. */
    memset(sector + 20, 0, 4);
    sector[20] = (unsigned char)position;
    printf("position=%ld\n", position);
    if (write_sector(fd, sector) < 0)
        return 1;
    close(fd);
    printf("The programmed POSITION=%d\n", sector[20]);
    return 0;
}
