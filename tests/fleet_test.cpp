// A fleet: four virtual appliances at once, each with four disks of its own
// and its SSH server on a port of 127.0.0.1, driven by ansible-playbook
// through the project's collection as a fleet's owner drives them. Cases
// run in order, each on what the one before left.
#include "harness.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

using nlohmann::json;

namespace {

// The fleet of the tests; the benchmark boots more.
constexpr int APPLIANCES = 4, MOST_APPLIANCES = 8;
// The appliances truly without sha256sum (the collection reads programs
// back there) and without tar (it sends them a file each), and the one whose
// tar, sync and mv call the hook below (the cases "cut short" and "frozen").
constexpr int NO_SHA256SUM = 3, NO_TAR = 2, HOOKED = 1;
const std::vector<std::string> DISKS = {"/dev/hda", "/dev/hdb", "/dev/hdc", "/dev/hdd"};
constexpr size_t DISK_SIZE = 1 << 20, FOREIGN_SIZE = 16 << 20;
constexpr char BOOT_ID = 0x5a; // every byte of the system ids at boot
const std::string ZERO_ID(32, '0');
const std::string BIN = "/usr/local/sbin";
// The two programs each appliance has in an older build at boot: the
// release's bytes and this line.
const std::vector<std::string> OLDER = {"idinfo", "setposition"};
const std::string OLDER_LINE = "an older build";
const std::string ARCHIVE = std::string(APPLIANCE_DIR) + "/release/idtools-" IDTOOLS_VERSION "-i586";
// A copy that a deploy cut short before a restart left in BIN, where
// storage outlives one; the next run that may change anything removes it.
const std::string LEFTOVER = ".idinfo.idtools-new", LEFTOVER_LINE = "a copy cut short";

// ssh's keep-alives, as the README's inventory sets them: a session whose
// appliance stops answering ends within 20 seconds.
const char KEEPALIVE[] = "-o ServerAliveInterval=5 -o ServerAliveCountMax=3";
// The most seconds a play may go on after an appliance stops answering:
// the keep-alives' 20, and a reconnection's ssh ConnectTimeout, 10.
constexpr double FROZEN = 60;

// A disk's id info sector as idinfo shows it.
struct Disk {
    int position;
    std::string system_id;
    std::string report(const std::string &dev) const
    {
        return "dev=" + dev + "\nposition=" + std::to_string(position) + "\nsystem_id=" + system_id + "\n";
    }
};

std::string boot_id()
{
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", (unsigned char)BOOT_ID);
    std::string id;
    for (int i = 0; i < 16; i++)
        id += hex;
    return id;
}

// At boot each appliance's hda, hdb and hdc are at positions 1, 2 and 3
// with a system id (hdc's writes fail); hdd holds ext4. The inventory
// wants appliance i's hda at position i % 4 + 1 (the first's already is)
// and hdb's id cleared; hdc and hdd are only read.
Disk at_boot(int disk) { return {disk + 1, boot_id()}; }
int hda_position(int appliance) { return appliance % 4 + 1; }
Disk wanted(int appliance, int disk)
{
    if (disk == 0)
        return {hda_position(appliance), boot_id()};
    if (disk == 1)
        return {2, ZERO_ID};
    return at_boot(disk);
}
std::vector<std::string> wanted_commands(int appliance)
{
    std::vector<std::string> c;
    if (hda_position(appliance) != 1)
        c.push_back("setposition /dev/hda " + std::to_string(hda_position(appliance)));
    c.push_back("clearsysid /dev/hdb");
    return c;
}

std::string appliance_disk(int disk)
{
    std::string b(DISK_SIZE, '\0');
    int32_t position = at_boot(disk).position;
    for (int i = 0; i < 4; i++)
        b[POSITION + i] = (char)(position >> (8 * i));
    for (int i = 0; i < 16; i++)
        b[SYSTEM_ID + i] = BOOT_ID;
    return b;
}

struct Appliance {
    TempDir dir;
    int port = 0;
    pid_t pid = -1;
    std::string name;
    std::string image(int disk) const { return dir.file("hd" + std::string(1, "abcd"[disk]) + ".img"); }
};

// A port on 127.0.0.1 that nothing listens on now.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// Whether an SSH server answers on the port: QEMU accepts a connection
// before the guest listens, and then closes it without a word.
bool ssh_answers(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    char banner[4] = {};
    size_t got = 0;
    if (connect(s, (sockaddr *)&a, sizeof a) == 0) {
        pollfd p{s, POLLIN, 0};
        while (got < sizeof banner && poll(&p, 1, 2000) == 1) {
            ssize_t n = read(s, banner + got, sizeof banner - got);
            if (n <= 0)
                break;
            got += n;
        }
    }
    close(s);
    return got == sizeof banner && std::string(banner, 4) == "SSH-";
}

// The fleet, booted once for every case and stopped by pid however the
// run ends: at the end, or, where the test program dies, by the signal
// the kernel sends its children's emulators then.
struct Fleet {
    TempDir dir;
    std::vector<std::unique_ptr<Appliance>> appliances;
    std::map<std::string, std::string> release; // program -> sha256, from SHA256SUMS
    std::map<std::string, std::string> older;   // the same for the older builds at boot
    std::string leftover;                       // the SHA-256 of LEFTOVER

    ~Fleet()
    {
        for (auto &a : appliances)
            if (a->pid > 0)
                kill(a->pid, SIGTERM);
        for (auto &a : appliances)
            if (a->pid > 0)
                waitpid(a->pid, nullptr, 0);
    }

