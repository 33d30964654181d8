#include "harness.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef PROGRAM_DIR
#error "PROGRAM_DIR must name the folder of the built programs"
#endif
#ifndef PROGRAMS
#error "PROGRAMS must list the names of the programs"
#endif

std::string program(const std::string &name) { return std::string(PROGRAM_DIR) + "/" + name; }

std::vector<std::string> programs()
{
    std::vector<std::string> names;
    std::istringstream list(PROGRAMS); // "a b c"
    for (std::string name; list >> name;)
        names.push_back(name);
    return names;
}

namespace {

// Reports a setup failure from the child on the stderr it will return.
[[noreturn]] void child_fail(const char *what)
{
    dprintf(2, "harness: %s: %s\n", what, strerror(errno));
    _exit(127);
}

bool write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// Enters a private mount namespace (a user namespace too when not root).
bool enter_mount_namespace()
{
    if (geteuid() == 0)
        return unshare(CLONE_NEWNS) == 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    write_proc("/proc/self/setgroups", "deny");
    return write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// In the child, where opts asks for any: a private mount namespace with the
// hidden folders under a tmpfs, and with private_dev or fixtures a fresh
// tmpfs on /dev with each fixture bound at its path.
void set_up_mounts(const Options &opts)
{
    if (!opts.private_dev && opts.fixtures.empty() && opts.hidden.empty())
        return;
    if (!enter_mount_namespace())
        child_fail("private mount namespace");
    // Nothing mounted here may reach the outer namespace. In a chroot "/"
    // is no mount point: there, the mounts that hold the places mounted on
    // are made private.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::vector<std::string> places = opts.hidden;
        if (opts.private_dev || !opts.fixtures.empty())
            places.push_back("/dev");
        for (std::string place : places) {
            while (mount(nullptr, place.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                size_t slash = place.rfind('/');
                if (errno != EINVAL || slash == 0 || slash == std::string::npos)
                    child_fail("make / or the mount that holds a place mounted on private");
                place.resize(slash); // not a mount point: try the folder above
            }
        }
    }
    for (const std::string &place : opts.hidden)
        if (mount("tmpfs", place.c_str(), "tmpfs", 0, "mode=755") != 0)
            child_fail(place.c_str());
    for (const auto &[path, contents] : opts.files) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, contents.data(), contents.size()) != (ssize_t)contents.size())
            child_fail(path.c_str());
        close(fd);
    }
    if (!opts.private_dev && opts.fixtures.empty())
        return;
    // Hold the sources before the new /dev hides the real one: /dev/null
    // may itself be a source.
    std::vector<int> sources;
    for (const auto &[target, source] : opts.fixtures) {
        int fd = open(source.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            child_fail(source.c_str());
        sources.push_back(fd);
    }
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
        child_fail("tmpfs on /dev");
    for (size_t i = 0; i < sources.size(); i++) {
        const char *target = opts.fixtures[i].first.c_str();
        int fd = open(target, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            child_fail(target);
        close(fd);
        std::string from = "/proc/self/fd/" + std::to_string(sources[i]);
        if (mount(from.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
            child_fail(target);
    }
}

void limit_file_size(long limit)
{
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{(rlim_t)limit, (rlim_t)limit};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        child_fail("RLIMIT_FSIZE");
}

// Execs argv (as opts.vector says) with opts.closed closed and opts.o_path
// O_PATH descriptors; as opts.uid when set, by a descriptor
// opened before dropping privileges, since the build tree may lie where that
// user cannot look.
[[noreturn]] void exec(char *const *argv, const Options &opts)
{
    // The vector the program gets: as given, with an empty name, or none.
    std::vector<char *> args;
    char empty[] = "";
    if (opts.vector != Options::NO_VECTOR)
        for (char *const *a = argv; *a; a++)
            args.push_back(a == argv && opts.vector == Options::EMPTY_NAME ? empty : *a);
    args.push_back(nullptr);
    int fd = -1; // opened while 0, 1 and 2 are still taken
    if (opts.uid >= 0 && (fd = open(argv[0], O_PATH | O_CLOEXEC)) < 0)
        child_fail(argv[0]);
    for (int closed : opts.closed)
        close(closed);
    for (int path_only : opts.o_path) {
        int p = open("/dev/null", O_PATH);
        if (p < 0 || dup2(p, path_only) < 0)
            child_fail("O_PATH");
        close(p);
    }
    if (opts.uid >= 0) {
        if (setgroups(0, nullptr) != 0 || setgid((gid_t)opts.uid) != 0 ||
            setuid((uid_t)opts.uid) != 0)
            child_fail("drop privileges");
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); // at exec, so that fd serves until then
        syscall(SYS_execveat, fd, "", args.data(), environ, AT_EMPTY_PATH);
    } else {
        close_range(3, ~0U, 0); // the program's first descriptor is 3, as from a shell
        execvp(argv[0], args.data());
    }
    child_fail(argv[0]);
}

std::string slurp_fd(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// Forks; the child sends stdout and stderr to memory files, then calls body.
template <typename Body>
Started launch(Body body)
{
    int out = memfd_create("stdout", MFD_CLOEXEC);
    int err = memfd_create("stderr", MFD_CLOEXEC);
    if (out < 0 || err < 0)
        throw std::runtime_error("memfd_create failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        body();
        _exit(127);
    }
    return Started{pid, out, err};
}

} // namespace

Started start(const std::vector<std::string> &argv, const Options &opts)
{
    // These open /dev/mem and /dev/dremu: never this machine's. Started
    // directly or through a wrapper (sh, strace, qemu); only read by others.
    auto base = [](const std::string &a) { return a.substr(a.rfind('/') + 1); };
    bool inspected = base(argv[0]) == "readelf" || base(argv[0]) == "objdump";
    for (const std::string &a : argv)
        if ((base(a) == "readbios" || base(a) == "skipresync") && !inspected &&
            !opts.private_dev && opts.fixtures.empty())
            throw std::logic_error(a + " must run with a private /dev");
    return launch([&] {
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (!opts.out_file.empty()) {
            int out = open(opts.out_file.c_str(), O_WRONLY);
            if (out < 0 || dup2(out, 1) < 0)
                child_fail(opts.out_file.c_str());
            close(out);
        }
        set_up_mounts(opts);
        if (opts.fsize_limit >= 0)
            limit_file_size(opts.fsize_limit);
        exec(args.data(), opts);
    });
}

bool still_running(const Started &s)
{
    siginfo_t info{};
    return waitid(P_PID, (id_t)s.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

Result finish(const Started &s)
{
    int ws = 0;
    waitpid(s.pid, &ws, 0);
    Result r;
    r.out = slurp_fd(s.out);
    r.err = slurp_fd(s.err);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

Result run(const std::vector<std::string> &argv, const Options &opts)
{
    return finish(start(argv, opts));
}

Result call_entry(int (*entry)(int, char **), int argc, char **argv, const Options &opts)
{
    return finish(launch([&] {
        set_up_mounts(opts);
        int rc = entry(argc, argv);
        fflush(nullptr);
        _exit(rc & 0xff);
    }));
}

bool flock_listed(const std::string &path, pid_t waiter)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // The file as /proc/locks names it: "MAJ:MIN:INODE", numbers in hex.
    char id[64];
    snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
             (unsigned long long)st.st_ino);
    std::string inode = id;
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string l; std::getline(locks, l);) {
        bool waits = l.find("-> FLOCK") != std::string::npos;
        if (l.find("FLOCK") != std::string::npos && l.find(inode) != std::string::npos &&
            (waiter ? waits && l.find(" " + std::to_string(waiter) + " ") != std::string::npos
                    : !waits))
            return true;
    }
    return false;
}

bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 1000; i++) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string namespaces_unavailable()
{
    static std::string why = [] {
        Options private_dev;
        private_dev.private_dev = true;
        Result r = run({"true"}, private_dev);
        return r.status == 0 ? std::string() : "no private mount namespace here: " + r.err;
    }();
    return why;
}

bool says_version(const std::string &bytes)
{
    const std::string text = std::string("idtools ") + IDTOOLS_VERSION + '\0';
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
        if (at == 0 || !isprint((unsigned char)bytes[at - 1]))
            return true;
    return false;
}

std::string disk_pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = (char)(1 + (i * 37 + i / 251) % 255);
    return s;
}

