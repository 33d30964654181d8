// Which disk a save came from: the drive's own serial number, which stays
// with the drive whatever channel it is put on, or an image file's inode.
#include "idsector.h"

#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// The disk drivers' identify request, as Linux defines it since 2.0 (IDE,
// and ATA disks through libata): the drive's 512-byte identify data, its
// serial number as text in bytes 20 to 39. libata gives the drive's bytes
// as they are, padded with spaces (drivers/ata/libata-scsi.c,
// ata_get_identity()); the IDE driver, the appliance's, strips leading and
// trailing blanks, pads with NULs and squeezes each run of blanks within
// into one (drivers/ide/ide-iops.c, ide_fixstring()).
enum { HDIO_GET_IDENTITY = 0x030D, IDENTIFY_SIZE = 512, SERIAL = 20, SERIAL_SIZE = 20 };

#define SERIAL_IDENTITY "serial %.*s"
#define FILE_IDENTITY "file %u:%u:%llu"

void disk_identity(int fd, char identity[DISK_IDENTITY_SIZE])
{
    struct stat st;
    identity[0] = '\0';
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        snprintf(identity, DISK_IDENTITY_SIZE, FILE_IDENTITY, major(st.st_dev), minor(st.st_dev),
                 (unsigned long long)st.st_ino);
        return;
    }
    unsigned char id[IDENTIFY_SIZE];
    if (!S_ISBLK(st.st_mode) || ioctl(fd, HDIO_GET_IDENTITY, id) != 0)
        return;
    const unsigned char *serial = id + SERIAL, *end = serial + SERIAL_SIZE;
    while (serial < end && *serial == ' ')
        serial++;
    while (end > serial && (end[-1] == ' ' || end[-1] == '\0'))
        end--;
    for (const unsigned char *p = serial; p < end; p++)
        if (*p < ' ' || *p > '~') // not a serial number a drive reports
            return;
    if (end > serial) {
        snprintf(identity, DISK_IDENTITY_SIZE, SERIAL_IDENTITY, (int)(end - serial), serial);
        squeeze_blanks(identity); // as the IDE driver: a drive keeps its name on either
    }
}

void squeeze_blanks(char *text)
{
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != ' ' || from[1] != ' ')
            *to++ = *from;
    *to = '\0';
}