    std::string ssh_command() const
    {
        return "ssh -i " + dir.file("key") + " -o IdentitiesOnly=yes -o BatchMode=yes -o UserKnownHostsFile=" +
               dir.file("known_hosts") + " -o StrictHostKeyChecking=yes -o ConnectTimeout=10 " + KEEPALIVE;
    }
};
Fleet *fleet;

std::string unavailable()
{
    for (const char *tool : {"ansible-playbook", "ssh", "ssh-keygen", "mkfs.ext4", "tar"})
        if (run({"sh", "-c", std::string("command -v ") + tool}).status != 0)
            return std::string(tool) + " is not installed (tests/setup.sh installs it)";
    for (std::string f : {"/vm/initramfs.cpio.gz", "/vm/ssh_host_key.pub"})
        if (access((APPLIANCE_DIR + f).c_str(), R_OK) != 0)
            return "no virtual appliance in " APPLIANCE_DIR " (cmake --build --preset appliance)";
    if (access((ARCHIVE + ".tar.gz").c_str(), R_OK) != 0)
        return "no release archive (cpack --preset appliance)";
    return "";
}

// Where an appliance has hooks, its tar, sync and mv each call /bin/hook
// once they ran: a point of a deploy's progress. While /tmp/hook-at holds
// "N ACTION", the Nth point does ACTION: "cut" ends the SSH session it runs
// in (the nearest dropbear above it), as a lost connection would, and fails
// the command; "stop" says so on the second serial port, where the test
// waits to kill or stop the emulator, and waits, until /tmp/hook-go is made
// or a minute has passed, and fails the command.
const char HOOKS[] = R"SH(cat >/bin/hook <<'HOOK'
#!/bin/sh
[ -f /tmp/hook-at ] || exit 0
read -r at action </tmp/hook-at
n=$(($(cat /tmp/hook-count 2>/dev/null || echo 0) + 1))
echo $n >/tmp/hook-count
[ "$n" = "$at" ] || exit 0
rm /tmp/hook-at /tmp/hook-count
if [ "$action" = cut ]; then
    p=$$
    while [ "$p" -gt 1 ] && read -r pid comm state p rest </proc/$p/stat && [ "$comm" != "(dropbear)" ]; do :; done
    [ "$p" -gt 1 ] && kill -9 "$pid"
else
    echo "@@ hook $n $1" >/dev/ttyS1
    i=0
    while [ ! -f /tmp/hook-go ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    rm -f /tmp/hook-go
fi
exit 1
HOOK
chmod 755 /bin/hook
for c in tar sync mv; do
    rm /bin/$c
    printf '#!/bin/sh\nbusybox %s "$@" || exit\nexec hook %s\n' $c $c >/bin/$c
    chmod 755 /bin/$c
done
)SH";

// The points of a deploy with tar and sha256sum, as the hooks count them:
// the copies unpacked, synced, each moved into place (in the programs'
// order), the folder synced.
constexpr int UNPACKED = 1, SYNCED = 2;
int moved(int programs) { return SYNCED + programs; }
int folder_synced(int programs) { return moved(programs) + 1; }

// The scenario each appliance boots: root's key, the two older programs
// and a copy left by a deploy cut short in BIN, sha256sum or tar truly gone
// from the appliances NO_SHA256SUM and NO_TAR, and the hooks on HOOKED; then
// the SSH server.
std::string scenario(int appliance, const std::string &public_key)
{
    std::string s = "mkdir -p /root/.ssh " + BIN + "\n" + "echo '" + public_key + "' >/root/.ssh/authorized_keys\n" +
                    "for p in /usr/sbin/*; do cat \"$p\" >" + BIN + "/\"${p##*/}\"; done\n" + "chmod 755 " + BIN +
                    "/*\n";
    for (const std::string &p : OLDER)
        s += "echo '" + OLDER_LINE + "' >>" + BIN + "/" + p + "\n";
    s += "echo '" + LEFTOVER_LINE + "' >" + BIN + "/" + LEFTOVER + "\n";
    if (appliance == NO_SHA256SUM)
        s += "rm /bin/sha256sum\n";
    if (appliance == NO_TAR)
        s += "rm /bin/tar\n";
    if (appliance == HOOKED)
        s += HOOKS;
    return s + "serve\n";
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// A key for root's login, made in DIR ("key", "key.pub"), and beside it
// "known_hosts", the image's host key at each of PORTS; the public key's
// line, or "" where ssh-keygen failed.
std::string make_keys(const TempDir &dir, const std::vector<int> &ports)
{
    if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", dir.file("key")}).status != 0)
        return "";
    std::string key = read_file(dir.file("key.pub")), host_key = read_file(APPLIANCE_DIR "/vm/ssh_host_key.pub");
    key.erase(key.find_last_not_of("\n") + 1);
    host_key.erase(host_key.find_last_not_of("\n") + 1);
    std::string known;
    for (int port : ports)
        known += "[127.0.0.1]:" + std::to_string(port) + " " + host_key + "\n";
    write_file(dir.file("known_hosts"), known);
    return key;
}

// The inventory's connection, as the README's: the key, the host keys
// checked, and keep-alives that end a session a frozen appliance holds.
std::string connection_vars(const TempDir &dir)
{
    return "    ansible_host: 127.0.0.1\n    ansible_user: root\n    ansible_ssh_private_key_file: " + dir.file("key") +
           "\n    ansible_ssh_common_args: >-\n      -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
           dir.file("known_hosts") + " -o StrictHostKeyChecking=yes " + KEEPALIVE + "\n";
}

// Starts A's emulator, on A.port, with DRIVES (QEMU's -drive options, in
// order hda to hdd) and the SCENARIO given; ends with the test program.
void start_appliance(Appliance &a, const std::vector<std::string> &drives, const std::string &scenario)
{
    write_file(a.dir.file("scenario"), scenario);
    std::vector<std::string> argv = {RUN_VM, APPLIANCE_DIR "/vm", a.dir.file("scenario"), a.dir.file("vm")};
    argv.insert(argv.end(), drives.begin(), drives.end());
    std::string port = std::to_string(a.port);
    a.pid = fork();
    if (a.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // timeout passes it to the emulator
        setenv("VM_SSH_PORT", port.c_str(), 1);
        setenv("VM_MEMORY", "24", 1);
        setenv("VM_TIMEOUT", "900", 1);
        std::vector<char *> args;
        for (std::string &s : argv)
            args.push_back(s.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
}

// "" once each of APPLIANCES answers SSH, within two minutes; else why not.
std::string answering(const std::vector<Appliance *> &appliances)
{
    time_t deadline = time(nullptr) + 120;
    for (Appliance *a : appliances) {
        while (!ssh_answers(a->port)) {
            bool ended = waitpid(a->pid, nullptr, WNOHANG) == a->pid;
            if (ended)
                a->pid = -1; // reaped: its number may be another's soon
            if (ended || time(nullptr) > deadline) {
                std::cout << read_file(a->dir.file("vm/console.log")) << read_file(a->dir.file("vm/transcript.log"))
                          << read_file(a->dir.file("vm/qemu.log"));
                return a->name + " did not answer on port " + std::to_string(a->port);
            }
            usleep(200 * 1000);
        }
    }
    return "";
}

// The emulator itself, which run.sh's timeout (A.pid) runs as its child:
// the process a power cut kills and a freeze stops.
pid_t emulator(const Appliance &a)
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        std::string stat = read_file(e.path().string() + "/stat");
        size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(name_end + 1));
        char state;
        pid_t parent;
        if (rest >> state >> parent && parent == a.pid)
            return (pid_t)atoi(e.path().filename().c_str());
    }
    return -1;
}

// Power off: the emulator killed, as a power cut would end the machine,
// and its runner reaped.
void power_off(Appliance &a)
{
    pid_t e = emulator(a);
    if (e > 0)
        kill(e, SIGKILL);
    else
        kill(a.pid, SIGTERM);
    waitpid(a.pid, nullptr, 0);
    a.pid = -1;
}

// The release archive unpacked in DIR, and SUMS filled with each
// program's SHA-256 from its SHA256SUMS: its folder, or "" where tar failed.
std::string unpack_release(const TempDir &dir, std::map<std::string, std::string> &sums)
{
    if (run({"tar", "-xzf", ARCHIVE + ".tar.gz", "-C", dir.path}).status != 0)
        return "";
    std::string unpacked = dir.file("idtools-" IDTOOLS_VERSION "-i586");
    std::istringstream lines(read_file(unpacked + "/SHA256SUMS"));
    for (std::string l; std::getline(lines, l);)
        if (l.find("  sbin/") == 64)
            sums[l.substr(64 + 7)] = l.substr(0, 64);
    return unpacked;
}

std::string boot_fleet(Fleet &f, int count, bool plain)
{
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    std::vector<int> ports;
    for (int i = 0; i < count; i++)
        ports.push_back(free_port());
    std::string key = make_keys(f.dir, ports);
    if (key.empty())
        return "ssh-keygen failed";
    write_file(f.dir.file("write.cfg"), "[inject-error]\nevent = \"write_aio\"\nerrno = \"5\"\nsector = \"2\"\n");
    std::string inventory = "appliances:\n  hosts:\n";
    std::vector<Appliance *> all;
    for (int i = 0; i < count; i++) {
        auto a = std::make_unique<Appliance>();
        a->name = "appliance" + std::to_string(i + 1);
        a->port = ports[i];
        std::vector<std::string> drives;
        for (int d = 0; d < 4; d++) {
            if (d == 3) {
                write_file(a->image(d), "");
                if (truncate(a->image(d).c_str(), FOREIGN_SIZE) != 0 ||
                    run({"mkfs.ext4", "-q", "-F", a->image(d)}).status != 0)
                    return "mkfs.ext4 failed";
            } else {
                write_file(a->image(d), appliance_disk(d));
            }
            // hdc through QEMU's blkdebug, which fails every write of its
            // id info sector (sector 2); reads go through.
            std::string file = d == 2 ? "blkdebug:" + f.dir.file("write.cfg") + ":" + a->image(d) : a->image(d);
            drives.push_back("file=" + file + ",format=raw,index=" + std::to_string(d));
        }
        start_appliance(*a, drives, scenario(plain ? -1 : i, key));
        inventory += "    " + a->name + ":\n      ansible_port: " + std::to_string(a->port) + "\n      idtools_disks:\n" +
                     "        /dev/hda: {position: " + std::to_string(hda_position(i)) + "}\n" +
                     "        /dev/hdb: {position: 2, clear_system_id: true}\n" + "        /dev/hdc: {}\n" +
                     "        /dev/hdd: {}\n";
        all.push_back(a.get());
        f.appliances.push_back(std::move(a));
    }
    inventory += "  vars:\n" + connection_vars(f.dir) + "    idtools_bindir: " + BIN + "\n";
    write_file(f.dir.file("inventory.yml"), inventory);
    const std::string play = "- name: The fleet\n  hosts: appliances\n  gather_facts: false\n"
                             "  roles:\n    - role: idtools.appliance.fleet\n";
    write_file(f.dir.file("site.yml"), play);
    // A play that leaves fact gathering to ansible.cfg.
    write_file(f.dir.file("implicit.yml"), "- name: The fleet\n  hosts: appliances\n"
                                           "  roles:\n    - role: idtools.appliance.fleet\n");
    // The role used by two plays of one run, as a later play would.
    write_file(f.dir.file("twice.yml"), play + play);
    // A rolling rollout, as the README's: one, then two, then one.
    write_file(f.dir.file("rollout.yml"), "- name: The fleet, a few at a time\n  hosts: appliances\n  gather_facts: false\n"
                                          "  serial: [1, 2, 1]\n  vars:\n    idtools_stop_on_failure: true\n"
                                          "  roles:\n    - role: idtools.appliance.fleet\n");
    // What every run costs at least: Ansible's start and a session each.
    write_file(f.dir.file("bare.yml"), "- name: A bare play\n  hosts: appliances\n  gather_facts: false\n"
                                       "  tasks:\n    - name: One command\n      ansible.builtin.raw: \"true\"\n");
    write_file(f.dir.file("ansible.cfg"), "");

    // The release, and one whose idinfo is not what its SHA256SUMS says.
    std::string unpacked = unpack_release(f.dir, f.release);
    if (unpacked.empty())
        return "the release could not be unpacked";
    Result r;
    for (const std::string &p : OLDER) {
        r = run({"sh", "-c", "{ cat \"$1\"; echo \"$2\"; } | sha256sum", "sh", unpacked + "/sbin/" + p, OLDER_LINE});
        f.older[p] = r.out.substr(0, 64);
    }
    f.leftover = run({"sh", "-c", "echo \"$1\" | sha256sum", "sh", LEFTOVER_LINE}).out.substr(0, 64);
    // The release with SHA256SUMS in sha256sum's binary mode, "DIGEST *PATH".
    r = run({"sh", "-c", "cp -R \"$1\" \"$2\" && sed -i 's/^\\([0-9a-f]\\{64\\}\\)  /\\1 */' \"$2/SHA256SUMS\"", "sh",
             unpacked, f.dir.file("binary")});
    if (r.status != 0 || read_file(f.dir.file("binary/SHA256SUMS")).find(" *sbin/idinfo\n") == std::string::npos)
        return "the binary-mode release: " + r.err;
    r = run({"sh", "-c",
             "cp -R \"$1\" \"$2\" && echo tampered >>\"$2/sbin/idinfo\" && "
             "sed -i \"s|^[0-9a-f]*  sbin/idinfo\\$|$(echo a later build | sha256sum | cut -c1-64)  sbin/idinfo|\" "
             "\"$2/SHA256SUMS\"",
             "sh", unpacked, f.dir.file("tampered")});
    if (r.status != 0)
        return "the tampered release: " + r.err;

    // Up when every SSH server answers; booted at once, they take seconds.
    std::string failure = answering(all);
    if (failure.empty())
        std::cout << "[ fleet    ] booted, SSH answering: " << seconds_since(started) << " s\n";
    return failure;
}

class FleetEnvironment : public testing::Environment {
    void TearDown() override { delete fleet; }
};
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new FleetEnvironment);

