/* The least idinfo must do for one disk, with nothing around it: a yardstick. */
#include <string.h>
#include <unistd.h>

#include "sector.h"

int main(int argc, char **argv)
{
    static const char digits[] = "0123456789abcdef";
    unsigned char sector[512];
    char hex[33];
    int fd, i, position;

    if (argc != 2 || (fd = read_sector(argv[1], O_RDONLY | O_NONBLOCK, LOCK_SH, sector)) < 0)
        return 1;
    close(fd);
    memcpy(&position, sector + 20, 4);
    for (i = 0; i < 16; i++) {
        hex[2 * i] = digits[sector[56 + i] >> 4];
        hex[2 * i + 1] = digits[sector[56 + i] & 15];
    }
    hex[32] = 0;
    printf("dev=%s\nposition=%d\nsystem_id=%s\n", argv[1], position, hex);
    return 0;
}
