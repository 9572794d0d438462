// The per-user installer: each command's files, the round trip, a missing
// helper program, and the user units as systemd reads them.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/HVComponents.h"
#include "foundation/BundleVersion.h"
#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

class HVComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (mHome / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome / "config").c_str(), 1);
        fs::create_directories(mPrograms);
        for (const char* name : {"halvovida", "halvovida-audio", "halvovida-videoout", "halvovida-virtualcam"})
            makeProgram(name);
        HVComponents::setProgramDir(mPrograms);
    }
    void TearDown() override { HVComponents::setProgramDir({}); }

    void makeProgram(const char* name) {
        std::ofstream(mPrograms / name) << "#!/bin/sh\n";
        ::chmod((mPrograms / name).c_str(), 0755);
    }
    // Every file under the components folder, relative to it.
    std::set<std::string> installedFiles() {
        std::set<std::string> files;
        if (!fs::exists(HVComponents::componentsDir())) return files;
        for (const auto& entry : fs::recursive_directory_iterator(HVComponents::componentsDir()))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), HVComponents::componentsDir()));
        return files;
    }

    test::TempDir mHome;
    // A folder name systemd and a shell would both read specially.
    fs::path mPrograms = mHome / "Halvo $Vida 100% studio";
};

TEST_F(HVComponentsTest, InstallAndUninstallRoundTrip) {
    std::ofstream((fs::create_directories(HVComponents::componentsDir()), HVComponents::componentsDir() / "mine.txt"))
        << "the user's own file";
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstall), 0);
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstallDAL), 0);
    EXPECT_EQ(installedFiles(),
              (std::set<std::string>{"HalvoVidaAudio.driver/Info.json", "HalvoVidaAudioXPCHelper.xpc/Info.json",
                                     "HalvoVidaVirtualCam.plugin/Info.json", "com.halvo.HalvoAudioXPCHelper.plist",
                                     "mine.txt"}));
    EXPECT_DOUBLE_EQ(GetBundleVersion(HVComponents::path(HVComponents::kAudioHelperBundle)), 1.08);
    EXPECT_DOUBLE_EQ(GetBundleVersion(HVComponents::path(HVComponents::kAudioDriverBundle)), 1.08);
    EXPECT_DOUBLE_EQ(GetBundleVersion(HVComponents::path(HVComponents::kVirtualCamBundle)), 1.09);
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kAudioHelperBundle),
              (mPrograms / "halvovida-audio").string());
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "Assistant"),
              (mPrograms / "halvovida-videoout").string());
    const std::string record = test::readFileText(HVComponents::path(HVComponents::kAudioLaunchRecord));
    EXPECT_NE(record.find("<string>com.halvo.HalvoAudioXPCHelper</string>"), std::string::npos);

    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoUninstall), 0);
    EXPECT_EQ(installedFiles(), (std::set<std::string>{"HalvoVidaVirtualCam.plugin/Info.json", "mine.txt"}));
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoUninstallDAL), 0);
    EXPECT_EQ(installedFiles(), (std::set<std::string>{"mine.txt"}));
}

TEST_F(HVComponentsTest, AMissingHelperProgramIsNoAuxExec) {
    struct Case {
        const char* missing;
        int command;
    };
    for (const Case& c :
         {Case{"halvovida-audio", HVComponents::kDoInstall}, Case{"halvovida-videoout", HVComponents::kDoInstallDAL},
          Case{"halvovida-virtualcam", HVComponents::kDoInstallDAL}}) {
        SCOPED_TRACE(c.missing);
        fs::remove(mPrograms / c.missing);
        EXPECT_EQ(HVComponents::runTool(c.command), HVComponents::kNoAuxExec);
        EXPECT_TRUE(installedFiles().empty());
        makeProgram(c.missing);
    }
    // A bundle whose program went away names none.
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstall), 0);
    fs::remove(mPrograms / "halvovida-audio");
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kAudioHelperBundle), "");
}

// systemd reads the units without a complaint, with the programs' odd folder name intact.
TEST_F(HVComponentsTest, UnitFilesPassSystemdsCheck) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    const fs::path units = mHome / "units";
    fs::create_directories(units);
    std::vector<std::string> argv = {"systemd-analyze", "--user", "verify"};
    auto all = HVComponents::audioUnits(mPrograms);
    for (auto& unit : HVComponents::videoUnits(mPrograms)) all.push_back(unit);
    for (const auto& unit : all) {
        std::ofstream(units / unit.name) << unit.text;
        argv.push_back((units / unit.name).string());
    }
    const fs::path runtime = mHome / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ProcessOptions options;
    options.extraEnvironment = {"XDG_RUNTIME_DIR=" + runtime.string()};
    options.timeoutSeconds = 60;
    const ProcessResult result = runProcess(argv, options);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    // The command line names the program as it is, however its folder is called.
    EXPECT_NE(all[1].text.find("ExecStart=\"" + mHome.path().string() + "/Halvo $Vida 100%% studio/"),
              std::string::npos)
        << all[1].text;
    // A folder systemd cannot name gets no units (the studio starts the helpers then).
    EXPECT_TRUE(HVComponents::audioUnits(mHome / "a \"quoted\" folder").empty());
    EXPECT_TRUE(HVComponents::videoUnits(mHome / "a back\\slash").empty());
}