// ansible-playbook ARGS in DIR (its home, temporary files and connections
// there), with ENV added, the tests' JSON callback and ssh counted into
// DIR/ssh.log (emptied first), started; five minutes at most.
Started start_ansible(const TempDir &dir, const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    write_file(dir.file("ssh.log"), "");
    std::vector<std::string> argv = {
        "timeout",
        "300",
        "env",
        "ANSIBLE_CONFIG=" + dir.file("ansible.cfg"),
        "ANSIBLE_COLLECTIONS_PATH=" SOURCE_DIR "/ansible",
        "ANSIBLE_HOME=" + dir.file("ansible"),
        "ANSIBLE_LOCAL_TEMP=" + dir.file("ansible/tmp"),
        "ANSIBLE_SSH_CONTROL_PATH_DIR=" + dir.file("cp"),
        "ANSIBLE_SSH_ARGS=-o ControlMaster=auto -o ControlPersist=30s",
        "ANSIBLE_SSH_EXECUTABLE=" SOURCE_DIR "/tests/ansible/counted-ssh",
        "FLEET_SSH_LOG=" + dir.file("ssh.log"),
        "ANSIBLE_CALLBACK_PLUGINS=" SOURCE_DIR "/tests/ansible",
        "ANSIBLE_STDOUT_CALLBACK=fleet_json",
        "ANSIBLE_RETRY_FILES_ENABLED=0",
        "ANSIBLE_FORKS=" + std::to_string(APPLIANCES)};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back("ansible-playbook");
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv);
}

// What a started ansible-playbook printed, parsed, once it ends.
json finish_ansible(const Started &started)
{
    Result r = finish(started);
    json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded())
        ADD_FAILURE() << "ansible-playbook printed no JSON (status " << r.status << "):\n" << r.out << r.err;
    return j;
}

json ansible(const TempDir &dir, const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    return finish_ansible(start_ansible(dir, env, args));
}

// The playbook SITE over the fleet's inventory.
json playbook(const std::vector<std::string> &options, const std::string &site = "site.yml",
              const std::vector<std::string> &env = {})
{
    std::vector<std::string> args = {"-i", fleet->dir.file("inventory.yml"), fleet->dir.file(site)};
    args.insert(args.end(), options.begin(), options.end());
    return ansible(fleet->dir, env, args);
}

// The SSH sessions the last playbook opened on each appliance: one for
// each command, and for each file sent or fetched.
std::map<std::string, int> sessions()
{
    std::map<std::string, int> count;
    std::istringstream log(read_file(fleet->dir.file("ssh.log")));
    for (std::string port; std::getline(log, port);)
        for (auto &a : fleet->appliances)
            if (std::to_string(a->port) == port)
                count[a->name]++;
    return count;
}

// What a cached fact holds, its wrappings taken off: from ansible-core 2.19
// on, the cache keeps its facts as a JSON text ("__payload__") whose values
// are each wrapped with the place they came from ({"value": ..., "tags":
// ..., "__ansible_type": ...}).
json unwrapped(const json &j)
{
    if (j.is_object() && j.contains("__payload__") && j["__payload__"].is_string())
        return unwrapped(json::parse(j["__payload__"].get<std::string>(), nullptr, false));
    if (j.is_object() && j.contains("__ansible_type") && j.contains("value"))
        return unwrapped(j["value"]);
    if (!j.is_structured())
        return j;
    json out = j.is_object() ? json::object() : json::array();
    for (auto it = j.begin(); it != j.end(); ++it)
        if (j.is_object())
            out[it.key()] = unwrapped(it.value());
        else
            out.push_back(unwrapped(it.value()));
    return out;
}

// What the jsonfile fact cache holds for HOST, unwrapped: its file is
// named by the host, from ansible-core 2.19 on with the prefix of its
// format ("s1_"); null where there is none.
json cached_facts(const std::string &host)
{
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(fleet->dir.file("facts"), ec)) {
        std::string name = f.path().filename();
        if (name == host || name.ends_with("_" + host))
            return unwrapped(json::parse(read_file(f.path()), nullptr, false));
    }
    return nullptr;
}

// The value of the first KEY found in J, at any depth: a cache's format
// may wrap what it keeps.
json found(const json &j, const std::string &key)
{
    if (j.is_object() && j.contains(key))
        return j[key];
    if (j.is_structured())
        for (const json &v : j)
            if (json f = found(v, key); !f.is_null())
                return f;
    return nullptr;
}

// The result of the role's task named, on an appliance, in the play (a
// play with serial is one for each batch to the callback); in any, where
// PLAY is -1.
json task(const json &run, const std::string &name, const std::string &host, int play = 0)
{
    for (int p = play < 0 ? 0 : play; p < (play < 0 ? (int)run["plays"].size() : play + 1); p++)
        for (const json &t : run["plays"][p]["tasks"])
            if (t["task"]["name"] == "idtools.appliance.fleet : " + name && t["hosts"].contains(host))
                return t["hosts"][host];
    ADD_FAILURE() << "no task " << name << " on " << host;
    return json::object();
}

// What an appliance holds after a run, as summed and listed there: each
// file in FOLDER (hidden ones too: a copy left behind would show) and its
// SHA-256, and what root's home holds (where Ansible would leave its
// temporary folders).
struct Holdings {
    std::map<std::string, std::string> sums;
    std::string home;
};
// COMMAND run on appliance A as an engineer runs one, within a minute.
Result on(const Appliance &a, const std::string &command)
{
    return run({"timeout", "60", "sh", "-c", fleet->ssh_command() + " -p " + std::to_string(a.port) + " root@127.0.0.1 \"$1\"",
                "sh", command});
}

Holdings holdings(const Appliance &a, const std::string &folder = BIN)
{
    Result r = run({"sh", "-c", fleet->ssh_command() + " -p " + std::to_string(a.port) + " root@127.0.0.1 'cd " +
                                    folder + " && busybox sha256sum $(ls -A); echo @@ && ls -A /root'"});
    Holdings h;
    std::istringstream in(r.out);
    std::string l;
    while (std::getline(in, l) && l != "@@")
        if (l.size() > 66)
            h.sums[l.substr(66)] = l.substr(0, 64);
    while (std::getline(in, l))
        h.home += l + "\n";
    return h;
}

// The role's one task, which deploys and sets the disks; its diff is a list,
// the programs' first, then the disks'.
const char TASK[] = "Install the release's programs and set the disks as the inventory asks";
const char FACT[] = "idtools_disks_found";

struct FleetCase {
    const char *name;
    std::vector<std::string> options; // of ansible-playbook
    int changed;                      // tasks changed on every appliance
    const char *failed_task;          // the task that fails on every appliance, or none
    const char *failure;              // what its message says
    bool applied;                     // disks and programs as wanted, else as at boot
    // What the tasks report: the changes the inventory asks for (with
    // diffs), none, or (nullopt) not looked at.
    std::optional<bool> reports_changes;
    // The commands (SSH sessions) on each appliance with sha256sum and tar
    // (see commands_on()).
    int commands;
    int sent = 0;                  // programs the deploy sends
    const char *site = "site.yml"; // the playbook
    bool cached = false;           // with a fact cache, kept from case to case
    const char *gathering = "";    // ansible.cfg's gathering, where not the default
    int hdb = 2;                   // hdb's position where the disks are as wanted
};

// The commands on appliance I where those with sha256sum and tar make
// COMMANDS: the one without sha256sum reads programs back once for each of
// the PLAYS where they are summed, and where the deploy sends programs, it
// unpacks them in one command, reads them back in one more, and moves (or
// removes) them in a third, where the others do all in one; the one
// without tar sends each program of SENT in a session of its own.
int commands_on(int i, int commands, int plays, int sent)
{
    if (i == NO_SHA256SUM && commands)
        return commands + plays + (sent ? 2 : 0);
    if (i == NO_TAR)
        return commands + sent;
    return commands;
}

const char REFUSED[] = R"({"idtools_disks": {"/dev/hdc": {"clear_system_id": true}, "/dev/hdd": {"position": 2}}})";
const char WRITE_FAILS[] = R"({"idtools_disks": {"/dev/hdb": {"position": 3}, "/dev/hdc": {"position": 4}}})";
// A name that a shell would run as two commands: refused before any runs.
const char UNSAFE[] = R"({"idtools_disks": {"/dev/hda; setposition /dev/hda 4": {"position": 1}}})";

// The fleet of COUNT appliances, booted by the first test that asks; ""
// or why it did not. A PLAIN fleet's appliances all have tar, sha256sum and
// no hooks, as a fleet's would: the benchmark's.
std::string booted(int count = APPLIANCES, bool plain = false)
{
    static std::string failure = [count, plain] {
        fleet = new Fleet;
        return boot_fleet(*fleet, count, plain);
    }();
    return failure;
}

const std::string ARCHIVE_OPTION = "idtools_release=" + ARCHIVE + ".tar.gz";

