/*
 * linux24: runs a command with the system calls of Linux 2.4.0 alone, for
 * tests on the virtual appliance. A seccomp filter answers ENOSYS to every
 * i386 system call numbered above 221 (fcntl64, the last that 2.4.0 had),
 * as that kernel would; the command and all it starts inherit it.
 *
 *   linux24 COMMAND [ARG...]   runs COMMAND under the filter
 *   linux24 -probe             shows the filter at work: getpid (20) is
 *                              answered, gettid (224) is not
 *   linux24 -status            installs nothing and prints this process's
 *                              Seccomp line: "linux24 linux24 -status"
 *                              shows that a started command runs under
 *                              the filter (2), where busybox, built for a
 *                              later kernel, cannot run at all
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LAST_CALL 221

/* Linux's filter interface, as its UAPI headers define it (the appliance
 * build's C library has none of them). */
struct sock_filter {
    uint16_t code;
    uint8_t jt, jf;
    uint32_t k;
};
struct sock_fprog {
    unsigned short len;
    struct sock_filter *filter;
};
enum {
    BPF_LD_W_ABS = 0x20, BPF_JEQ_K = 0x15, BPF_JGT_K = 0x25, BPF_RET_K = 0x06,
    SECCOMP_MODE_FILTER = 2,
    SECCOMP_DATA_NR = 0, SECCOMP_DATA_ARCH = 4, /* offsets in struct seccomp_data */
    AUDIT_ARCH_I386 = 0x40000003,
};
#define SECCOMP_RET_KILL 0x00000000U
#define SECCOMP_RET_ERRNO 0x00050000U
#define SECCOMP_RET_ALLOW 0x7fff0000U
#define STMT(code, k) {code, 0, 0, k}
#define JUMP(code, k, jt, jf) {code, jt, jf, k}

static void probe(const char *name, long nr)
{
    long rc = syscall(nr);

    if (rc < 0)
        printf("%s (%ld): %s\n", name, nr, errno == ENOSYS ? "ENOSYS" : strerror(errno));
    else
        printf("%s (%ld): answered\n", name, nr);
}

/* The kernel's word on the seccomp mode of this process. */
static int status(void)
{
    char line[128];
    FILE *f = fopen("/proc/self/status", "r");

    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "Seccomp:", 8) == 0) {
            fputs(line, stdout);
            return 0;
        }
    fprintf(stderr, "linux24: no Seccomp line in /proc/self/status\n");
    return 2;
}

int main(int argc, char **argv)
{
    struct sock_filter code[] = {
        /* Anything but an i386 call is not for this filter: refuse it. */
        STMT(BPF_LD_W_ABS, SECCOMP_DATA_ARCH),
        JUMP(BPF_JEQ_K, AUDIT_ARCH_I386, 1, 0),
        STMT(BPF_RET_K, SECCOMP_RET_KILL),
        STMT(BPF_LD_W_ABS, SECCOMP_DATA_NR),
        JUMP(BPF_JGT_K, LAST_CALL, 0, 1),
        STMT(BPF_RET_K, SECCOMP_RET_ERRNO | ENOSYS),
        STMT(BPF_RET_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};

    if (argc < 2) {
        fprintf(stderr, "usage: linux24 COMMAND [ARG...] | linux24 -probe | linux24 -status\n");
        return 2;
    }
    if (strcmp(argv[1], "-status") == 0)
        return status();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("linux24: seccomp filter");
        return 2;
    }
    if (strcmp(argv[1], "-probe") == 0) {
        probe("getpid", SYS_getpid);
        probe("gettid", SYS_gettid);
        return 0;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
