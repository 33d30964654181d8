// A fleet: four virtual appliances at once, each with four disks of its own
// and its SSH server on a port of 127.0.0.1, driven by ansible-playbook
// through the project's collection as a fleet's owner drives them. Cases
// run in order, each on what the one before left.
#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

using nlohmann::json;

namespace {

constexpr int APPLIANCES = 4;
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
// wants appliance i's hda at position i + 1 (the first's already is) and
// hdb's id cleared; hdc and hdd are only read.
Disk at_boot(int disk) { return {disk + 1, boot_id()}; }
Disk wanted(int appliance, int disk)
{
    if (disk == 0)
        return {appliance + 1, boot_id()};
    if (disk == 1)
        return {2, ZERO_ID};
    return at_boot(disk);
}
std::vector<std::string> wanted_commands(int appliance)
{
    std::vector<std::string> c;
    if (appliance != 0)
        c.push_back("setposition /dev/hda " + std::to_string(appliance + 1));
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
               dir.file("known_hosts") + " -o StrictHostKeyChecking=yes";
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

// The scenario each appliance boots: root's key, the two older programs
// in BIN, sha256sum gone from the last appliance (so that the collection
// reads programs back there), then the SSH server.
std::string scenario(int appliance, const std::string &public_key)
{
    std::string s = "mkdir -p /root/.ssh " + BIN + "\n" + "echo '" + public_key + "' >/root/.ssh/authorized_keys\n" +
                    "for p in /usr/sbin/*; do cat \"$p\" >" + BIN + "/\"${p##*/}\"; done\n" + "chmod 755 " + BIN +
                    "/*\n";
    for (const std::string &p : OLDER)
        s += "echo '" + OLDER_LINE + "' >>" + BIN + "/" + p + "\n";
    if (appliance == APPLIANCES - 1)
        s += "rm /bin/sha256sum\n";
    return s + "serve\n";
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

std::string boot_fleet(Fleet &f)
{
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    Result r = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", f.dir.file("key")});
    if (r.status != 0)
        return "ssh-keygen: " + r.err;
    std::string key = read_file(f.dir.file("key.pub"));
    key.erase(key.find_last_not_of("\n") + 1);
    std::string host_key = read_file(APPLIANCE_DIR "/vm/ssh_host_key.pub");
    host_key.erase(host_key.find_last_not_of("\n") + 1);
    write_file(f.dir.file("write.cfg"), "[inject-error]\nevent = \"write_aio\"\nerrno = \"5\"\nsector = \"2\"\n");
    std::string known, inventory = "appliances:\n  hosts:\n";
    for (int i = 0; i < APPLIANCES; i++) {
        auto a = std::make_unique<Appliance>();
        a->name = "appliance" + std::to_string(i + 1);
        a->port = free_port();
        std::vector<std::string> argv = {RUN_VM, APPLIANCE_DIR "/vm", a->dir.file("scenario"), a->dir.file("vm")};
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
            argv.push_back("file=" + file + ",format=raw,index=" + std::to_string(d));
        }
        write_file(a->dir.file("scenario"), scenario(i, key));
        std::string port = std::to_string(a->port);
        a->pid = fork();
        if (a->pid == 0) {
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
        known += "[127.0.0.1]:" + port + " " + host_key + "\n";
        inventory += "    " + a->name + ":\n      ansible_port: " + port + "\n      idtools_disks:\n" +
                     "        /dev/hda: {position: " + std::to_string(i + 1) + "}\n" +
                     "        /dev/hdb: {position: 2, clear_system_id: true}\n" + "        /dev/hdc: {}\n" +
                     "        /dev/hdd: {}\n";
        f.appliances.push_back(std::move(a));
    }
    inventory += "  vars:\n    ansible_host: 127.0.0.1\n    ansible_user: root\n"
                 "    ansible_ssh_private_key_file: " +
                 f.dir.file("key") + "\n    ansible_ssh_common_args: >-\n      -o IdentitiesOnly=yes -o UserKnownHostsFile=" +
                 f.dir.file("known_hosts") + " -o StrictHostKeyChecking=yes\n" +
                 "    idtools_bindir: " + BIN + "\n";
    write_file(f.dir.file("known_hosts"), known);
    write_file(f.dir.file("inventory.yml"), inventory);
    write_file(f.dir.file("site.yml"), "- name: The fleet\n  hosts: appliances\n  gather_facts: false\n"
                                       "  roles:\n    - role: idtools.appliance.fleet\n");
    write_file(f.dir.file("ansible.cfg"), "");

    // The release, and one whose idinfo is not what its SHA256SUMS says.
    r = run({"tar", "-xzf", ARCHIVE + ".tar.gz", "-C", f.dir.path});
    if (r.status != 0)
        return "tar: " + r.err;
    std::string unpacked = f.dir.file("idtools-" IDTOOLS_VERSION "-i586");
    std::istringstream sums(read_file(unpacked + "/SHA256SUMS"));
    for (std::string l; std::getline(sums, l);)
        if (l.find("  sbin/") == 64)
            f.release[l.substr(64 + 7)] = l.substr(0, 64);
    for (const std::string &p : OLDER) {
        r = run({"sh", "-c", "{ cat \"$1\"; echo \"$2\"; } | sha256sum", "sh", unpacked + "/sbin/" + p, OLDER_LINE});
        f.older[p] = r.out.substr(0, 64);
    }
    r = run({"sh", "-c",
             "cp -R \"$1\" \"$2\" && echo tampered >>\"$2/sbin/idinfo\" && "
             "sed -i \"s|^[0-9a-f]*  sbin/idinfo\\$|$(echo a later build | sha256sum | cut -c1-64)  sbin/idinfo|\" "
             "\"$2/SHA256SUMS\"",
             "sh", unpacked, f.dir.file("tampered")});
    if (r.status != 0)
        return "the tampered release: " + r.err;

    // Up when every SSH server answers; booted at once, they take seconds.
    time_t deadline = time(nullptr) + 120;
    for (auto &a : f.appliances) {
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
    std::cout << "[ fleet    ] booted, SSH answering: " << seconds_since(started) << " s\n";
    return "";
}

class FleetEnvironment : public testing::Environment {
    void TearDown() override { delete fleet; }
};
const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new FleetEnvironment);

// ansible-playbook with the tests' JSON callback; its output parsed.
json playbook(const std::vector<std::string> &options)
{
    Fleet &f = *fleet;
    std::vector<std::string> argv = {
        "env",
        "ANSIBLE_CONFIG=" + f.dir.file("ansible.cfg"),
        "ANSIBLE_COLLECTIONS_PATH=" SOURCE_DIR "/ansible",
        "ANSIBLE_HOME=" + f.dir.file("ansible"),
        "ANSIBLE_LOCAL_TEMP=" + f.dir.file("ansible/tmp"),
        "ANSIBLE_SSH_CONTROL_PATH_DIR=" + f.dir.file("cp"),
        "ANSIBLE_SSH_ARGS=-o ControlMaster=auto -o ControlPersist=30s",
        "ANSIBLE_CALLBACK_PLUGINS=" SOURCE_DIR "/tests/ansible",
        "ANSIBLE_STDOUT_CALLBACK=fleet_json",
        "ANSIBLE_RETRY_FILES_ENABLED=0",
        "ANSIBLE_FORKS=" + std::to_string(APPLIANCES),
        "ansible-playbook",
        "-i",
        f.dir.file("inventory.yml"),
        f.dir.file("site.yml")};
    argv.insert(argv.end(), options.begin(), options.end());
    Result r = run(argv);
    json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded())
        ADD_FAILURE() << "ansible-playbook printed no JSON (status " << r.status << "):\n" << r.out << r.err;
    return j;
}

// The result of the role's task named, on an appliance.
json task(const json &run, const std::string &name, const std::string &host)
{
    for (const json &t : run["plays"][0]["tasks"])
        if (t["task"]["name"] == "idtools.appliance.fleet : " + name && t["hosts"].contains(host))
            return t["hosts"][host];
    ADD_FAILURE() << "no task " << name << " on " << host;
    return json::object();
}

// What an appliance holds after a run, as summed and listed there: each
// file in BIN (hidden ones too: a copy left behind would show) and its
// SHA-256, and what root's home holds (where Ansible would leave its
// temporary folders).
struct Holdings {
    std::map<std::string, std::string> sums;
    std::string home;
};
Holdings holdings(const Appliance &a)
{
    Result r = run({"sh", "-c", fleet->ssh_command() + " -p " + std::to_string(a.port) + " root@127.0.0.1 'cd " +
                                    BIN + " && busybox sha256sum $(ls -A) && echo @@ && ls -A /root'"});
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

const char DEPLOY[] = "Install the release's programs";
const char DISKS_TASK[] = "Read the disks and set what the inventory asks for";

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
};

const char REFUSED[] = R"({"idtools_disks": {"/dev/hdc": {"clear_system_id": true}, "/dev/hdd": {"position": 2}}})";
const char WRITE_FAILS[] = R"({"idtools_disks": {"/dev/hdc": {"position": 4}}})";
// A name that a shell would run as two commands: refused before any runs.
const char UNSAFE[] = R"({"idtools_disks": {"/dev/hda; setposition /dev/hda 4": {"position": 1}}})";

// The fleet, booted by the first test that asks; "" or why it did not.
std::string booted()
{
    static std::string failure = [] {
        fleet = new Fleet;
        return boot_fleet(*fleet);
    }();
    return failure;
}

const std::string ARCHIVE_OPTION = "idtools_release=" + ARCHIVE + ".tar.gz";

TEST(Fleet, Cases)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    const std::string &archive = ARCHIVE_OPTION;
    std::string tampered = "idtools_release=" + fleet->dir.file("tampered");

    const FleetCase cases[] = {
        {"check", {"-e", archive, "--check", "--diff"}, 2, nullptr, "", false, true},
        {"apply", {"-e", archive, "--diff"}, 2, nullptr, "", true, true},
        {"again", {"-e", archive, "--diff"}, 0, nullptr, "", true, false},
        {"tampered", {"-e", tampered}, 0, DEPLOY, "idinfo does not match the release", true, {}},
        {"refused", {"-e", archive, "-e", REFUSED}, 0, DISKS_TASK,
         "ERR: /dev/hdd holds an ext4 file system, not an id info sector!", true, {}},
        {"write fails", {"-e", archive, "-e", WRITE_FAILS}, 0, DISKS_TASK, "ERR: Can't write id info sector!", true, {}},
        {"unsafe name", {"-e", archive, "-e", UNSAFE}, 0, DISKS_TASK, "not a disk: '/dev/hda; setposition", true, {}},
    };
    std::vector<std::string> foreign; // hdd's bytes at boot, which nothing may change
    for (auto &a : fleet->appliances)
        foreign.push_back(read_file(a->image(3)));

    for (const FleetCase &c : cases) {
        SCOPED_TRACE(c.name);
        timespec started;
        clock_gettime(CLOCK_MONOTONIC, &started);
        json out = playbook(c.options);
        std::cout << "[ fleet    ] " << c.name << ": " << seconds_since(started) << " s\n";
        ASSERT_TRUE(out.is_object());
        for (int i = 0; i < APPLIANCES; i++) {
            const Appliance &a = *fleet->appliances[i];
            SCOPED_TRACE(a.name);
            const json &stats = out["stats"][a.name];
            EXPECT_EQ(stats["changed"], c.changed);
            EXPECT_EQ(stats["failures"], c.failed_task ? 1 : 0);
            EXPECT_EQ(stats["unreachable"], 0);
            if (c.failed_task) {
                json failed = task(out, c.failed_task, a.name);
                EXPECT_EQ(failed["failed"], true);
                EXPECT_NE(failed["msg"].get<std::string>().find(c.failure), std::string::npos) << failed["msg"];
            }

            // What changed: the disks (read here, on the images) and the
            // programs, as wanted or as at boot; hdc and hdd never.
            for (int d = 0; d < 3; d++)
                EXPECT_EQ(idinfo_report(DISKS[d], read_file(a.image(d))),
                          (c.applied ? wanted(i, d) : at_boot(d)).report(DISKS[d]));
            EXPECT_EQ(read_file(a.image(3)), foreign[i]) << "hdd changed";
            Holdings now = holdings(a);
            std::map<std::string, std::string> expected = fleet->release;
            if (!c.applied)
                for (const std::string &p : OLDER)
                    expected[p] = fleet->older[p];
            EXPECT_EQ(now.sums, expected);
            EXPECT_EQ(now.home, ".ssh\n"); // and nothing of Ansible's

            // What the plugins said of it.
            if (c.reports_changes == true) {
                json deploy = task(out, DEPLOY, a.name), disks = task(out, DISKS_TASK, a.name);
                EXPECT_EQ(deploy["installed"], json(OLDER));
                std::string before, after;
                for (const std::string &p : OLDER) {
                    before += fleet->older[p] + "  " + p + "\n";
                    after += fleet->release[p] + "  " + p + "\n";
                }
                EXPECT_EQ(deploy["diff"]["before"], before);
                EXPECT_EQ(deploy["diff"]["after"], after);
                EXPECT_EQ(disks["commands"], json(wanted_commands(i)));
                std::string disk_before, disk_after;
                for (int d = 0; d < 2; d++) {
                    if (d == 0 && i == 0)
                        continue; // already at its position
                    disk_before += DISKS[d] + " position=" + std::to_string(at_boot(d).position) +
                                   " system_id=" + at_boot(d).system_id + "\n";
                    disk_after += DISKS[d] + " position=" + std::to_string(wanted(i, d).position) +
                                  " system_id=" + wanted(i, d).system_id + "\n";
                }
                EXPECT_EQ(disks["diff"]["before"], disk_before);
                EXPECT_EQ(disks["diff"]["after"], disk_after);
                // The foreign disk, only read, is a fact with the tool's line.
                EXPECT_EQ(disks["ansible_facts"]["idtools_disks"]["/dev/hdd"]["failed"],
                          "ERR: /dev/hdd holds an ext4 file system, not an id info sector!");
            }
            if (c.reports_changes == false) {
                EXPECT_EQ(task(out, DEPLOY, a.name)["installed"], json::array());
                EXPECT_EQ(task(out, DISKS_TASK, a.name)["commands"], json::array());
            }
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

// For bench/fleet.sh, not run by ctest: the run a fleet's owner makes,
// timed across the four appliances and on one of them alone. Each round
// installs the release into a new folder and moves hda to another
// position, so that every round sends every program and writes a disk.
TEST(Fleet, DISABLED_Timings)
{
    SKIP_IF_UNAVAILABLE(unavailable());
    ASSERT_EQ(booted(), "");
    const int rounds = getenv("FLEET_ROUNDS") ? atoi(getenv("FLEET_ROUNDS")) : 3;
    int round = 0;
    for (const char *limit : {"appliances", "appliance1"}) {
        double total = 0;
        for (int r = 0; r < rounds; r++) {
            round++;
            std::string disks = R"({"idtools_disks": {"/dev/hda": {"position": )" +
                                std::to_string(round % 4 + 1) + "}}}";
            timespec started;
            clock_gettime(CLOCK_MONOTONIC, &started);
            json out = playbook({"-e", ARCHIVE_OPTION, "-e", "idtools_bindir=/tmp/round" + std::to_string(round),
                                 "-e", disks, "--limit", limit});
            double took = seconds_since(started);
            total += took;
            ASSERT_TRUE(out.is_object());
            for (auto &[host, stats] : out["stats"].items())
                EXPECT_EQ(stats["changed"], 2) << host;
        }
        std::cout << "[ fleet    ] install and set, " << limit << ": " << total / rounds << " s a run\n";
    }
}

} // namespace
