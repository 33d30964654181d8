/* The disk programs' partition check and lock, shared by their yardsticks. */
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* -1 for a partition; else takes flock(operation) and returns 0. */
static int lock_whole_disk(int fd, int operation)
{
    char part[64];
    struct stat st;

    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        snprintf(part, sizeof part, "/sys/dev/block/%u:%u/partition", major(st.st_rdev),
                 minor(st.st_rdev));
        if (access(part, F_OK) == 0)
            return -1;
    }
    flock(fd, operation);
    return 0;
}
