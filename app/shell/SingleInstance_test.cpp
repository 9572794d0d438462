#include "app/shell/SingleInstance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> acceptWithin(SingleInstance& first, int milliseconds) {
    pollfd p{first.listeningDescriptor(), POLLIN, 0};
    std::vector<std::string> got{"<nothing>"};
    if (poll(&p, 1, milliseconds) <= 0) return got;
    first.acceptOne([&](const std::vector<std::string>& lines) { got = lines; });
    return got;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        chmod(folder.c_str(), 0700);
    }
    TempDir dir;
    fs::path folder = dir / "halvovida";
};

TEST_F(SingleInstanceTest, TheSecondCopyHandsItsFilesToTheFirst) {
    SingleInstance first(folder.string());
    ASSERT_EQ(first.acquire(), SingleInstance::Role::First);
    struct stat info {};
    ASSERT_EQ(stat(first.socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is the user's alone";

    SingleInstance second(folder.string());
    EXPECT_EQ(second.acquire(), SingleInstance::Role::Second);
    acceptWithin(first, 2000);  // the probe of acquire()
    ASSERT_TRUE(
        second.handOver({"/home/u/Show.halvolive", "halvovida://auth#access_token=x", "two\nlines are dropped"}));
    EXPECT_EQ(acceptWithin(first, 2000),
              (std::vector<std::string>{"/home/u/Show.halvolive", "halvovida://auth#access_token=x"}));
}

TEST_F(SingleInstanceTest, ASocketLeftByACopyThatEndedIsTakenOver) {
    {
        SingleInstance gone(folder.string());
        ASSERT_EQ(gone.acquire(), SingleInstance::Role::First);
    }
    // A stale file where the socket was.
    std::ofstream(folder / "studio.sock") << "stale";
    SingleInstance next(folder.string());
    EXPECT_EQ(next.acquire(), SingleInstance::Role::First);
}

TEST_F(SingleInstanceTest, AFolderOthersCanEnterIsRefused) {
    chmod(folder.c_str(), 0755);
    SingleInstance instance(folder.string());
    EXPECT_EQ(instance.acquire(), SingleInstance::Role::Failed);
    EXPECT_FALSE(fs::exists(folder / "studio.sock"));
}

}  // namespace
}  // namespace hv::test