// Ansible's jsonfile fact cache, kept in the fleet's folder from run to run.
std::vector<std::string> fact_cache()
{
    return {"ANSIBLE_CACHE_PLUGIN=jsonfile", "ANSIBLE_CACHE_PLUGIN_CONNECTION=" + fleet->dir.file("facts")};
}

// Whether FILE comes to hold TEXT within SECONDS, while STARTED runs.
bool shows(const std::string &file, const std::string &text, int seconds, const Started &started)
{
    for (time_t end = time(nullptr) + seconds; time(nullptr) < end; usleep(20 * 1000)) {
        if (read_file(file).find(text) != std::string::npos)
            return true;
        if (!still_running(started))
            return read_file(file).find(text) != std::string::npos;
    }
    return false;
}

// fsck.fat -n's findings on IMAGE: every line but its name and version,
// its summary, and the mark a file system not unmounted keeps (which a power
// cut always leaves, and which is no damage).
std::string fat_findings(const std::string &image)
{
    Result r = run({"fsck.fat", "-n", image});
    std::string findings;
    std::istringstream lines(r.out + r.err);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && !l.starts_with("fsck.fat ") && !l.starts_with("Dirty bit is set.") &&
            l != " Automatically removing dirty bit." && l != "Leaving filesystem unchanged." &&
            !l.starts_with(image + ": "))
            findings += l + "\n";
    return r.status > 1 ? "fsck.fat ended with status " + std::to_string(r.status) + "\n" + findings : findings;
}

// Each file in FOLDER of the FAT IMAGE, hidden ones too, and its SHA-256.
std::map<std::string, std::string> fat_sums(const std::string &image, const std::string &folder)
{
    std::map<std::string, std::string> sums;
    std::istringstream lines(run({"sh", "-c",
                                  "for f in $(mdir -i \"$1\" -b -a \"::$2\"); do "
                                  "echo \"$(mtype -i \"$1\" \"$f\" | sha256sum | cut -c1-64) ${f#::$2/}\"; done",
                                  "sh", image, folder})
                                 .out);
    for (std::string l; std::getline(lines, l);)
        if (l.size() > 65)
            sums[l.substr(65)] = l.substr(0, 64);
    return sums;
}

// A deploy onto a persistent disk, the appliance's FAT stick, the
// appliance's power cut (its emulator killed) at each point of the deploy:
// the copies unpacked, synced, each program moved into place, the folder
// synced; each run starting from what the cut before left. The stick then
// passes fsck.fat -n (but for the copies' space where they were still
// being written) and holds one release or the other, whole: the old one up
// to the folder's sync, the new one from it on; and from the copies' sync
// on, each copy is the release's program, whole. Then a deploy from
// the old release again, the power cut just after the play reports
// success: the new release, whole, and nothing to install once the
// appliance is started again.
TEST(Fleet, PowerCut)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    for (const char *tool : {"mkfs.vfat", "fsck.fat", "mmd", "mcopy", "mdir", "mtype"})
        SKIP_IF_UNAVAILABLE(run({"sh", "-c", std::string("command -v ") + tool}).status == 0
                                ? ""
                                : std::string(tool) + " is not installed (tests/setup.sh installs it)");
    TempDir dir;
    std::map<std::string, std::string> release, older;
    std::string unpacked = unpack_release(dir, release);
    ASSERT_NE(unpacked, "");
    const int programs = (int)release.size();
    mkdir(dir.file("old").c_str(), 0755);
    for (auto &[name, sum] : release)
        write_file(dir.file("old/" + name), read_file(unpacked + "/sbin/" + name) + OLDER_LINE + "\n");
    std::istringstream sums(run({"sh", "-c", "cd \"$1\" && sha256sum *", "sh", dir.file("old")}).out);
    for (std::string l; std::getline(sums, l);)
        older[l.substr(66)] = l.substr(0, 64);
    // The stick as the old release left it.
    const std::string stick = dir.file("stick.img"), folder = "/idtools";
    auto old_stick = [&] {
        write_file(stick, "");
        Result r = run({"sh", "-c", "truncate -s 16M \"$1\" && mkfs.vfat -F 16 \"$1\" >/dev/null && mmd -i \"$1\" ::" +
                                        folder + " && mcopy -i \"$1\" \"$2\"/* ::" + folder,
                        "sh", stick, dir.file("old")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(fat_sums(stick, folder), older);
    };
    old_stick();

    Appliance a;
    a.name = "stick";
    a.port = free_port();
    std::string key = make_keys(dir, {a.port});
    ASSERT_NE(key, "");
    write_file(dir.file("ansible.cfg"), "");
    write_file(dir.file("inventory.yml"), "stick:\n  hosts:\n    stick:\n      ansible_port: " + std::to_string(a.port) +
                                              "\n  vars:\n" + connection_vars(dir) +
                                              "    idtools_bindir: /media/usb" + folder + "\n");
    write_file(dir.file("site.yml"), "- name: The stick\n  hosts: stick\n  gather_facts: false\n"
                                     "  roles:\n    - role: idtools.appliance.fleet\n");
    const std::vector<std::string> play = {"-i", dir.file("inventory.yml"), dir.file("site.yml"), "-e", ARCHIVE_OPTION};
    // Started with the stick mounted, as the appliance's /media/usb, and
    // its power cut at the hooks' point AT (none where 0).
    auto boot = [&](int at) {
        std::string s = "mkdir -p /root/.ssh /media/usb\necho '" + key +
                        "' >/root/.ssh/authorized_keys\nmount -t vfat /dev/hdd /media/usb\n" + HOOKS;
        if (at)
            s += "echo '" + std::to_string(at) + " stop' >/tmp/hook-at\n";
        start_appliance(a, {"file=" + stick + ",format=raw,index=3"}, s + "serve\n");
        return answering({&a});
    };

    for (int at = UNPACKED; at <= folder_synced(programs); at++) {
        SCOPED_TRACE("the power cut at point " + std::to_string(at));
        ASSERT_EQ(boot(at), "");
        Started deploy = start_ansible(dir, {}, play);
        bool reached = shows(a.dir.file("vm/transcript.log"), "@@ hook " + std::to_string(at) + " ", 120, deploy);
        power_off(a);
        json out = finish_ansible(deploy);
        ASSERT_TRUE(reached) << "the deploy did not reach the point";
        ASSERT_TRUE(out.is_object());
        json result = task(out, TASK, "stick");
        EXPECT_TRUE(result.value("unreachable", false) || result.value("failed", false)) << result.dump(1);
        std::string findings = fat_findings(stick);
        if (at == UNPACKED && std::regex_match(findings, std::regex("Reclaimed [0-9]+ unused clusters \\([0-9]+ bytes\\)\\.\n"))) {
            // The copies' clusters, written back while tar wrote them, not
            // yet named in the folder: space fsck.fat reclaims, as it does
            // here, and neither release's.
            EXPECT_EQ(run({"fsck.fat", "-a", stick}).status, 1);
            findings = fat_findings(stick);
        }
        EXPECT_EQ(findings, "");
        std::map<std::string, std::string> expected = at < folder_synced(programs) ? older : release;
        std::map<std::string, std::string> held = fat_sums(stick, folder);
        if (at == UNPACKED) // what tar wrote is not synced yet: any of it may be there or not
            std::erase_if(held, [](auto &f) { return f.first.starts_with("."); });
        else if (at < folder_synced(programs))
            for (auto &[name, sum] : release)
                expected["." + name + ".idtools-new"] = sum;
        EXPECT_EQ(held, expected);
    }

    // The power cut just after the play reports success.
    old_stick();
    ASSERT_EQ(boot(0), "");
    json out = finish_ansible(start_ansible(dir, {}, play));
    power_off(a);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["stats"]["stick"]["failures"], 0);
    EXPECT_EQ(out["stats"]["stick"]["changed"], 1);
    EXPECT_EQ(fat_findings(stick), "");
    EXPECT_EQ(fat_sums(stick, folder), release);
    ASSERT_EQ(boot(0), "");
    out = finish_ansible(start_ansible(dir, {}, play));
    power_off(a);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["stats"]["stick"]["changed"], 0);
    EXPECT_EQ(out["stats"]["stick"]["failures"], 0);
}

