/* The least readbios must do, with nothing around it: a yardstick. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "open_streams.h"

int main(void)
{
    char text[32] = {0};
    int fd;

    if (streams_open() < 0)
        return 255;
    /* F_SETFL with O_RDONLY clears O_NONBLOCK again, so the flag covers the open alone. */
    if ((fd = open("/dev/mem", O_RDONLY | O_NONBLOCK)) < 0 || fcntl(fd, F_SETFL, O_RDONLY) != 0) {
        fprintf(stderr, "[Read Ostrel BIOS Error] Can't open %s !\n", "/dev/mem");
        return 255;
    }
    /* The 32 bytes read from here end at 0xFFFDF, below the 1 MiB mark. */
    if (lseek(fd, 0xFFFC0, SEEK_SET) != 0xFFFC0) {
        fprintf(stderr, "[Read Ostrel BIOS Error] Can't seek to 0x%x !\n", 0xFFFC0);
        return 254;
    }
    if (read(fd, text, 32) != 32) {
        fprintf(stderr, "[Read Ostrel BIOS Error] Read Error!\n");
        return 253;
    }
    /* A full read leaves text without a terminator, so the precision bounds the print. */
    printf("%.*s\n", 32, text);
    return 0;
}
