/* The least setposition must do, with nothing around it: a yardstick. */
#include <string.h>
#include <unistd.h>

#include "sector.h"

int main(int argc, char **argv)
{
    char out[128];
    unsigned char sector[512];
    int fd, n;

    if (argc != 3 || strlen(argv[1]) > 64)
        return 1;
    if (argv[2][0] < '1' || argv[2][0] > '4' || argv[2][1])
        return 1;
    if ((fd = read_sector(argv[1], O_RDWR, LOCK_EX, sector)) < 0)
        return 1;
    memset(sector + 20, 0, 4);
    sector[20] = (unsigned char)(argv[2][0] - '0');
    if (write_sector(fd, sector) < 0)
        return 1;
    close(fd);
    n = 0;
    memcpy(out + n, "dev=", 4), n += 4;
    memcpy(out + n, argv[1], strlen(argv[1])), n += (int)strlen(argv[1]);
    memcpy(out + n, "\nposition=", 10), n += 10;
    out[n++] = argv[2][0];
    memcpy(out + n, "\nThe programmed POSITION=", 25), n += 25;
    out[n++] = argv[2][0];
    out[n++] = '\n';
    write(1, out, (size_t)n);
    return 0;
}
