/* The least idinfo must do for one disk, with nothing around it: a yardstick. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static const char digits[] = "0123456789abcdef";
    unsigned char sector[512];
    char out[256], part[64];
    struct stat st;
    int fd, n, i, position;

    if (argc != 2 || (fd = open(argv[1], O_RDONLY)) < 0)
        return 1;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        snprintf(part, sizeof part, "/sys/dev/block/%u:%u/partition", major(st.st_rdev),
                 minor(st.st_rdev));
        if (access(part, F_OK) == 0)
            return 1;
    }
    flock(fd, LOCK_SH);
    lseek(fd, 1024, SEEK_SET);
    if (read(fd, sector, 512) != 512)
        return 1;
    close(fd);
    memcpy(&position, sector + 20, 4);
    n = snprintf(out, sizeof out - 34, "dev=%s\nposition=%d\nsystem_id=", argv[1], position);
    for (i = 0; i < 16; i++) {
        out[n++] = digits[sector[56 + i] >> 4];
        out[n++] = digits[sector[56 + i] & 15];
    }
    out[n++] = '\n';
    write(1, out, (size_t)n);
    return 0;
}
