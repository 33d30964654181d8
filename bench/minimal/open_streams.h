/* The tools' first call: which standard streams are closed (all open here). */
#include <poll.h>

static inline int streams_open(void)
{
    struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    return poll(fds, 3, 0) == 0 ? 0 : -1;
}
