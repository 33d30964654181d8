/* The least idinfo must do for one disk, with nothing around it: a yardstick. */
#include <string.h>
#include <unistd.h>

#include "sector.h"

int main(int argc, char **argv)
{
    static const char digits[] = "0123456789abcdef";
    unsigned char sector[512];
    char out[256];
    int fd, n, i, position;

    if (argc != 2 || (fd = read_sector(argv[1], O_RDONLY, LOCK_SH, sector)) < 0)
        return 1;
    close(fd);
    memcpy(&position, sector + 20, 4);
    n = snprintf(out, sizeof out - 33, "dev=%s\nposition=%d\nsystem_id=", argv[1], position);
    if (n < 0 || n >= (int)sizeof out - 33)
        return 1;
    for (i = 0; i < 16; i++) {
        out[n++] = digits[sector[56 + i] >> 4];
        out[n++] = digits[sector[56 + i] & 15];
    }
    out[n++] = '\n';
    write(1, out, (size_t)n);
    return 0;
}
