// readbios on firmware windows bound at /dev/mem in a private namespace.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

struct MemCase {
    std::string name;
    std::string window; // bytes at 0xFFFC0; "" with a size: a short file
    long size;          // file size; -1: the window's end, 32 bytes at least
    std::string fixture; // "" a sparse file; "none" no node; else a path
    std::string out, err;
    int status;
};

const std::string OPEN_FAILED = "[Read Ostrel BIOS Error] Can't open /dev/mem !\n";
const std::string SEEK_FAILED = "[Read Ostrel BIOS Error] Can't seek to 0xfffc0 !\n";
const std::string READ_FAILED = "[Read Ostrel BIOS Error] Read Error!\n";

// 26 letters and 6 digits with no zero among them, so only the 32-byte limit can end the output.
const std::string NO_ZERO = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // 32 bytes

// Lengths are given where a window holds zeros, since a plain literal would stop at the first. In
// "text", 10 + 2 + 4 bytes plus the literal's own terminator make 17.
const MemCase CASES[] = {
    {"text", std::string("BIOS v1.02\0\0junk", 17), -1, "", "BIOS v1.02\n", "", 0},
    {"stops_at_first_zero", std::string("ab\0cd", 5) + std::string(27, 'x'), -1, "", "ab\n", "", 0},
    {"zero_first_is_empty_line", std::string("\0BIOS", 5), -1, "", "\n", "", 0},
    {"all_zero", "", BIOS_WINDOW + 32, "", "\n", "", 0},
    {"no_zero_prints_all_32", NO_ZERO + "beyond", -1, "", NO_ZERO + "\n", "", 0},
    {"bytes_unchanged", "\x01\x7f\xff\xc3\xa9\t\r\x1b[0m", -1, "", "\x01\x7f\xff\xc3\xa9\t\r\x1b[0m\n", "", 0},
    {"trailing_blanks", std::string("v2   \0", 6), -1, "", "v2   \n", "", 0},
    {"short_window", "0123456789", BIOS_WINDOW + 10, "", "", READ_FAILED, 253},
    {"ends_before_window", "", BIOS_WINDOW, "", "", READ_FAILED, 253},
    {"seek_answers_zero", "", 0, "/dev/null", "", SEEK_FAILED, 254},
    {"no_node", "", 0, "none", "", OPEN_FAILED, 255},
};

void PrintTo(const MemCase &c, std::ostream *os) { *os << c.name; }

class Readbios : public testing::TestWithParam<MemCase> {};

TEST_P(Readbios, PrintsTheWindowOrOneFailure)
{
    SKIP_IF_UNAVAILABLE(namespaces_unavailable());
    const MemCase &c = GetParam();
    TempDir dir;
    std::string mem = dir.file("mem");
    std::vector<std::pair<std::string, std::string>> fixtures;
    if (c.fixture.empty()) {
        write_file(mem, "");
        // A 17-byte window still gives a file ending at BIOS_WINDOW + 32, its tail reading as
        // zeros; a 38-byte one ends at + 38.
        long end = BIOS_WINDOW + std::max(32L, (long)c.window.size());
        ASSERT_EQ(truncate(mem.c_str(), c.size >= 0 ? c.size : end), 0);
        if (!c.window.empty()) {
            // Opened without truncation, which would lose the size just set.
            FILE *f = fopen(mem.c_str(), "r+b");
            fseek(f, BIOS_WINDOW, SEEK_SET);
            fwrite(c.window.data(), 1, c.window.size(), f);
            fclose(f);
        }
        fixtures.push_back({"/dev/mem", mem});
    } else if (c.fixture != "none") {
        // With "none" the list stays empty, so no /dev/mem is offered.
        fixtures.push_back({"/dev/mem", c.fixture});
    }
    std::string before = c.fixture.empty() ? read_file(mem) : "";

    // Arguments are never looked at.
    for (auto args : {std::vector<std::string>{}, {"-h", "%s%n", ""}}) {
        args.insert(args.begin(), program("readbios"));
        Result r = run_with_devices(args, fixtures);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    if (c.fixture.empty()) {
        EXPECT_EQ(read_file(mem), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, Readbios, testing::ValuesIn(CASES),
                         [](const auto &info) { return info.param.name; });

} // namespace