TEST(Fleet, Cases)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    const std::string &archive = ARCHIVE_OPTION;
    std::string tampered = "idtools_release=" + fleet->dir.file("tampered");
    std::string binary = "idtools_release=" + fleet->dir.file("binary");
    const std::vector<std::string> cache = fact_cache();

    // An unchanged appliance: one command sums its programs and reads its
    // disks. An apply adds one that takes the programs in one stream,
    // checks, syncs and moves them into place, then runs the tools and reads
    // the disks again; a disk's change alone, one that does the last two.
    const FleetCase cases[] = {
        {"check", {"-e", archive, "--check", "--diff"}, 1, nullptr, "", false, true, 1},
        {"apply", {"-e", archive, "--diff"}, 1, nullptr, "", true, true, 2, (int)OLDER.size()},
        {"again", {"-e", archive, "--diff"}, 0, nullptr, "", true, false, 1},
        // The fact outranks inventory variables wherever it is kept: from
        // the cache on a later run, and for a later play in one run.
        {"fact cache", {"-e", archive}, 0, nullptr, "", true, false, 1, 0, "site.yml", true},
        {"fact cache, again", {"-e", archive}, 0, nullptr, "", true, false, 1, 0, "site.yml", true},
        // The README's play under smart gathering (its gather_facts: false
        // holds), and a play that says nothing of it under explicit.
        {"smart gathering", {"-e", archive}, 0, nullptr, "", true, false, 1, 0, "site.yml", true, "smart"},
        {"explicit gathering", {"-e", archive}, 0, nullptr, "", true, false, 1, 0, "implicit.yml", false, "explicit"},
        {"two plays", {"-e", archive}, 0, nullptr, "", true, false, 2, 0, "twice.yml"},
        {"binary-mode sums", {"-e", binary}, 0, nullptr, "", true, false, 1},
        {"tampered", {"-e", tampered}, 0, TASK, "idinfo does not match the release", true, {}, 2, 1},
        // Refused before anything is sent or written.
        {"refused", {"-e", archive, "-e", REFUSED}, 0, TASK,
         "ERR: /dev/hdd holds an ext4 file system, not an id info sector!", true, {}, 1},
        // hdb set, then hdc's write failing (the tool's line, status 255,
        // which must not pass for ssh's own): the change counted (hdc too
        // reads otherwise after it, an I/O error), and the fact, kept in the
        // cache, what the disks hold; then hdb set back.
        {"write fails", {"-e", archive, "-e", WRITE_FAILS}, 1, TASK, "ERR: Can't write id info sector!", true, {},
         2, 0, "site.yml", true, "", 3},
        {"set back", {"-e", archive}, 1, nullptr, "", true, {}, 2, 0, "site.yml", true},
        {"unsafe name", {"-e", archive, "-e", UNSAFE}, 0, TASK, "not a disk: '/dev/hda; setposition", true, {}, 0},
    };
    std::vector<std::string> foreign; // hdd's bytes at boot, which nothing may change
    for (auto &a : fleet->appliances)
        foreign.push_back(read_file(a->image(3)));

    for (const FleetCase &c : cases) {
        SCOPED_TRACE(c.name);
        timespec started;
        clock_gettime(CLOCK_MONOTONIC, &started);
        std::vector<std::string> env = c.cached ? cache : std::vector<std::string>{};
        if (*c.gathering)
            env.push_back(std::string("ANSIBLE_GATHERING=") + c.gathering);
        json out = playbook(c.options, c.site, env);
        std::cout << "[ fleet    ] " << c.name << ": " << seconds_since(started) << " s\n";
        ASSERT_TRUE(out.is_object());
        int plays = (int)out["plays"].size();
        std::map<std::string, int> commands = sessions();
        for (int i = 0; i < APPLIANCES; i++) {
            const Appliance &a = *fleet->appliances[i];
            SCOPED_TRACE(a.name);
            const json &stats = out["stats"][a.name];
            EXPECT_EQ(stats["changed"], c.changed);
            EXPECT_EQ(stats["failures"], c.failed_task ? 1 : 0);
            EXPECT_EQ(stats["unreachable"], 0);
            EXPECT_EQ(commands[a.name], commands_on(i, c.commands, plays, c.sent));
            if (c.failed_task) {
                json failed = task(out, c.failed_task, a.name);
                EXPECT_EQ(failed["failed"], true);
                EXPECT_NE(failed["msg"].get<std::string>().find(c.failure), std::string::npos) << failed["msg"];
            }
            if (c.cached) {
                json fact = found(cached_facts(a.name), FACT);
                EXPECT_EQ(found(found(fact, "/dev/hdb"), "position"), c.hdb) << "the fact in the cache: " << fact.dump();
            }

            // What changed: the disks (read here, on the images) and the
            // programs, as wanted or as at boot; hdc and hdd never.
            for (int d = 0; d < 3; d++) {
                Disk disk = c.applied ? wanted(i, d) : at_boot(d);
                if (d == 1 && c.applied)
                    disk.position = c.hdb;
                EXPECT_EQ(idinfo_report(DISKS[d], read_file(a.image(d))), disk.report(DISKS[d]));
            }
            EXPECT_EQ(read_file(a.image(3)), foreign[i]) << "hdd changed";
            Holdings now = holdings(a);
            std::map<std::string, std::string> expected = fleet->release;
            if (!c.applied) {
                for (const std::string &p : OLDER)
                    expected[p] = fleet->older[p];
                expected[LEFTOVER] = fleet->leftover; // removed by the first run that may change anything
            }
            EXPECT_EQ(now.sums, expected);
            EXPECT_EQ(now.home, ".ssh\n"); // and nothing of Ansible's

            // What the plugins said of it.
            if (c.reports_changes == true) {
                json deploy = task(out, TASK, a.name), disks = deploy;
                EXPECT_EQ(deploy["installed"], json(OLDER));
                std::string before, after;
                for (const std::string &p : OLDER) {
                    before += fleet->older[p] + "  " + p + "\n";
                    after += fleet->release[p] + "  " + p + "\n";
                }
                EXPECT_EQ(deploy["diff"][0]["before"], before);
                EXPECT_EQ(deploy["diff"][0]["after"], after);
                EXPECT_EQ(disks["commands"], json(wanted_commands(i)));
                std::string disk_before, disk_after;
                for (int d = 0; d < 2; d++) {
                    if (d == 0 && hda_position(i) == 1)
                        continue; // already at its position
                    disk_before += DISKS[d] + " position=" + std::to_string(at_boot(d).position) +
                                   " system_id=" + at_boot(d).system_id + "\n";
                    disk_after += DISKS[d] + " position=" + std::to_string(wanted(i, d).position) +
                                  " system_id=" + wanted(i, d).system_id + "\n";
                }
                EXPECT_EQ(disks["diff"][1]["before"], disk_before);
                EXPECT_EQ(disks["diff"][1]["after"], disk_after);
                // The foreign disk, only read, is a fact with the tool's line.
                EXPECT_EQ(disks["ansible_facts"][FACT]["/dev/hdd"]["failed"],
                          "ERR: /dev/hdd holds an ext4 file system, not an id info sector!");
            }
            if (c.reports_changes == false)
                for (int p = 0; p < plays; p++) {
                    EXPECT_EQ(task(out, TASK, a.name, p)["installed"], json::array());
                    EXPECT_EQ(task(out, TASK, a.name, p)["commands"], json::array());
                }
        }
        if (HasFailure())
            std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";
    }
}

