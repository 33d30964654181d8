// The id info sector: the 512-byte identification record a disk of the
// appliance keeps at byte 1024 of the whole-disk device.
#ifndef IDSECTOR_IDSECTOR_H
#define IDSECTOR_IDSECTOR_H

#include <stdint.h>

enum {
    ID_INFO_SECTOR_OFFSET = 1024, // third 512-byte sector of the disk
    ID_INFO_SECTOR_SIZE = 512,
};

// Only position and system_id are ever changed; every other byte goes back
// to the disk exactly as it was read.
struct IdInfoSector {
    unsigned char head[20];
    unsigned char position[4];  // signed 32-bit, little-endian
    unsigned char reserved[32];
    unsigned char system_id[16];
    unsigned char tail[440];
};
static_assert(sizeof(IdInfoSector) == ID_INFO_SECTOR_SIZE, "record must be one sector");

// The position field, little-endian whatever the host.
inline void store_position(IdInfoSector *sector, int32_t position)
{
    uint32_t v = (uint32_t)position;
    for (int i = 0; i < 4; i++)
        sector->position[i] = (unsigned char)(v >> (8 * i));
}

inline int32_t load_position(const IdInfoSector *sector)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)sector->position[i] << (8 * i);
    return (int32_t)v;
}

// The system id as 32 lowercase hex digits and a terminating zero, as
// idinfo and the other tools that show a sector print it.
enum { SYSTEM_ID_HEX_SIZE = 2 * sizeof(IdInfoSector::system_id) + 1 };
void system_id_hex(const IdInfoSector *sector, char hex[SYSTEM_ID_HEX_SIZE]);

// The three lines idinfo prints for a disk, on standard output:
// dev=DEVNAME, position=N, system_id=HEX.
void print_id_info(const char *devname, const IdInfoSector *sector);

// Both return 0 on success; on failure they print their own message on
// standard output and return -1. Neither opens nor closes fd.
int read_id_info_sector(int fd, IdInfoSector *sector);
int write_id_info_sector(int fd, const IdInfoSector *sector);
// write_id_info_sector without the message: -1 with errno saying why
// (0 where the write stored fewer bytes without an error).
int store_id_info_sector(int fd, const IdInfoSector *sector);

// read_id_info_sector without the message, for a caller that reports the
// failure its own way: errno says why, 0 where the file ends short. Both
// transfers are positioned: a file that cannot be positioned at byte 1024
// (a FIFO, a pipe) fails them.
int load_id_info_sector(int fd, IdInfoSector *sector);

// The refusal protocol every disk tool follows on the disk it opened, before
// it reads the id info sector (refusal.cpp): refuse a device that is not a
// whole disk, take the disk's lock, and under it refuse a disk whose byte
// 1024 holds another system's structure.
enum DiskVerdict {
    DISK_SERVED,     // its id info sector may be read, and changed
    DISK_REFUSED,    // *why: the rest of the refusal's line after the path
    DISK_UNREADABLE, // the id info sector itself cannot be read (errno says why)
};

// Both steps, for a tool with nothing to do between them. On every verdict
// fd holds the lock `operation` (LOCK_EX to change the sector, LOCK_SH to
// read it) once the first step has served it, until fd is closed.
DiskVerdict disk_verdict(int fd, int operation, const char *devname, const char **why);

// The first step, before the lock: a partition (byte 1024 of one is
// something else: on ext2/3/4 the superblock), told by sysfs where it lists
// the device (a `partition` or `start` entry, or a device-mapper uuid
// "part..."), elsewhere by the disk's driver (the device's first sector);
// and a block device that neither can tell. Anything that is not a block
// device (an image file) is served.
DiskVerdict whole_disk_verdict(int fd, const char **why);

// The second step: takes flock(2) `operation` on fd, so that runs on one
// disk take turns (it waits for the holder, and says so on standard error
// once it has waited a moment: "waiting for DEVNAME: ..."; a lock that
// cannot be had at all is skipped); then, under it, refuses what the disk
// holds: another system's structure over sector 2 that verifies by its own
// checksums or by the copy its system keeps (look.h), and a disk whose look
// fails to read. Reads the first 4 KiB, and more only where they hold the
// start of such a structure.
DiskVerdict locked_verdict(int fd, int operation, const char *devname, const char **why);

// A disk tool's line for DISK_UNREADABLE (on standard output): -1.
int report_unreadable_sector();

// Which disk a save came from, as idsave records it after the sector in a
// line of its own ("disk=" IDENTITY "\n") and idrestore compares it:
// "serial SERIAL", the drive's serial number as the IDE driver reports
// it, a run of blanks within it one blank, whichever driver reads it;
// "file MAJOR:MINOR:INODE" for an image file; "" where the device tells
// neither (a loop device, a driver without the request).
enum { DISK_IDENTITY_SIZE = 64 };
#define SAVED_DISK_LINE "disk=%s\n"
void disk_identity(int fd, char identity[DISK_IDENTITY_SIZE]);
// Each run of blanks in `text` made one blank, in place.
void squeeze_blanks(char *text);

// What idinfo, idsave and idrestore do first with a disk: open it with
// `flags` (never creating it, nor waiting to open a FIFO), refuse what the disk tools refuse, take the
// lock `operation` and read the sector. The descriptor, holding the lock;
// or -1, with one line on standard error that names the disk and the
// system's reason (standard output flushed first, so that both streams in
// one file keep their order).
int open_id_info_sector(const char *devname, int flags, int operation, IdInfoSector *sector);

#endif
