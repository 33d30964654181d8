// readbios: print the BIOS version text kept near the top of the BIOS area
// of physical memory.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "streams.h"

#define MEM_DEVICE "/dev/mem"
#define OPEN_FAILED "[Read Ostrel BIOS Error] Can't open %s !\n"
#define SEEK_FAILED "[Read Ostrel BIOS Error] Can't seek to 0x%x !\n"
#define READ_FAILED "[Read Ostrel BIOS Error] Read Error!\n"

enum {
    VERSION_ADDRESS = 0xFFFC0, // physical address; a file offset on /dev/mem
    VERSION_SIZE = 32,
};

// The descriptor is never closed: the process ends right after.
int main()
{
    char text[VERSION_SIZE] = {0};

    if (open_standard_streams() < 0)
        return -1;
    int fd = open_without_waiting(MEM_DEVICE, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, OPEN_FAILED, MEM_DEVICE);
        return -1;
    }
    if (lseek(fd, VERSION_ADDRESS, SEEK_SET) != VERSION_ADDRESS) {
        fprintf(stderr, SEEK_FAILED, (unsigned)VERSION_ADDRESS);
        return -2;
    }
    if (read(fd, text, sizeof text) != (ssize_t)sizeof text) {
        fprintf(stderr, READ_FAILED);
        return -3;
    }
    // The text ends at the first zero byte, or after all 32 bytes.
    printf("%.*s\n", (int)sizeof text, text);
    return finish_output(0);
}