// A stand-in for systemctl on PATH, as strict as the real one about what the
// studio asks: a user manager that answers "running", every call recorded
// one a line, and units it has no file for refused as systemctl does.
class StandInSystemctl {
public:
    explicit StandInSystemctl(const fs::path& dir) : mCalls(dir / "calls") {
        fs::create_directories(dir / "bin");
        const fs::path program = dir / "bin" / "systemctl";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "echo \"$*\" >> '"
                               << mCalls.string()
                               << "'\n"
                                  "[ \"$1\" = --user ] || { echo 'only --user here' >&2; exit 1; }\n"
                                  "shift\n"
                                  "case \"$1\" in\n"
                                  "  is-system-running) echo running; exit 0;;\n"
                                  "  daemon-reload) exit 0;;\n"
                                  "  enable|disable|start|stop|restart|try-restart)\n"
                                  "    shift; [ \"$1\" = --now ] && shift\n"
                                  "    for unit; do\n"
                                  "      [ -f \"$XDG_CONFIG_HOME/systemd/user/$unit\" ] ||\n"
                                  "        { echo \"Unit file $unit does not exist.\" >&2; exit 1; }\n"
                                  "    done; exit 0;;\n"
                                  "  *) echo \"Unknown command verb $1.\" >&2; exit 1;;\n"
                                  "esac\n";
        ::chmod(program.c_str(), 0755);
        mPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir / "bin").string() + ":" + mPath).c_str(), 1);
    }
    ~StandInSystemctl() { ::setenv("PATH", mPath.c_str(), 1); }
    // The calls since the last look, without the manager checks.
    std::vector<std::string> calls() {
        std::vector<std::string> all, fresh;
        std::ifstream in(mCalls);
        for (std::string line; std::getline(in, line);)
            if (line != "--user is-system-running") all.push_back(line);
        fresh.assign(all.begin() + std::ptrdiff_t(std::min(mSeen, all.size())), all.end());
        mSeen = all.size();
        return fresh;
    }

private:
    fs::path mCalls;
    std::string mPath;
    std::size_t mSeen = 0;
};

// With a user manager: the install enables and starts the units, the studio's
// quit stops nothing, a studio started from another folder rewrites the
// files for itself and only reloads them, and only the uninstall stops units.
TEST_F(HVComponentsTest, UnitsTheUsersManagerRunsAreStoppedOnlyByAnUninstall) {
    StandInSystemctl systemctl(mHome / "systemctl");
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstallDAL), 0);
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user daemon-reload",
                                        "--user enable --now halvovida-videoout.socket halvovida-virtualcam.service"}));
    const std::string assistant = test::readFileText(HVComponents::unitsDir() / "halvovida-videoout.service");
    EXPECT_NE(assistant.find("Wants=halvovida-virtualcam.service"), std::string::npos)
        << "the camera publisher does not come with the assistant";

    HVComponents::endStarted();  // the studio quits
    EXPECT_EQ(systemctl.calls(), std::vector<std::string>{});
    HVComponents::followStudio();  // started again from the same folder
    EXPECT_EQ(systemctl.calls(), std::vector<std::string>{});

    // The same studio from a copy of its folder elsewhere.
    const fs::path moved = mHome / "elsewhere";
    fs::create_directories(moved);
    for (const char* name : {"halvovida", "halvovida-audio", "halvovida-videoout", "halvovida-virtualcam"})
        fs::copy_file(mPrograms / name, moved / name);
    HVComponents::setProgramDir(moved);
    HVComponents::followStudio();
    EXPECT_EQ(systemctl.calls(), std::vector<std::string>{"--user daemon-reload"});
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "App"), (moved / "halvovida").string());
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "Assistant"),
              (moved / "halvovida-videoout").string());
    EXPECT_NE(test::readFileText(HVComponents::unitsDir() / "halvovida-videoout.service")
                  .find("ExecStart=\"" + (moved / "halvovida-videoout").string() + "\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(HVComponents::path(HVComponents::kAudioHelperBundle))) << "followed into an install";

    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoUninstallDAL), 0);
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user disable --now halvovida-virtualcam.service halvovida-videoout.socket "
                                        "halvovida-videoout.service",
                                        "--user daemon-reload"}));
}

// Without the helpers' programs beside it, a studio leaves the install naming the studio that has them.
TEST_F(HVComponentsTest, AStudioWithoutItsHelpersLeavesTheInstallAlone) {
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstall), 0);
    ASSERT_EQ(HVComponents::runTool(HVComponents::kDoInstallDAL), 0);
    const fs::path bare = mHome / "bare";
    fs::create_directories(bare);
    fs::copy_file(mPrograms / "halvovida", bare / "halvovida");
    HVComponents::setProgramDir(bare);
    HVComponents::followStudio();
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "App"),
              (mPrograms / "halvovida").string());
    EXPECT_EQ(HVComponents::installedProgram(HVComponents::kAudioHelperBundle),
              (mPrograms / "halvovida-audio").string());
}

}  // namespace
}  // namespace hv
