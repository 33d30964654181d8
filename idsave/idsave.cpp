// idsave: save a disk's id info sector to a new file, the undo of
// clearsysid and setposition (idrestore puts it back).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "idsector.h"
#include "streams.h"

#define PROGRAM_NAME "idsave" // shown when started without a name
#define SYNOPSIS "[-f] devname file"
#define USAGE "Usage: %s " SYNOPSIS "\n"
// What it does, for --help.
#define ABOUT \
    "Saves a disk's id info sector to a new file; -f: into a folder in memory\n" \
    "(tmpfs, ramfs) all the same."
#define FORCE "-f"
// Failures name the system's reason, as idinfo's do.
#define CREATE_FAILED "ERR: Can't create %s: %s\n"
#define SAVE_FAILED "ERR: Can't save to %s: %s\n"
// A save to RAM, which a restart empties (the appliance's /tmp): -f where
// it is meant.
#define IN_MEMORY "ERR: %s would not outlive a restart: its folder is in memory (%s); -f saves it all the same!\n"
#define READS_OTHERWISE "it reads back otherwise than it was written"
// The save is written under this name beside FILE (FILE's name, at most
// UNFINISHED_NAME_MOST bytes of it, and the process id), and given FILE's
// name only once it is whole: a run cut short leaves no FILE, at most this.
#define UNFINISHED "%.*s.%.*s.idsave-unfinished-%d"
#define CURRENT_FOLDER "."
#define ROOT_FOLDER "/"

enum { UNFINISHED_NAME_MOST = 200 }; // the name fits NAME_MAX (255) whatever FILE's is

// File systems held in memory alone, as statfs(2) names them: rootfs (an
// initramfs) and devtmpfs are one of the two.
static const struct {
    unsigned long magic;
    const char *name;
} IN_MEMORY_SYSTEMS[] = {
    {0x01021994, "tmpfs"},
    {0x858458f6, "ramfs"},
};

// FILE's folder, and the name the save is written under before it is FILE.
struct Paths {
    char folder[PATH_MAX];
    char unfinished[PATH_MAX];
};

// 0, or -1 with errno: ENAMETOOLONG where a path does not fit, and as
// open(2) says it where FILE names no file ("", a folder's "dir/").
static int paths_of(const char *file, Paths *p)
{
    const char *slash = strrchr(file, '/');
    const char *name = slash ? slash + 1 : file;
    if (!*name) {
        errno = slash ? EISDIR : ENOENT;
        return -1;
    }
    int folder_size = slash ? (int)(slash - file) : 0; // without its last slash
    int n = !slash         ? snprintf(p->folder, sizeof p->folder, "%s", CURRENT_FOLDER)
            : slash == file ? snprintf(p->folder, sizeof p->folder, "%s", ROOT_FOLDER)
                            : snprintf(p->folder, sizeof p->folder, "%.*s", folder_size, file);
    int m = snprintf(p->unfinished, sizeof p->unfinished, UNFINISHED, slash ? folder_size + 1 : 0,
                     file, UNFINISHED_NAME_MOST, name, (int)getpid());
    if (n < 0 || m < 0 || (size_t)n >= sizeof p->folder || (size_t)m >= sizeof p->unfinished) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// The name of the in-memory file system the folder is on, or NULL (also
// where the system cannot tell).
static const char *in_memory(int folder)
{
    struct statfs st;
    int rc = fstatfs(folder, &st);
#ifdef SYS_fstatfs64
    // A 32-bit C library asks with fstatfs64, which came with Linux 2.6;
    // before it, fstatfs answers, its record beginning with the same type.
    if (rc != 0 && errno == ENOSYS)
        rc = (int)syscall(SYS_fstatfs, folder, &st);
#endif
    if (rc != 0)
        return NULL;
    for (const auto &system : IN_MEMORY_SYSTEMS)
        if ((unsigned long)st.f_type == system.magic)
            return system.name;
    return NULL;
}

// The sector, and the line that names the disk it came from where the disk
// tells (idrestore compares it), as they go into FILE.
struct Saved {
    unsigned char bytes[ID_INFO_SECTOR_SIZE + sizeof "disk=" + DISK_IDENTITY_SIZE];
    size_t size;
};

static void saved_from(int disk, const IdInfoSector *sector, Saved *saved)
{
    char identity[DISK_IDENTITY_SIZE];
    memcpy(saved->bytes, sector, sizeof *sector);
    saved->size = sizeof *sector;
    disk_identity(disk, identity);
    if (identity[0])
        saved->size += (size_t)snprintf((char *)saved->bytes + sizeof *sector,
                                        sizeof saved->bytes - sizeof *sector, SAVED_DISK_LINE,
                                        identity);
}

// Writes the save to fd whole, flushes it and reads it back: NULL, or why
// not.
static const char *save(int fd, const Saved *saved)
{
    unsigned char check[sizeof saved->bytes];
    const unsigned char *p = saved->bytes;
    size_t left = saved->size;
    while (left > 0) { // a short write is followed by the one that says why
        ssize_t n = write(fd, p, left);
        if (n <= 0)
            return strerror(n < 0 ? errno : EIO);
        p += n;
        left -= (size_t)n;
    }
    if (fsync(fd) != 0)
        return strerror(errno);
    ssize_t n = pread(fd, check, saved->size, 0);
    if (n < 0)
        return strerror(errno);
    if (n != (ssize_t)saved->size || memcmp(check, saved->bytes, saved->size) != 0)
        return READS_OTHERWISE;
    return NULL;
}

// Gives the whole save FILE's name, never over a file that exists (link
// fails where one does): 0, or -1 with errno. The unfinished name is gone
// either way.
static int publish(const char *unfinished, const char *file)
{
    int rc = link(unfinished, file);
    // A file system without hard links (FAT, a stick's; ENOSYS from one in
    // user space): FILE is checked to be absent, and the save renamed to it.
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        if (access(file, F_OK) == 0)
            errno = EEXIST;
        else if (rename(unfinished, file) == 0)
            return 0;
    }
    int error = errno;
    unlink(unfinished);
    errno = error;
    return rc;
}