// Check mode where the tools are not installed yet: the real run would
// install them first, so the disks are not read but foretold, nothing is
// sent or made, and the fact cache keeps what the last run read. Then the
// real run.
TEST(Fleet, CheckBeforeInstalling)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    const std::string folder = "/opt/idtools";
    json read = playbook({"-e", ARCHIVE_OPTION}, "site.yml", fact_cache());
    ASSERT_TRUE(read.is_object());
    std::map<std::string, std::string> cached;
    for (auto &a : fleet->appliances) {
        cached[a->name] = cached_facts(a->name).dump();
        EXPECT_NE(cached[a->name].find("\"position\""), std::string::npos) << cached[a->name];
    }
    json out = playbook({"-e", ARCHIVE_OPTION, "-e", "idtools_bindir=" + folder, "--check", "--diff"}, "site.yml",
                        fact_cache());
    ASSERT_TRUE(out.is_object());
    std::map<std::string, int> commands = sessions();
    std::vector<std::string> all;
    for (auto &[name, sum] : fleet->release)
        all.push_back(name);
    for (int i = 0; i < APPLIANCES; i++) {
        const Appliance &a = *fleet->appliances[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(out["stats"][a.name]["failures"], 0);
        EXPECT_EQ(out["stats"][a.name]["changed"], 1);
        EXPECT_EQ(commands[a.name], commands_on(i, 1, 1, 0));
        EXPECT_EQ(task(out, TASK, a.name)["installed"], json(all));
        json disks = task(out, TASK, a.name);
        // Not read, so every disk given a state would be set.
        std::vector<std::string> foretold = {"setposition /dev/hda " + std::to_string(hda_position(i)),
                                             "setposition /dev/hdb 2", "clearsysid /dev/hdb"};
        EXPECT_EQ(disks["commands"], json(foretold));
        EXPECT_EQ(disks["diff"][1]["after"], "/dev/hda position=" + std::to_string(hda_position(i)) +
                                              "\n/dev/hdb position=2 system_id=" + ZERO_ID + "\n");
        EXPECT_NE(disks["msg"].get<std::string>().find(folder + "/idinfo is to be installed first"), std::string::npos)
            << disks["msg"];
        Result r = run({"sh", "-c", fleet->ssh_command() + " -p " + std::to_string(a.port) + " root@127.0.0.1 'test -e " +
                                        folder + "'"});
        EXPECT_EQ(r.status, 1) << folder << " was made";
        EXPECT_EQ(cached_facts(a.name).dump(), cached[a.name]);
    }
    if (HasFailure())
        std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";

    // Applied, with hdb to be moved: the programs go in first, the disks
    // are read by the idinfo just installed, then set; a third command.
    // Then hdb is set back.
    const std::string applied = "/opt/applied";
    out = playbook({"-e", ARCHIVE_OPTION, "-e", "idtools_bindir=" + applied, "-e",
                    R"({"idtools_disks": {"/dev/hdb": {"position": 3}}})"});
    ASSERT_TRUE(out.is_object());
    commands = sessions();
    for (int i = 0; i < APPLIANCES; i++) {
        const Appliance &a = *fleet->appliances[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(out["stats"][a.name]["failures"], 0);
        EXPECT_EQ(out["stats"][a.name]["changed"], 1);
        // (without tar, one more makes the folder)
        EXPECT_EQ(commands[a.name], commands_on(i, 3, 1, (int)all.size()) + (i == NO_TAR));
        EXPECT_EQ(task(out, TASK, a.name)["commands"], json({"setposition /dev/hdb 3"}));
        EXPECT_EQ(holdings(a, applied).sums, fleet->release);
        EXPECT_EQ(idinfo_report("/dev/hdb", read_file(a.image(1))), Disk({3, ZERO_ID}).report("/dev/hdb"));
    }
    out = playbook({"-e", ARCHIVE_OPTION});
    ASSERT_TRUE(out.is_object());
    for (int i = 0; i < APPLIANCES; i++)
        EXPECT_EQ(idinfo_report("/dev/hdb", read_file(fleet->appliances[i]->image(1))),
                  wanted(i, 1).report("/dev/hdb"));
    if (HasFailure())
        std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";
}

// A deploy whose connection is lost while it moves the programs into
// place (the appliance HOOKED loses its session after two moves): it
// reports what it changed, as the appliance answers again, and leaves no
// copy; the next run installs the rest.
TEST(Fleet, CutShort)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    const Appliance &a = *fleet->appliances[HOOKED];
    const std::string folder = "/tmp/cut";
    const std::vector<std::string> options = {"-e", ARCHIVE_OPTION, "-e", "idtools_bindir=" + folder, "--limit", a.name};
    Result r = run({"sh", "-c", fleet->ssh_command() + " -p " + std::to_string(a.port) + " root@127.0.0.1 'echo " +
                                    std::to_string(moved(2)) + " cut >/tmp/hook-at'"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> moved = {"clearsysid", "idinfo"}; // the first two, in order
    std::map<std::string, std::string> expected;
    for (const std::string &p : moved)
        expected[p] = fleet->release[p];

    json out = playbook(options);
    ASSERT_TRUE(out.is_object());
    json deploy = task(out, TASK, a.name);
    EXPECT_EQ(deploy["failed"], true);
    EXPECT_EQ(deploy["changed"], true);
    EXPECT_EQ(deploy["installed"], json(moved));
    EXPECT_NE(deploy["msg"].get<std::string>().find("in place: clearsysid, idinfo"), std::string::npos) << deploy["msg"];
    EXPECT_EQ(holdings(a, folder).sums, expected);

    out = playbook(options);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["stats"][a.name]["failures"], 0);
    std::vector<std::string> rest;
    for (auto &[name, sum] : fleet->release)
        if (!expected.count(name))
            rest.push_back(name);
    EXPECT_EQ(task(out, TASK, a.name)["installed"], json(rest));
    EXPECT_EQ(holdings(a, folder).sums, fleet->release);
    if (HasFailure())
        std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";
}

// Inputs refused before anything is sent: the one host is one nothing
// answers for, so that what got through would be unreachable.
TEST(Fleet, Inputs)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    TempDir dir;
    write_file(dir.file("ansible.cfg"), "");
    write_file(dir.file("inventory.yml"), "nowhere:\n  hosts:\n    nowhere:\n      ansible_host: 127.0.0.1\n"
                                          "      ansible_port: " +
                                              std::to_string(free_port()) + "\n");
    const std::string digest(64, 'a'), line = digest + "  sbin/idinfo\n";
    struct Input {
        const char *name, *module, *args; // args in JSON, with $R for the release folder of the case
        std::string sums;                 // its SHA256SUMS
        const char *refusal;              // in the task's message
    } inputs[] = {
        {"bindir ending in a newline", "disks", R"({"disks": ["/dev/hda"], "bindir": "/tmp/nl\n"})", "", "bindir must be"},
        {"dest ending in a newline", "deploy", R"({"src": "$R", "dest": "/tmp/nl\n"})", line, "dest must be"},
        {"dest with ..", "deploy", R"({"src": "$R", "dest": "/usr/sbin/../../tmp"})", line, "dest must be"},
        {"a disk ending in a newline", "disks", R"({"disks": ["/dev/hda\n"]})", "", "not a disk: '/dev/hda\\n'"},
        {"a disk with ..", "disks", R"({"disks": ["/dev/../dev/hda"]})", "", "not a disk"},
        {"a disk named twice", "disks", R"({"disks": {"/dev/./hdb": {}, "/dev/hdb": {"position": 2}}})", "",
         "/dev/./hdb and /dev/hdb name one disk"},
        {"position 1.9", "disks", R"({"disks": {"/dev/hda": {"position": 1.9}}})", "", "integer from 1 to 4: 1.9"},
        {"position \"1\"", "disks", R"({"disks": {"/dev/hda": {"position": "1"}}})", "", "integer from 1 to 4: '1'"},
        {"position true", "disks", R"({"disks": {"/dev/hda": {"position": true}}})", "", "integer from 1 to 4: True"},
        {"position 5", "disks", R"({"disks": {"/dev/hda": {"position": 5}}})", "", "integer from 1 to 4: 5"},
        {"clear_system_id \"yes\"", "disks", R"({"disks": {"/dev/hda": {"clear_system_id": "yes"}}})", "",
         "clear_system_id must be true or false"},
        {"a digest not hex", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", std::string(64, 'g') + "  sbin/idinfo\n",
         "is not a digest and a path"},
        {"a digest in capitals", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", std::string(64, 'A') + "  sbin/idinfo\n",
         "is not a digest and a path"},
        {"a digest too short", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", digest.substr(1) + "  sbin/idinfo\n",
         "is not a digest and a path"},
        {"one space", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", digest + " sbin/idinfo\n",
         "is not a digest and a path"},
        {"a blank line", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", line + "\n" + line,
         "as sha256sum writes them: ''"},
        {"a line twice", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", line + digest + " *sbin/idinfo\n",
         "lists sbin/idinfo twice"},
        {"a program of a shell's name", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", digest + "  sbin/a;b\n",
         "a name refused here"},
        {"no program", "deploy", R"({"src": "$R", "dest": "/tmp/x"})", digest + "  share/a\n", "lists no programs"},
    };
    std::string site = "- name: Inputs\n  hosts: nowhere\n  gather_facts: false\n  tasks:\n";
    int n = 0;
    for (const Input &in : inputs) {
        std::string release = dir.file("release" + std::to_string(n++)), args = in.args;
        if (args.find("$R") != std::string::npos) {
            mkdir(release.c_str(), 0755);
            write_file(release + "/SHA256SUMS", in.sums);
            args.replace(args.find("$R"), 2, release);
        }
        site += "    - name: " + json(in.name).dump() + "\n      idtools.appliance." + in.module + ": " + args +
                "\n      ignore_errors: true\n";
    }
    write_file(dir.file("inputs.yml"), site);
    json out = ansible(dir, {}, {"-i", dir.file("inventory.yml"), dir.file("inputs.yml")});
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["stats"]["nowhere"]["unreachable"], 0);
    EXPECT_EQ(read_file(dir.file("ssh.log")), "") << "a session was opened";
    const json &tasks = out["plays"][0]["tasks"];
    ASSERT_EQ(tasks.size(), std::size(inputs));
    for (size_t i = 0; i < std::size(inputs); i++) {
        SCOPED_TRACE(inputs[i].name);
        const json &got = tasks[i]["hosts"]["nowhere"];
        EXPECT_EQ(got["failed"], true);
        std::string msg = got.value("msg", "");
        EXPECT_NE(msg.find(inputs[i].refusal), std::string::npos) << msg;
    }
}

// Whether FILE comes to hold TEXT after its first FROM bytes within SECONDS,
// while STARTED runs.
bool shows_after(const std::string &file, size_t from, const std::string &text, int seconds, const Started &started)
{
    auto found = [&] {
        std::string now = read_file(file);
        return now.size() > from && now.find(text, from) != std::string::npos;
    };
    for (time_t end = time(nullptr) + seconds; time(nullptr) < end; usleep(20 * 1000))
        if (found() || !still_running(started))
            return found();
    return false;
}

