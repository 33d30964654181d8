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
#define SYNOPSIS "[-f] file devname"
#define USAGE "Usage: %s " SYNOPSIS "\n"
// What it does, for --help.
#define ABOUT \
    "Puts a saved id info sector back; -f: also one that seems to be another\n" \
    "disk's or appliance's, or no id info sector at all."
#define FORCE "-f"
// Failures name the system's reason, as idinfo's do.
#define OPEN_FAILED "ERR: Can't open %s: %s\n"
#define NOT_A_SAVE "ERR: %s is not a saved id info sector: not a file of 512 bytes!\n"
#define WRITE_FAILED "ERR: Can't write id info sector of %s: %s\n"
#define READS_OTHERWISE "it reads back otherwise than it was written"
#define WRITTEN_SHORT "it was written short"
// A save that does not fit the disk: the likely slips of the hand, which -f
// lets through where they are meant.
#define NO_ID_INFO "ERR: %s holds no id info sector (position %d, system id %s); -f restores it all the same!\n"
#define OTHER_APPLIANCE "ERR: %s was saved on another appliance (system id %s, not %s); -f restores it all the same!\n"
#define OTHER_DISK "ERR: %s was saved from another disk (%s, not %s); -f restores it all the same!\n"
#define REPORT "dev=%s\nposition_before=%d\nsystem_id_before=%s\nposition=%d\nsystem_id=%s\n"

enum { POSITION_LEAST = 1, POSITION_MOST = 4 };

// A saved sector and the disk it came from, as idsave wrote them ("" for a
// save without that line, as dd makes one).
struct Save {
    IdInfoSector sector;
    char disk[DISK_IDENTITY_SIZE];
};

// The saved sector: a regular file of exactly one sector, or of one sector
// and the line naming its disk; nothing else (an empty file left by a save
// that failed, a disk named in its place).
static int read_saved(const char *file, Save *save)
{
    char bytes[sizeof save->sector + sizeof "disk=" + DISK_IDENTITY_SIZE];
    struct stat st;
    int fd = open_without_waiting(file, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, OPEN_FAILED, file, strerror(errno));
        return -1;
    }
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 st.st_size >= (off_t)sizeof save->sector && st.st_size <= (off_t)sizeof bytes &&
                 pread(fd, bytes, (size_t)st.st_size, 0) == st.st_size;
    close(fd);
    // The line after the sector, without its "disk=" and its newline.
    const char *line = bytes + sizeof save->sector;
    size_t length = whole ? (size_t)st.st_size - sizeof save->sector : 0,
           prefix = strlen(SAVED_DISK_LINE) - strlen("%s\n");
    bool named = length > prefix + 1 && memcmp(line, SAVED_DISK_LINE, prefix) == 0 &&
                 line[length - 1] == '\n' && !memchr(line, '\0', length);
    if (!whole || (length > 0 && !named)) {
        fprintf(stderr, NOT_A_SAVE, file);
        return -1;
    }
    memcpy(&save->sector, bytes, sizeof save->sector);
    save->disk[0] = '\0';
    if (named) {
        snprintf(save->disk, sizeof save->disk, "%.*s", (int)(length - prefix - 1), line + prefix);
        squeeze_blanks(save->disk); // as saved through libata by an earlier idsave
    }
    return 0;
}

static bool has_system_id(const IdInfoSector *sector)
{
    for (unsigned char b : sector->system_id)
        if (b)
            return true;
    return false;
}

static bool has_position(const IdInfoSector *sector)
{
    int32_t position = load_position(sector);
    return position >= POSITION_LEAST && position <= POSITION_MOST;
}

// Whether the save may go onto the disk on fd, which holds `disk` now: the
// undo on the disk it came from, or onto a blank disk (no position, no
// system id), a replacement's. A save that holds no id info sector (an MBR
// dumped in its place), one from another appliance (both system ids set,
// and different), one from another disk (both disks named, differently) is
// refused with the line that says which.
static int fits(const char *file, int fd, const Save *save, const IdInfoSector *disk)
{
    char hex[SYSTEM_ID_HEX_SIZE], hex_disk[SYSTEM_ID_HEX_SIZE], identity[DISK_IDENTITY_SIZE];
    system_id_hex(&save->sector, hex);
    system_id_hex(disk, hex_disk);
    if (!has_position(&save->sector) && has_system_id(&save->sector)) {
        fprintf(stderr, NO_ID_INFO, file, (int)load_position(&save->sector), hex);
        return -1;
    }
    if (!has_position(disk) && !has_system_id(disk))
        return 0;
    if (has_system_id(&save->sector) && has_system_id(disk) &&
        memcmp(save->sector.system_id, disk->system_id, sizeof disk->system_id) != 0) {
        fprintf(stderr, OTHER_APPLIANCE, file, hex, hex_disk);
        return -1;
    }
    disk_identity(fd, identity);
    if (save->disk[0] && identity[0] && strcmp(save->disk, identity) != 0) {
        fprintf(stderr, OTHER_DISK, file, save->disk, identity);
        return -1;
    }
    return 0;
}

// Writes the saved sector in its place, flushes it and reads it back from
// the disk, past the cache where the kernel can drop it (2.6 and later):
// NULL, or why not.
static const char *restore(int fd, const IdInfoSector *saved)
{
    IdInfoSector check;
    if (store_id_info_sector(fd, saved) < 0)
        return errno ? strerror(errno) : WRITTEN_SHORT;
    posix_fadvise(fd, ID_INFO_SECTOR_OFFSET, ID_INFO_SECTOR_SIZE, POSIX_FADV_DONTNEED);
    if (load_id_info_sector(fd, &check) < 0)
        return errno ? strerror(errno) : READS_OTHERWISE;
    if (memcmp(&check, saved, sizeof check) != 0)
        return READS_OTHERWISE;
    return NULL;
}

int main(int argc, char **argv)
{
    Save save;
    IdInfoSector before;
    char hex_before[SYSTEM_ID_HEX_SIZE], hex[SYSTEM_ID_HEX_SIZE];

    if (open_standard_streams() < 0)
        return -1;
    if (standard_option(argc, argv, PROGRAM_NAME, SYNOPSIS, ABOUT))
        return finish_output(0);
    bool force = argc > 1 && strcmp(argv[1], FORCE) == 0;
    if (argc != 3 + force) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    const char *file = argv[1 + force], *devname = argv[2 + force];
    if (read_saved(file, &save) < 0)
        return -1;
    // Never created: a mistyped name is no disk.
    int fd = open_id_info_sector(devname, O_RDWR, LOCK_EX, &before);
    if (fd < 0)
        return -1;
    if (!force && fits(file, fd, &save, &before) < 0) {
        close(fd);
        return -1;
    }
    const char *why = restore(fd, &save.sector);
    close(fd);
    if (why) {
        fprintf(stderr, WRITE_FAILED, devname, why);
        return -1;
    }
    system_id_hex(&before, hex_before);
    system_id_hex(&save.sector, hex);
    printf(REPORT, devname, (int)load_position(&before), hex_before,
           (int)load_position(&save.sector), hex);
    return finish_output(0);
}
