/* The least clearsysid must do, with nothing around it: a yardstick. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    static const char done[] = "SYSTEM ID CLEARED!\n";
    unsigned char sector[512];
    char part[64];
    struct stat st;
    int fd;

    if (argc != 2 || (fd = open(argv[1], O_RDWR)) < 0)
        return 1;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        snprintf(part, sizeof part, "/sys/dev/block/%u:%u/partition", major(st.st_rdev),
                 minor(st.st_rdev));
        if (access(part, F_OK) == 0)
            return 1;
    }
    flock(fd, LOCK_EX);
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
