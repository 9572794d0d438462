#pragma once
// The user's own platform applications as their exchange service keeps them
// ("exchange.json" in the settings folder), written for one test: the
// settings folder is a temporary one until the object goes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TestEnv.h"

namespace hv::test {

class OwnApplications {
public:
    OwnApplications() {
        if (const char* was = std::getenv("XDG_CONFIG_HOME")) mPrevious = was;
        ::setenv("XDG_CONFIG_HOME", (mDir / "config").c_str(), 1);
        std::filesystem::create_directories(mDir / "config/HalvoVida");
    }
    ~OwnApplications() {
        if (mPrevious) ::setenv("XDG_CONFIG_HOME", mPrevious->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    OwnApplications(const OwnApplications&) = delete;
    OwnApplications& operator=(const OwnApplications&) = delete;

    // The file's whole text (JSON, or anything to test an unreadable one).
    void store(const std::string& text) { std::ofstream(mDir / "config/HalvoVida/exchange.json") << text; }

private:
    TempDir mDir;
    std::optional<std::string> mPrevious;
};

}  // namespace hv::test