// An appliance that stops mid-deploy, once its copies are synced: frozen
// (its emulator stopped, as a hung machine or a pulled cable leaves it),
// it is UNREACHABLE once the inventory's keep-alives give up, within
// FROZEN seconds; answering, but its command hung, its task fails at the
// role's bound. Either way the others finish and the play ends. Let go, it
// holds no program and no copy in the new folder, and the next run installs
// them there.
TEST(Fleet, Frozen)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    Appliance &a = *fleet->appliances[HOOKED];
    const std::string transcript = a.dir.file("vm/transcript.log");
    struct Row {
        const char *name;
        bool stopped;     // the emulator, else the command alone
        int timeout;      // the role's idtools_timeout
        const char *ends; // the deploy's result: unreachable or failed
        const char *says; // in its message: a regular expression
        double within;    // seconds from the stop to the play's end
    } rows[] = {
        {"frozen", true, 300, "unreachable", "which of them are in place is not known", FROZEN},
        // Ansible's own words for its task timeout, before 2.19 and from it on.
        {"its command hung", false, 20, "failed",
         "failed to execute in the expected time frame \\(20\\)|Timed out after 20 second", 20 + FROZEN},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = std::string("/tmp/") + (row.stopped ? "frozen" : "hung");
        const std::vector<std::string> options = {"-e", ARCHIVE_OPTION, "-e", "idtools_bindir=" + folder,
                                                  "-e", "idtools_timeout=" + std::to_string(row.timeout)};
        ASSERT_EQ(on(a, "echo '" + std::to_string(SYNCED) + " stop' >/tmp/hook-at").status, 0);
        size_t before = read_file(transcript).size();
        std::vector<std::string> args = {"-i", fleet->dir.file("inventory.yml"), fleet->dir.file("site.yml")};
        args.insert(args.end(), options.begin(), options.end());
        Started play = start_ansible(fleet->dir, {}, args);
        ASSERT_TRUE(shows_after(transcript, before, "@@ hook " + std::to_string(SYNCED) + " ", 120, play));
        pid_t e = emulator(a);
        if (row.stopped)
            kill(e, SIGSTOP);
        timespec stopped;
        clock_gettime(CLOCK_MONOTONIC, &stopped);
        json out = finish_ansible(play);
        double took = seconds_since(stopped);
        if (row.stopped)
            kill(e, SIGCONT);
        std::cout << "[ fleet    ] " << row.name << ": the play ended " << took << " s after the stop\n";
        ASSERT_TRUE(out.is_object());
        EXPECT_LT(took, row.within);
        json deploy = task(out, TASK, a.name);
        EXPECT_EQ(deploy.value(row.ends, false), true) << deploy.dump(1);
        EXPECT_TRUE(std::regex_search(deploy.value("msg", ""), std::regex(row.says))) << deploy["msg"];
        for (auto &other : fleet->appliances)
            if (other.get() != &a) {
                EXPECT_EQ(out["stats"][other->name]["failures"], 0) << other->name;
                EXPECT_EQ(out["stats"][other->name]["unreachable"], 0) << other->name;
                EXPECT_EQ(holdings(*other, folder).sums, fleet->release) << other->name;
            }

        // Let go, the hook fails its command, which removes the copies.
        ASSERT_EQ(answering({&a}), "");
        ASSERT_EQ(on(a, "echo >/tmp/hook-go").status, 0);
        EXPECT_TRUE(eventually([&] { return on(a, "ls -A " + folder).out.empty(); })) << on(a, "ls -A " + folder).out;
        std::vector<std::string> limited = options;
        limited.insert(limited.end(), {"--limit", a.name});
        out = playbook(limited);
        ASSERT_TRUE(out.is_object());
        EXPECT_EQ(out["stats"][a.name]["failures"], 0);
        EXPECT_EQ(holdings(a, folder).sums, fleet->release);
        if (HasFailure())
            std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";
    }
}

// A rolling rollout, one appliance, then two, then one, in which an
// appliance of the second batch fails its deploy (a folder it cannot
// make, for it alone), or is frozen mid-deploy and UNREACHABLE: the other
// of that batch finishes, its disks read too, and the rollout ends there:
// the last batch's appliance is untouched.
TEST(Fleet, Rollout)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    struct Row {
        const char *name;
        int stops;        // the appliance of the second batch that stops the rollout
        bool frozen;      // its emulator stopped mid-deploy, else its folder one that cannot be made
        const char *ends; // its deploy's result: failed or unreachable
    } rows[] = {
        {"failing", NO_TAR, false, "failed"},
        {"frozen", HOOKED, true, "unreachable"},
    };
    const std::vector<int> batches = {0, 1, 1, 2}; // each appliance's batch
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance &stops = *fleet->appliances[row.stops];
        const std::string folder = std::string("/tmp/rollout-") + row.name;
        // The folder for all, in an inventory of its own (extra variables
        // would outrank a host's own).
        std::string folders = "appliances:\n  vars:\n    idtools_bindir: " + folder + "\n";
        if (!row.frozen)
            folders += "  hosts:\n    " + stops.name + ":\n      idtools_bindir: /proc/idtools\n";
        else
            ASSERT_EQ(on(stops, "echo '" + std::to_string(SYNCED) + " stop' >/tmp/hook-at").status, 0);
        write_file(fleet->dir.file("folders.yml"), folders);
        std::vector<std::string> args = {"-i", fleet->dir.file("inventory.yml"), "-i", fleet->dir.file("folders.yml"),
                                         fleet->dir.file("rollout.yml"), "-e", ARCHIVE_OPTION};
        const std::string transcript = stops.dir.file("vm/transcript.log");
        size_t before = read_file(transcript).size();
        Started play = start_ansible(fleet->dir, {}, args);
        pid_t e = -1;
        if (row.frozen) {
            ASSERT_TRUE(shows_after(transcript, before, "@@ hook " + std::to_string(SYNCED) + " ", 120, play));
            e = emulator(stops);
            kill(e, SIGSTOP);
        }
        json out = finish_ansible(play);
        if (row.frozen)
            kill(e, SIGCONT);
        ASSERT_TRUE(out.is_object());
        for (int i = 0; i < APPLIANCES; i++) {
            const Appliance &a = *fleet->appliances[i];
            SCOPED_TRACE(a.name);
            if (batches[i] == 2) {
                EXPECT_FALSE(out["stats"].contains(a.name)) << "the last batch was run";
                EXPECT_EQ(on(a, "test -e " + folder).status, 1) << folder << " was made";
            } else if (i == row.stops) {
                const json &stats = out["stats"][a.name];
                EXPECT_EQ(stats[row.frozen ? "unreachable" : "failures"], 1);
                json failed = task(out, TASK, a.name, -1);
                EXPECT_EQ(failed.value(row.ends, false), true) << failed.dump(1);
            } else {
                EXPECT_EQ(out["stats"][a.name]["failures"], 0);
                EXPECT_EQ(out["stats"][a.name]["unreachable"], 0);
                EXPECT_EQ(holdings(a, folder).sums, fleet->release);
                EXPECT_TRUE(task(out, TASK, a.name, -1).contains("disks")) << "its disks were not read";
            }
        }
        if (row.frozen) { // let go: its hook fails the command, which removes the copies
            ASSERT_EQ(answering({&stops}), "");
            ASSERT_EQ(on(stops, "echo >/tmp/hook-go").status, 0);
        }
        if (HasFailure())
            std::cout << "ansible-playbook's output:\n" << out.dump(1) << "\n";
    }
}

// An engineer's login to one appliance, and what its SSH server refuses.
TEST(Fleet, Login)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    std::string ssh = fleet->ssh_command() + " -p " + std::to_string(fleet->appliances[0]->port);
    struct Row {
        const char *name, *options, *command;
        int status;
        const char *says; // in its output
    } rows[] = {
        {"a terminal for an interactive login", "-tt", "readlink /proc/self/fd/0", 0, "/dev/pts/"},
        {"no password", "-o PreferredAuthentications=password -o PubkeyAuthentication=no", "true", 255,
         "Permission denied (publickey)"},
        {"no forwarding", "-o ExitOnForwardFailure=yes -R 0:127.0.0.1:9", "true", 255,
         "remote port forwarding failed"},
    };
    for (const Row &r : rows) {
        Result got = run({"sh", "-c", ssh + " " + r.options + " root@127.0.0.1 " + r.command});
        EXPECT_EQ(got.status, r.status) << r.name << ": " << got.out << got.err;
        EXPECT_NE((got.out + got.err).find(r.says), std::string::npos) << r.name << ": " << got.out << got.err;
    }
}

// The README's section "A virtual appliance", as printed: its indented
// command blocks and its fenced YAML, in order; and the README's site.yml.
struct ReadmeTrial {
    std::vector<std::string> commands, yaml;
    std::string site;
};

ReadmeTrial readme_trial()
{
    std::string readme = read_file(SOURCE_DIR "/README.md");
    ReadmeTrial t;
    size_t play = readme.find("and a playbook, `site.yml`");
    size_t fence = readme.find("```yaml\n", play);
    if (play == std::string::npos || fence == std::string::npos)
        return t;
    fence += 8;
    t.site = readme.substr(fence, readme.find("```\n", fence) - fence);
    size_t from = readme.find("**A virtual appliance**"), to = readme.find("<!-- /checkout -->", from);
    if (from == std::string::npos || to == std::string::npos)
        return t;
    std::istringstream section(readme.substr(from, to - from));
    std::string block, *yaml = nullptr;
    for (std::string l; std::getline(section, l);) {
        if (yaml) {
            if (l == "```")
                yaml = nullptr;
            else
                *yaml += l + "\n";
        } else if (l == "```yaml") {
            yaml = &t.yaml.emplace_back();
        } else if (l.starts_with("    ")) {
            block += l.substr(4) + "\n";
        } else if (!block.empty()) {
            t.commands.push_back(block);
            block.clear();
        }
    }
    return t;
}

