// What every tool does at its start and end: its standard streams, which it
// may be started with closed (by a daemon, cron or an init script) and with
// its output going nowhere it can be written, its name, and the open of
// what it is named, and the two options every one of the disk tools
// answers, --help and --version. Every program carries its version here.
#ifndef STREAMS_STREAMS_H
#define STREAMS_STREAMS_H

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no device the tool opens later takes its number and receives its lines.
// One poll(2), and an open(2) for each closed one. 0, or -1 when /dev/null
// cannot be had, or a descriptor is an O_PATH one (which cannot carry a
// line, and keeps its number): the tool must then end before it opens
// anything.
int open_standard_streams();

// `outcome`, or -1 when standard output could not be written whole: a
// script reading the lines must not take a lost line for success.
int finish_output(int outcome);

// Answers `PROG --help` and `PROG --version`, as util-linux's tools do
// (include/c.h: usage() and print_version(), on standard output; the
// status as include/closestream.h gives it, a failure where the text could
// not be written): true where argv is one of them, which is answered, and
// the caller ends with finish_output(0). Each is an option only as the sole
// argument: in any other place, and in any other spelling, it is an
// argument as before, so that the lines and statuses scripts rely on stay
// as they are (a path that begins with `-` is given as `./-NAME`).
// `name` is the program's own name, for --version; the usage line, for
// --help, is "Usage: PROG SYNOPSIS" with PROG as program_name() gives it,
// the line the program prints for a wrong count of arguments.
bool standard_option(int argc, char **argv, const char *name, const char *synopsis,
                     const char *about);

// The name the program was started by, argv[0]; `name` where it has none:
// no argument vector at all, or an empty first argument, as Linux 5.18 and
// later give a program started with none.
const char *program_name(int argc, char **argv, const char *name);

// open(2) with `flags` (never O_CREAT) that never waits to be opened: a
// FIFO named as a disk, a file or /dev/mem, with no process at its other
// end, would hold the tool there for good. Opened with O_NONBLOCK, which
// is cleared again at once (two calls, open and fcntl), so that every
// transfer after it is as with a plain open. The descriptor, or -1 with
// errno saying why.
int open_without_waiting(const char *path, int flags);

#endif
