// The studio without a display: the executable and ./run say in one line
// what is needed and fail. ./run as root says that the studio does not run
// as root before it builds anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "platform/foundation/Process.h"

namespace hv::test {
namespace {

TEST(StudioWithoutDisplay, RunSaysWhatIsNeededAndFails) {
    ProcessOptions options;
    options.timeoutSeconds = 30;
    options.workingDirectory = HV_SOURCE_DIR;
    // The executable and ./run, with no display of any kind.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                   HV_STUDIO_PROGRAM},
          std::vector<std::string>{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "./run"}}) {
        const ProcessResult r = runProcess(argv, options);
        EXPECT_NE(r.exitStatus, 0) << argv.back();
        EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1) << r.standardError;
        EXPECT_NE(r.standardError.find("graphical session"), std::string::npos) << r.standardError;
        EXPECT_NE(r.standardError.find("Xvfb"), std::string::npos) << r.standardError;
    }
}

TEST(StudioAsRoot, RunRefusesBeforeItBuilds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
    ProcessOptions options;
    options.timeoutSeconds = 30;
    options.workingDirectory = HV_SOURCE_DIR;
    // A display that is there: the only thing wrong is the user.
    const ProcessResult r =
        runProcess({"env", "-u", "QTWEBENGINE_DISABLE_SANDBOX", "DISPLAY=:0", "HV_PRESET=no-such-preset", "./run"},
                   options);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1) << r.standardError;
    EXPECT_NE(r.standardError.find("cannot run as root"), std::string::npos) << r.standardError;
    EXPECT_NE(r.standardError.find("start Halvo Vida as your own user"), std::string::npos) << r.standardError;
}

}  // namespace
}  // namespace hv::test
