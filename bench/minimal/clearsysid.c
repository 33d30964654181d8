/* The least clearsysid must do, with nothing around it: a yardstick. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "whole_disk.h"

int main(int argc, char **argv)
{
    static const char done[] = "SYSTEM ID CLEARED!\n";
    unsigned char sector[512];
    int fd;

    if (argc != 2 || (fd = open(argv[1], O_RDWR)) < 0)
        return 1;
    if (lock_whole_disk(fd, LOCK_EX) < 0)
        return 1;
    lseek(fd, 1024, SEEK_SET);
    if (read(fd, sector, 512) != 512)
        return 1;
    memset(sector + 56, 0, 16);
    lseek(fd, 1024, SEEK_SET);
    if (write(fd, sector, 512) != 512 || fsync(fd) != 0)
        return 1;
    close(fd);
    write(1, done, sizeof done - 1);
    return 0;
}
