/* The least skipresync must do, with nothing around it: a yardstick. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "open_streams.h"

int main(int argc, char **argv)
{
    int fd;

    if (streams_open() < 0)
        return 255;
    /* An argument brings this message and exit status 234 instead of 255, but the request below is
       still made. */
    if (argc > 1)
        fprintf(stderr, "[%s] Either %s or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n",
                argv[0], argv[0]);
    /* A device that can't be opened is passed over without a message, and leaves the exit status
       unchanged. */
    fd = open("/dev/dremu", O_RDWR);
    if (fd >= 0) {
        if (ioctl(fd, 0x4805, 0UL) != 0)
            fprintf(stderr, "[DUVUDEDO] DREMUDEV see RAID error! err=%d\n", errno);
        close(fd);
    }
    return argc > 1 ? 234 : 255;
}