// FILE's folder, opened to be asked what it is and to be flushed; -1 with
// errno where FILE exists (never over an earlier save: that may be the one
// worth keeping; publish() holds to it) or its folder cannot be had.
static int open_folder(const char *file, Paths *paths)
{
    if (access(file, F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (paths_of(file, paths) < 0)
        return -1;
    return open(paths->folder, O_RDONLY | O_DIRECTORY);
}

// The save made FILE in `folder`, whole or not at all: 0, or -1 with
// the line that says why on standard error.
static int save_in(int folder, const Paths *paths, const char *file, const Saved *saved,
                   bool force)
{
    const char *memory = force ? NULL : in_memory(folder);
    if (memory) {
        fprintf(stderr, IN_MEMORY, file, memory);
        return -1;
    }
    int fd = open(paths->unfinished, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        fprintf(stderr, CREATE_FAILED, file, strerror(errno));
        return -1;
    }
    const char *why = save(fd, saved);
    close(fd);
    if (why) {
        unlink(paths->unfinished); // no part of a save is left to be taken for one
        fprintf(stderr, SAVE_FAILED, file, why);
        return -1;
    }
    if (publish(paths->unfinished, file) != 0) {
        fprintf(stderr, CREATE_FAILED, file, strerror(errno));
        return -1;
    }
    // The folder's entry for FILE, to the disk as well. EINVAL: a file
    // system whose folders cannot be synchronised, nothing to flush.
    if (fsync(folder) != 0 && errno != EINVAL) {
        why = strerror(errno);
        unlink(file);
        fprintf(stderr, SAVE_FAILED, file, why);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    IdInfoSector sector;
    Saved saved;
    Paths paths;

    if (open_standard_streams() < 0)
        return -1;
    if (standard_option(argc, argv, PROGRAM_NAME, SYNOPSIS, ABOUT))
        return finish_output(0);
    bool force = argc > 1 && strcmp(argv[1], FORCE) == 0;
    if (argc != 3 + force) {
        printf(USAGE, program_name(argc, argv, PROGRAM_NAME));
        return -1;
    }
    const char *devname = argv[1 + force], *file = argv[2 + force];
    int disk = open_id_info_sector(devname, O_RDONLY, LOCK_SH, &sector);
    if (disk < 0)
        return -1;
    saved_from(disk, &sector, &saved);
    close(disk);
    int folder = open_folder(file, &paths);
    if (folder < 0) {
        fprintf(stderr, CREATE_FAILED, file, strerror(errno));
        return -1;
    }
    int rc = save_in(folder, &paths, file, &saved, force);
    close(folder);
    if (rc < 0)
        return -1;
    print_id_info(devname, &sector);
    return finish_output(0);
}
