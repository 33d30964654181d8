/* The least clearsysid must do, with nothing around it: a yardstick. */
#include <string.h>
#include <unistd.h>

#include "sector.h"

int main(int argc, char **argv)
{
    unsigned char sector[512];
    int fd;

    if (argc != 2 || (fd = read_sector(argv[1], O_RDWR, LOCK_EX, sector)) < 0)
        return 1;
    memset(sector + 56, 0, 16);
    if (write_sector(fd, sector) < 0)
        return 1;
    close(fd);
    printf("SYSTEM ID CLEARED!\n");
    return 0;
}
