// skipresync: ask for a RAID resync to be skipped, report the answer, then
// send the storage driver its RAID request.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "streams.h"

#define PROGRAM_NAME "skipresync" // shown when started with an empty name
#define DRIVER_DEVICE "/dev/dremu"
#define NOT_SUPPORTED "[%s] Either %s or  Kernel does _NOT_ support SKIP RAID RESYNC, fail.\n"
#define FAILED "[%s] Error. Error code=%d\n"
#define SUCCEEDED "[%s] Success\n"
#define DRIVER_FAILED "[DUVUDEDO] DREMUDEV see RAID error! err=%d\n"

enum {
    DRIVER_REQUEST = 0x4805, // type 'H', number 5, no data
    NOT_SUPPORTED_RESULT = -EINVAL,
};

// Skipping a resync is not supported on this system.
static int request_skip_resync(const char *)
{
    return NOT_SUPPORTED_RESULT;
}

// Failures here are reported but never change the exit status; a missing
// driver is silent.
static void notify_storage_driver()
{
    int fd = open(DRIVER_DEVICE, O_RDWR);
    if (fd < 0)
        return;
    if (ioctl(fd, DRIVER_REQUEST, 0UL) != 0)
        fprintf(stderr, DRIVER_FAILED, errno);
    close(fd);
}

int main(int argc, char **argv)
{
    int outcome = -1;

    // Closed, standard error would be the driver's node for its line.
    if (open_standard_streams() < 0)
        return -1;
    if (argc >= 2) {
        const char *name = program_name(argc, argv, PROGRAM_NAME);
        outcome = request_skip_resync(argv[1]);
        if (outcome == NOT_SUPPORTED_RESULT)
            fprintf(stderr, NOT_SUPPORTED, name, name);
        else if (outcome < 0)
            fprintf(stderr, FAILED, name, outcome);
        else
            fprintf(stderr, SUCCEEDED, name);
    }
    notify_storage_driver();
    return outcome;
}
