/* The least skipresync must do, with nothing around it: a yardstick. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "streams.h"

/* Writes the parts, up to a null pointer, as one line. */
static void say(const char *const *parts)
{
    char line[512];
    size_t n = 0;
    for (; *parts; parts++) {
        size_t k = strlen(*parts);
        memcpy(line + n, *parts, k);
        n += k;
    }
    write(2, line, n);
}

int main(int argc, char **argv)
{
    char num[16];
    int fd;

    if (streams_open() < 0)
        return 255;
    if (argc > 1)
        say((const char *[]){"[", argv[0], "] Either ", argv[0],
                             " or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n", 0});
    fd = open("/dev/dremu", O_RDWR);
    if (fd >= 0) {
        if (ioctl(fd, 0x4805, 0UL) != 0) {
            int e = errno, i = (int)sizeof num;
            num[--i] = 0;
            do
                num[--i] = (char)('0' + e % 10);
            while ((e /= 10) > 0);
            say((const char *[]){"[DUVUDEDO] DREMUDEV see RAID error! err=", num + i, "\n", 0});
        }
        close(fd);
    }
    return argc > 1 ? 234 : 255;
}
