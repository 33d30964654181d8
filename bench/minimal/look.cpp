// The yardsticks' look: the tools' own, with nothing of the tools' around
// it (their refusal lines are not printed).
#include <errno.h>
#include <unistd.h>

#include "look.h"

extern "C" int foreign(int fd, unsigned char *h, long n)
{
    const char *why;
    unsigned char sector[512];
    if (n < 0) // the sector read again, as the tools tell its failure from the look's
        return errno == ESPIPE || errno == EISDIR ? 0 : (pread(fd, sector, sizeof sector, 1024), -1);
    return holds_structure(fd, h, (size_t)n, &why);
}
