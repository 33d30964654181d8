// idrestore: put back a disk's id info sector that idsave saved, whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "idrestore" // shown when started without a name
#define USAGE "Usage: %s file devname\n"
// Failures name the system's reason, as idinfo's do.
#define OPEN_FAILED "ERR: Can't open %s: %s\n"
#define NOT_A_SAVE "ERR: %s is not a saved id info sector: not a file of 512 bytes!\n"
#define WRITE_FAILED "ERR: Can't write id info sector of %s: %s\n"
#define READS_OTHERWISE "it reads back otherwise than it was written"
#define REPORT "dev=%s\nposition_before=%d\nsystem_id_before=%s\nposition=%d\nsystem_id=%s\n"

// The saved sector: a regular file of exactly one sector, nothing else (an
// empty file left by a save that failed, a disk named in its place).
static int read_saved(const char *file, IdInfoSector *saved)
{
    struct stat st;
    int fd = open(file, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, OPEN_FAILED, file, strerror(errno));
        return -1;
    }
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == sizeof *saved &&
                 pread(fd, saved, sizeof *saved, 0) == (ssize_t)sizeof *saved;
    close(fd);
    if (!whole) {
        fprintf(stderr, NOT_A_SAVE, file);
        return -1;
    }
    return 0;
}

// Writes the saved sector in its place, flushes it and reads it back:
// NULL, or why not.
static const char *restore(int fd, const IdInfoSector *saved)
{
    IdInfoSector check;
    if (store_id_info_sector(fd, saved) < 0)
        return strerror(errno);
    if (load_id_info_sector(fd, &check) < 0)
        return errno ? strerror(errno) : READS_OTHERWISE;
    if (memcmp(&check, saved, sizeof check) != 0)
        return READS_OTHERWISE;
    return NULL;
}

int main(int argc, char **argv)
{
    IdInfoSector saved, before;
    char hex_before[SYSTEM_ID_HEX_SIZE], hex[SYSTEM_ID_HEX_SIZE];

    if (open_standard_streams() < 0)
        return -1;
    if (argc != 3) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    const char *file = argv[1], *devname = argv[2];
    if (read_saved(file, &saved) < 0)
        return -1;
    // Never created: a mistyped name is no disk.
    int fd = open_id_info_sector(devname, O_RDWR, LOCK_EX, &before);
    if (fd < 0)
        return -1;
    const char *why = restore(fd, &saved);
    close(fd);
    if (why) {
        fprintf(stderr, WRITE_FAILED, devname, why);
        return -1;
    }
    system_id_hex(&before, hex_before);
    system_id_hex(&saved, hex);
    printf(REPORT, devname, (int)load_position(&before), hex_before, (int)load_position(&saved), hex);
    return finish_output(0);
}
