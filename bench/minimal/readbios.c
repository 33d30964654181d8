/* The least readbios must do, with nothing around it: a yardstick. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "streams.h"

int main(void)
{
    char text[33];
    int fd;

    if (streams_open() < 0 || (fd = open("/dev/mem", O_RDONLY)) < 0 || lseek(fd, 0xFFFC0, SEEK_SET) != 0xFFFC0 || read(fd, text, 32) != 32)
        return 1;
    text[32] = 0;
    size_t n = strlen(text);
    text[n] = '\n';
    write(1, text, n + 1);
    return 0;
}