// The README's virtual appliance, tried as it says, in a folder that
// stands for the checkout (its appliance build, run.sh and the collection
// linked in), on a free port in place of 2201: the first run installs the
// seven programs on the stick and sets both disks; the appliance killed
// (the README's `kill %1`) and started again with the same command, the
// stick passes fsck.fat -n and holds the release, the disks their
// positions, and the same run finds nothing to change.
TEST(Fleet, TheReadmesVirtualAppliance)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    for (const char *tool : {"mkfs.vfat", "fsck.fat", "mdir", "mtype"})
        SKIP_IF_UNAVAILABLE(run({"sh", "-c", std::string("command -v ") + tool}).status == 0
                                ? ""
                                : std::string(tool) + " is not installed (tests/setup.sh installs it)");
    ReadmeTrial t = readme_trial();
    ASSERT_EQ(t.commands.size(), 2u) << "the setup and the play, as two blocks";
    ASSERT_EQ(t.yaml.size(), 1u) << "vm1/inventory.yml";
    ASSERT_NE(t.site, "");
    ASSERT_NE(t.yaml[0].find("idtools-" IDTOOLS_VERSION "-i586.tar.gz"), std::string::npos)
        << "the README's release is not this version's";
    std::string port = std::to_string(free_port());
    auto on_port = [&](std::string text) { return std::regex_replace(text, std::regex("\\b2201\\b"), port); };
    std::string setup = on_port(t.commands[0]), play = on_port(t.commands[1]);
    // The emulator's command: the setup's last, run in the background.
    size_t last = setup.rfind("\nVM_SSH_PORT=");
    ASSERT_NE(last, std::string::npos);
    ASSERT_TRUE(setup.ends_with("&\n"));
    std::string start_vm = setup.substr(last + 1);

    TempDir checkout;
    ASSERT_EQ(run({"sh", "-c",
                   "cd \"$1\" && mkdir -p build vm1 ansible-home && ln -s \"$2\" build/appliance &&"
                   " ln -s \"$3/appliance\" appliance && ln -s \"$3/ansible\" ansible && : >ansible.cfg",
                   "sh", checkout.path, APPLIANCE_DIR, SOURCE_DIR})
                  .status,
              0);
    write_file(checkout.file("vm1/inventory.yml"), on_port(t.yaml[0]));
    write_file(checkout.file("site.yml"), t.site);
    // The emulator's process, which `kill %1` ends; killed however the test ends.
    pid_t vm = -1;
    std::shared_ptr<void> stop(nullptr, [&](void *) {
        if (vm > 0)
            kill(vm, SIGTERM);
    });
    // Runs SCRIPT in the checkout, its output in LOG; the pid of the job
    // it leaves running, if any.
    auto in_checkout = [&](const std::string &script, const std::string &log) {
        Result r = run({"timeout", "60", "sh", "-c",
                        "cd \"$1\" && { " + script + "} >\"$2\" 2>&1 || exit; echo \"${!:-}\"", "sh", checkout.path,
                        checkout.file(log)});
        EXPECT_EQ(r.status, 0) << script << read_file(checkout.file(log)) << r.err;
        return r.out.empty() || r.out == "\n" ? -1 : atoi(r.out.c_str());
    };
    auto killed = [&] { // the README's kill %1, and its end awaited
        kill(vm, SIGTERM);
        for (int i = 0; i < 100 && kill(vm, 0) == 0; i++)
            usleep(100 * 1000);
        EXPECT_NE(kill(vm, 0), 0) << "the emulator did not end";
        vm = -1;
    };
    auto answers = [&] {
        for (time_t end = time(nullptr) + 120; time(nullptr) < end; usleep(200 * 1000))
            if (ssh_answers(atoi(port.c_str())))
                return true;
        std::cout << read_file(checkout.file("vm1/console.log"));
        return false;
    };
    // The play as printed, with Ansible's own files kept in the checkout's
    // stand-in, not the user's home; the appliance's recap line.
    auto played = [&] {
        Result r = run({"timeout", "300", "env", "ANSIBLE_CONFIG=ansible.cfg", "ANSIBLE_HOME=" + checkout.file("ansible-home"),
                        "ANSIBLE_LOCAL_TEMP=" + checkout.file("ansible-home/tmp"),
                        "ANSIBLE_SSH_CONTROL_PATH_DIR=" + checkout.file("ansible-home/cp"), "ANSIBLE_RETRY_FILES_ENABLED=0",
                        "sh", "-c", "cd \"$1\" && " + play, "sh", checkout.path});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::smatch recap;
        std::regex_search(r.out, recap, std::regex("\nvm1 +: (ok=.*)"));
        return recap.size() > 1 ? std::string(recap[1]) : r.out;
    };
    auto disk_position = [&](const std::string &image) {
        std::string b = read_file(checkout.file(image));
        return b.size() >= POSITION + 4 ? (int)(unsigned char)b[POSITION] : -1;
    };

    vm = in_checkout(setup, "setup.log");
    ASSERT_GT(vm, 0) << "the setup started no appliance";
    ASSERT_TRUE(answers());
    std::string recap = played();
    EXPECT_TRUE(std::regex_search(recap, std::regex("^ok=[0-9]+ +changed=1 +unreachable=0 +failed=0 "))) << recap;
    killed();
    std::map<std::string, std::string> release;
    TempDir unpacked;
    ASSERT_NE(unpack_release(unpacked, release), "");
    EXPECT_EQ(fat_findings(checkout.file("vm1/stick.img")), "");
    EXPECT_EQ(fat_sums(checkout.file("vm1/stick.img"), "/idtools"), release);
    EXPECT_EQ(disk_position("vm1/hda.img"), 1);
    EXPECT_EQ(disk_position("vm1/hdc.img"), 2);

    vm = in_checkout(start_vm, "restart.log");
    ASSERT_GT(vm, 0);
    ASSERT_TRUE(answers());
    recap = played();
    EXPECT_TRUE(std::regex_search(recap, std::regex("^ok=[0-9]+ +changed=0 +unreachable=0 +failed=0 "))) << recap;
    killed();
}

// The CPU time the process PID has had, in seconds.
double cpu_seconds(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, sys = 0;
    for (int i = 3; i <= 15 && rest >> field; i++)
        if (i == 14)
            user = std::stoull(field);
        else if (i == 15)
            sys = std::stoull(field);
    return (double)(user + sys) / (double)sysconf(_SC_CLK_TCK);
}

// The controller's CPU time so far in the programs this one ran and
// waited for: ansible-playbook, its workers and ssh's clients.
double children_cpu_seconds()
{
    rusage r;
    getrusage(RUSAGE_CHILDREN, &r);
    return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// For bench/fleet.sh, not run by ctest: what a fleet's owner waits for,
// over the first 1, 4 and 8 of MOST_APPLIANCES, each run's time as a ratio
// to a bare play's over the same appliances (Ansible's start and one SSH
// session each), with the controller's CPU time (ansible-playbook and the
// programs it ran, but ssh's connection masters, which outlive it) and the
// SSH commands for each appliance, which the machine's load does not move.
// Each round applies (the release into a new folder, every program sent,
// and hda moved to a position other than at boot or the round before),
// then runs the same again, unchanged, then the bare play; each from a
// fresh SSH connection, as a run a while after the last would, and all the
// appliances at once (forks 8), each with tar and sha256sum. The median of
// FLEET_ROUNDS rounds. First, the appliance's CPU time for each SSH
// handshake, from its emulator's.
TEST(Fleet, DISABLED_Timings)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(MOST_APPLIANCES, true), "");
    const int rounds = getenv("FLEET_ROUNDS") ? atoi(getenv("FLEET_ROUNDS")) : 3;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };

    // Ten logins, each a connection of its own, against as long a time idle.
    const Appliance &first = *fleet->appliances[0];
    const int logins = 10;
    pid_t e = emulator(first);
    double idle = cpu_seconds(e);
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    for (int i = 0; i < logins; i++)
        ASSERT_EQ(on(first, "true").status, 0);
    double took = seconds_since(started), busy = cpu_seconds(e);
    usleep((useconds_t)(took * 1e6));
    double quiet = cpu_seconds(e);
    std::cout << "[ fleet    ] the appliance's CPU for each SSH handshake: "
              << ((busy - idle) - (quiet - busy)) / logins << " s (its emulator's, idle time taken off)\n";

    int round = 0;
    for (int count : {1, 4, 8}) {
        std::string limit = "appliances[0:" + std::to_string(count - 1) + "]";
        struct Figures {
            std::vector<double> times, cpu, commands;
        } apply, unchanged, bare;
        for (int r = 0; r < rounds; r++) {
            round++;
            std::vector<std::string> options = {
                "-e", ARCHIVE_OPTION, "-e", "idtools_bindir=/tmp/round" + std::to_string(round), "-e",
                R"({"idtools_disks": {"/dev/hda": {"position": )" + std::to_string(round % 3 + 2) + "}}}",
                "--limit", limit};
            auto timed = [&](const std::string &site, int changed, Figures &figures) {
                std::string connections = "ANSIBLE_SSH_CONTROL_PATH_DIR=" + fleet->dir.file("cp" + std::to_string(round) + site);
                timespec started;
                clock_gettime(CLOCK_MONOTONIC, &started);
                double cpu = children_cpu_seconds();
                json out = playbook(site == "bare.yml" ? std::vector<std::string>{"--limit", limit} : options, site,
                                    {connections, "ANSIBLE_FORKS=" + std::to_string(MOST_APPLIANCES)});
                figures.times.push_back(seconds_since(started));
                figures.cpu.push_back((children_cpu_seconds() - cpu) / count);
                std::vector<double> commands;
                for (auto &[host, n] : sessions())
                    commands.push_back(n);
                figures.commands.push_back(commands.empty() ? 0 : median(commands));
                ASSERT_TRUE(out.is_object());
                EXPECT_EQ(out["stats"].size(), (size_t)count);
                for (auto &[host, stats] : out["stats"].items()) {
                    EXPECT_EQ(stats["failures"], 0) << host;
                    EXPECT_EQ(stats["changed"], changed) << site << " " << host;
                }
            };
            timed("site.yml", 1, apply);
            timed("site.yml", 0, unchanged);
            timed("bare.yml", 1, bare);
        }
        double base = median(bare.times);
        auto line = [&](const Figures &f) {
            std::ostringstream s;
            s << median(f.cpu) << " CPU-s and " << median(f.commands) << " commands for each appliance";
            return s.str();
        };
        std::cout << "[ fleet    ] " << count << " appliance" << (count == 1 ? "" : "s") << ": bare play " << base
                  << " s (" << line(bare) << "), unchanged " << median(unchanged.times) / base << "x (target <= 1.3; "
                  << line(unchanged) << "), apply " << median(apply.times) / base << "x (target <= 2.5; "
                  << line(apply) << ")\n";
    }
}

} // namespace
