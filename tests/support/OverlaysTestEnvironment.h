#pragma once
// The surroundings of an overlay test program: the Application Support and
// settings folders in a temporary folder (so the overlay folder and the user
// defaults are the test's own), and a Qt GUI application on the offscreen
// platform (fonts need one). Include it in one test file of the program.
#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

namespace hv::test {

class OverlaysTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        mHome = std::make_unique<TempDir>();
        setenv("XDG_DATA_HOME", (mHome->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (mHome->path() / "config").c_str(), 1);
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "overlays_test";
        static char* argv[] = {name, nullptr};
        mApplication = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        mApplication.reset();
        mHome.reset();
    }

private:
    std::unique_ptr<TempDir> mHome;
    std::unique_ptr<QGuiApplication> mApplication;
};

inline ::testing::Environment* const kOverlaysTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new OverlaysTestEnvironment);

}  // namespace hv::test
