#pragma once
// Helpers every test may use: temporary folders, peer look-up through the
// HV_TEST_* variables, and the artifact folder for media a person can look at.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

private:
    std::filesystem::path mPath;
};

// The environment of a program started with `home` as its private home (its
// XDG folders below it, a 0700 runtime folder made) on the X display
// `display` through Qt's xcb platform.
std::vector<std::string> privateHomeEnvironment(const std::filesystem::path& home, const std::string& display);

// The whole content of a file ("" when it cannot be read).
std::string readFileText(const std::filesystem::path& file);

// True when the tests run under ./test (tools/peers exported HV_TEST_PEERS=1).
bool underTestRunner();

// The value of an HV_TEST_* variable, or nothing.
std::optional<std::string> peerVariable(const char* name);

// Copies a file the test produced into $HV_TEST_ARTIFACTS (when set) so a person
// can look at it; returns the copy's path, or the original when the variable is unset.
std::filesystem::path keepArtifact(const std::filesystem::path& file);

// A stream key no other test program uses: `base` and this process's number
// (a server keeps the name of a publisher it lost for a while).
std::string uniqueKey(const std::string& base);

// The path of a test helper program built beside this test program
// (<name>_testhelper.cpp, see cmake/hv_library.cmake).
std::filesystem::path helperProgram(const std::string& name);

}  // namespace hv::test

// Use at the top of a test that needs a peer of tools/peers. Under ./test a
// missing peer fails the test; outside it the test is skipped with the reason.
#define HV_REQUIRE_PEER(var)                                                                 \
    do {                                                                                     \
        if (!::hv::test::peerVariable(var)) {                                                \
            if (::hv::test::underTestRunner()) {                                             \
                FAIL() << "peer " << var << " is missing although ./test started the peers"; \
            } else {                                                                         \
                GTEST_SKIP() << var << " is not set: run under ./test to start the peers";   \
            }                                                                                \
        }                                                                                    \
    } while (0)
