#pragma once
// The surroundings of a sound test program: the Application Support and
// settings folders in a temporary folder, so the Sounds folder and the user
// defaults are the program's own. Include it in one test file of the program.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

namespace hv::test {

class SoundsTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        mHome = std::make_unique<TempDir>();
        setenv("XDG_DATA_HOME", (mHome->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (mHome->path() / "config").c_str(), 1);
    }
    void TearDown() override { mHome.reset(); }

private:
    std::unique_ptr<TempDir> mHome;
};

inline ::testing::Environment* const kSoundsTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new SoundsTestEnvironment);

}  // namespace hv::test