// The two fields' lines, each key followed by `suffix`.
static std::string field_lines(const std::string &bytes, const std::string &suffix)
{
    uint32_t position = 0;
    for (size_t i = 4; i-- > 0;)
        position = position << 8 | (unsigned char)bytes[POSITION + i];
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < 16; i++) {
        snprintf(digits, sizeof digits, "%02x", (unsigned char)bytes[SYSTEM_ID + i]);
        hex += digits;
    }
    return "position" + suffix + "=" + std::to_string((int32_t)position) + "\nsystem_id" + suffix +
           "=" + hex + "\n";
}

std::string replaced(std::string s, const std::map<std::string, std::string> &texts)
{
    for (const auto &[token, text] : texts)
        for (size_t at; (at = s.find(token)) != std::string::npos;)
            s.replace(at, token.size(), text);
    return s;
}

std::string idinfo_report(const std::string &dev, const std::string &bytes)
{
    return "dev=" + dev + "\n" + field_lines(bytes, "");
}

std::string idrestore_report(const std::string &dev, const std::string &before,
                             const std::string &after)
{
    return "dev=" + dev + "\n" + field_lines(before, "_before") + field_lines(after, "");
}

std::string with_partition_table(std::string disk, uint32_t first_sector)
{
    constexpr size_t TABLE = 446, ENTRY = 16, SIGNATURE = 510;
    static_assert(TABLE + 4 * ENTRY == SIGNATURE);
    auto le32 = [](uint32_t v) {
        return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
    };
    uint32_t sectors = (uint32_t)(disk.size() / 512) - first_sector;
    // Not bootable, CHS unused, type 0x83 (Linux), LBA start and length;
    // the other three entries empty.
    std::string table = std::string{0, 0, 0, 0, (char)0x83, 0, 0, 0} + le32(first_sector) +
                        le32(sectors) + std::string(3 * ENTRY, '\0') + "\x55\xaa";
    return disk.replace(TABLE, table.size(), table);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_head(const std::string &path, size_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(size, '\0');
    in.read(head.data(), (std::streamsize)size);
    head.resize((size_t)in.gcount());
    return head;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string disk_image(const TempDir &dir, size_t size)
{
    std::string path = dir.file("disk.img");
    write_file(path, disk_pattern(size));
    return path;
}

CaseDevice case_device(const TempDir &dir, long size, const std::string &path, bool read_only,
                       Options &opts)
{
    CaseDevice d;
    d.path = path.empty() ? dir.file("disk.img")
             : path == "." ? dir.path
             : path.starts_with('/') ? path
                                     : dir.file(path);
    if (size >= 0) {
        d.before = disk_pattern((size_t)size);
        write_file(d.path, d.before);
    }
    if (read_only) {
        chmod(d.path.c_str(), 0444);
        if (geteuid() == 0)
            opts.uid = 65534;
    }
    return d;
}

namespace {

// Temporary folders carry the pid of the run that made them, so that a
// later run can tell what a killed one left behind.
const std::string TEMP_PREFIX = "/tmp/idtools-test.";

// Whether `path` lies in a folder of ours that a run now gone made: a real
// folder (not a link to one), owned by whoever runs this suite.
bool owner_gone(const std::string &path)
{
    if (!path.starts_with(TEMP_PREFIX))
        return false;
    std::string folder = path.substr(0, path.find('/', TEMP_PREFIX.size()));
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    pid_t pid = (pid_t)atol(path.c_str() + TEMP_PREFIX.size());
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Detaches the loop devices over the files of runs that were killed before
// they could, and removes those runs' folders.
void clean_up_killed_runs()
{
    Result r = run({"losetup", "--list", "--noheadings", "--raw", "--output", "NAME,BACK-FILE"});
    std::istringstream list(r.out);
    for (std::string dev, file; list >> dev && std::getline(list, file);)
        if (size_t at = file.find_first_not_of(' '); at != std::string::npos &&
                                                     owner_gone(file.substr(at))) {
            run({"partx", "--delete", dev});
            run({"losetup", "--detach", dev});
        }
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec))
        if (owner_gone(e.path().string()))
            std::filesystem::remove_all(e.path(), ec);
}

} // namespace

Loop::Loop(const std::string &image)
{
    static bool cleaned = (clean_up_killed_runs(), true);
    (void)cleaned;
    Result r = run({"losetup", "--find", "--show", image});
    if (r.status != 0)
        why = "no loop device can be attached here: " + r.err;
    else
        dev = r.out.substr(0, r.out.find('\n'));
    // A loop device keeps a read-only flag that another program set
    // (blockdev --setro) after it is detached: ours is read-write.
    if (!dev.empty() && (r = run({"blockdev", "--setrw", dev})).status != 0)
        why = "cannot make " + dev + " read-write: " + r.err;
}

Loop::~Loop()
{
    if (dev.empty())
        return;
    run({"partx", "--delete", dev});
    run({"losetup", "--detach", dev});
}

std::string Loop::first_partition(const TempDir &dir)
{
    run({"partx", "--add", dev});
    std::string name = dev.substr(dev.rfind('/') + 1), part = dir.file(name + "p1");
    std::istringstream numbers(read_file("/sys/block/" + name + "/" + name + "p1/dev"));
    unsigned major = 0, minor = 0;
    char colon;
    struct stat st{};
    if (!(numbers >> major >> colon >> minor) ||
        mknod(part.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0 ||
        stat(part.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        st.st_rdev != makedev(major, minor))
        return "";
    return part;
}

TempDir::TempDir()
{
    std::string tmpl = TEMP_PREFIX + std::to_string(getpid()) + ".XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    chmod(path.c_str(), 0755); // readable by an unprivileged child
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}
