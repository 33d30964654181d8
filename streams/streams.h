// What every tool does at its start and end: its standard streams, which it
// may be started with closed (by a daemon, cron or an init script) and with
// its output going nowhere it can be written, its name, and the open of
// what it is named. Every program carries its version here, for `strings`
// to find.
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
