// clearsysid, setposition and idinfo on every disk of the catalogue, judged
// by each system's own check rather than by our reading of it: a disk the
// tools refuse is left as it was; on one they serve, the field written is
// all that changes, and the system's check says afterwards exactly what it
// said before.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "catalogue.h"
#include "disk_tools.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// The bytes a tool may have changed, and far beyond.
std::string disk_head(const std::string &path) { return read_head(path, 4 << 20); }

std::string said(const Result &r)
{
    return "status " + std::to_string(r.status) + "\n" + r.out + "-- stderr:\n" + r.err;
}

std::string case_name(const CatalogueDisk &d) { return d.name; }

class Judged : public testing::TestWithParam<std::tuple<Tool, CatalogueDisk>> {};

TEST_P(Judged, AsItsSystemChecksIt)
{
    const auto &[tool, d] = GetParam();
    Made made = made_image(d);
    SKIP_IF_UNAVAILABLE(made.unavailable);
    TempDir dir;
    std::string disk = disk_copy(dir, made);

    Result judged = judge(dir, d);
    std::string before = disk_head(disk);
    auto size = fs::file_size(disk);
    Result r = run(tool.argv(disk));

    std::string why = refusal(d);
    if (d.judged && !d.fault) {
        EXPECT_EQ(judged.status, 0) << "its system rejects it as made:\n" << said(judged);
    }
    EXPECT_EQ(r.out, tool.out(why.empty() ? SUCCESS : REFUSED, disk, why));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, why.empty() ? 0 : 255);
    EXPECT_EQ(disk_head(disk), r.status == 0 ? with_field(before, tool) : before);
    EXPECT_EQ(fs::file_size(disk), size);
    if (d.judged && r.status == 0 && d.unverifiable.empty()) {
        EXPECT_EQ(said(judge(dir, d)), said(judged)) << "its system's check changed its answer";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Judged,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(catalogue())),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    case_name(std::get<1>(info.param));
                         });

class OnALoopDevice : public testing::TestWithParam<std::tuple<Tool, CatalogueDisk>> {};

// Through a block device the look reads as through a file.
TEST_P(OnALoopDevice, AsOnItsImage)
{
    const auto &[tool, d] = GetParam();
    Made made = made_image(d);
    SKIP_IF_UNAVAILABLE(made.unavailable);
    TempDir dir;
    std::string image = disk_copy(dir, made), before = disk_head(image);
    auto loop = std::make_unique<Loop>(image);
    SKIP_IF_UNAVAILABLE(loop->why);

    Result r = run(tool.argv(loop->dev));
    std::string dev = loop->dev;
    loop.reset();

    std::string why = refusal(d);
    EXPECT_EQ(r.out, tool.out(why.empty() ? SUCCESS : REFUSED, dev, why));
    EXPECT_EQ(r.status, why.empty() ? 0 : 255);
    EXPECT_EQ(disk_head(image), why.empty() ? with_field(before, tool) : before);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, OnALoopDevice,
                         testing::Combine(testing::ValuesIn(TOOLS), testing::ValuesIn(loop_catalogue())),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    case_name(std::get<1>(info.param));
                         });

class IdinfoLook : public testing::TestWithParam<CatalogueDisk> {};

// idinfo names the structure instead of showing its bytes as fields.
TEST_P(IdinfoLook, NamesWhatItRefuses)
{
    const CatalogueDisk &d = GetParam();
    Made made = made_image(d);
    SKIP_IF_UNAVAILABLE(made.unavailable);
    TempDir dir;
    std::string image = disk_copy(dir, made), before = disk_head(image);

    Result r = run({program("idinfo"), image});

    std::string why = refusal(d);
    EXPECT_EQ(r.out, why.empty() ? idinfo_report(image, before) : "");
    EXPECT_EQ(r.err, why.empty() ? "" : "ERR: " + image + " " + why);
    EXPECT_EQ(r.status, why.empty() ? 0 : 255);
    EXPECT_EQ(disk_head(image), before);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, IdinfoLook, testing::ValuesIn(catalogue()),
                         [](const auto &info) { return case_name(info.param); });

} // namespace
