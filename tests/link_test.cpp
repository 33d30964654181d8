// The programs need the C library alone: the same sources then link
// statically against musl for the appliance.
#include <gtest/gtest.h>

#include "harness.h"

TEST(Linking, NoCxxRuntime)
{
#ifdef SANITIZED
    GTEST_SKIP() << "the sanitizer runtimes link the C++ runtime themselves";
#endif
    for (const std::string &name : programs()) {
        Result r = run({"readelf", "--dynamic", program(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("libc.so"), std::string::npos) << name;
        EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << name << " needs the C++ runtime";
    }
}

// Where a program cannot be run (another machine's build), `strings PROGRAM`
// shows its version.
TEST(Linking, CarriesItsVersion)
{
    for (const std::string &name : programs())
        EXPECT_TRUE(says_version(read_file(program(name)))) << name;
}
