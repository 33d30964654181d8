#include "streams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#define NULL_DEVICE "/dev/null"

enum { STANDARD_STREAMS = 3 };

#define HELP_OPTION "--help"
#define VERSION_OPTION "--version"
// The usage line, what the program does, and the two options.
#define HELP                                                                 \
    "Usage: %s %s\n"                                                         \
    "%s\n"                                                                   \
    "\n"                                                                     \
    "A path that begins with - is given as ./-NAME. As the only argument:\n" \
    "  --help     show this text\n"                                          \
    "  --version  show the version\n"                                        \
    "\n"                                                                     \
    "More in man 8 %s.\n"
#define VERSION_LINE "%s from %s\n" // the program's name, and the version text

// Also a string of its own in the program's bytes, for `strings PROGRAM`,
// where the program cannot be run (another machine's build); the release
// checks look for it there.
[[gnu::used, gnu::retain]] static const char version[] = "idtools " IDTOOLS_VERSION;

int open_standard_streams()
{
    struct pollfd fds[STANDARD_STREAMS] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};

    // poll answers POLLNVAL for a closed descriptor, and for an O_PATH
    // one, which can carry no line either: /dev/null cannot take its
    // number, so the tool ends below. A timeout of 0 never waits.
    if (poll(fds, STANDARD_STREAMS, 0) < 0)
        return -1;
    // open() takes the lowest free number: taken in order, each closed one
    // gets its own.
    for (int fd = 0; fd < STANDARD_STREAMS; fd++)
        if ((fds[fd].revents & POLLNVAL) && open(NULL_DEVICE, O_RDWR) != fd)
            return -1;
    return 0;
}

int finish_output(int outcome)
{
    return fflush(stdout) != 0 || ferror(stdout) ? -1 : outcome;
}

bool standard_option(int argc, char **argv, const char *name, const char *synopsis,
                     const char *about)
{
    if (argc != 2)
        return false;
    if (strcmp(argv[1], HELP_OPTION) == 0)
        printf(HELP, program_name(argc, argv, name), synopsis, about, name);
    else if (strcmp(argv[1], VERSION_OPTION) == 0)
        printf(VERSION_LINE, name, version);
    else
        return false;
    return true;
}

const char *program_name(int argc, char **argv, const char *name)
{
    return argc > 0 && argv[0] && argv[0][0] ? argv[0] : name;
}

int open_without_waiting(const char *path, int flags)
{
    int fd = open(path, flags | O_NONBLOCK);
    // F_SETFL sets the status flags alone (the access mode in `flags` is
    // left as it is): those of the open, without O_NONBLOCK.
    if (fd >= 0 && fcntl(fd, F_SETFL, flags) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}
