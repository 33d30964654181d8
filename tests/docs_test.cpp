// What the documents tell an engineer to type works as printed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"

namespace {

// The dd commands a document prints, without a prompt or indentation.
std::set<std::string> dd_commands(const std::string &path)
{
    std::set<std::string> found;
    std::istringstream text(read_file(path));
    for (std::string l; std::getline(text, l);) {
        size_t at = l.find("dd if=");
        if (at != std::string::npos && l.find_first_not_of(" #", 0) == at)
            found.insert(l.substr(at));
    }
    return found;
}

// The id info sector saved, the disk changed by both tools, the sector put
// back: the disk is as it was, byte for byte. The commands are those the
// README, the quick reference and the disk tools' pages print, run as they
// stand in a folder of their own, an image at the device they name.
TEST(SavedSector, RestoredAsPrinted)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    for (const char *doc : {"README.md", "docs/quick-reference.txt", "docs/man/clearsysid.8.in",
                            "docs/man/setposition.8.in"}) {
        SCOPED_TRACE(doc);
        std::string save, restore;
        for (const std::string &c : dd_commands(std::string(SOURCE_DIR) + "/" + doc)) {
            if (c.find(" skip=2 ") != std::string::npos)
                save = c;
            else if (c.find(" seek=2 ") != std::string::npos)
                restore = c;
        }
        ASSERT_NE(save, "");
        ASSERT_NE(restore, "");
        std::string device = save.substr(6, save.find(' ', 6) - 6); // "dd if=DEVICE ..."
        TempDir dir;
        std::string disk = disk_image(dir, 64 << 10), before = read_file(disk);
        Options opts;
        opts.fixtures = {{device, disk}};
        opts.private_dev = true;

        Result r = run({"sh", "-c",
                        "cd \"$1\" && " + save + " && \"$2\" \"$4\" && \"$3\" \"$4\" 4 && " + restore,
                        "sh", dir.path, program("clearsysid"), program("setposition"), device},
                       opts);

        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("SYSTEM ID CLEARED!\n"), std::string::npos) << "the disk was not changed";
        EXPECT_EQ(read_file(disk), before);
    }
}

} // namespace
