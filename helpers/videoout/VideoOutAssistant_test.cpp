// The video-out assistant's program with a fake studio and fake plug-ins,
// each a process of its own (VideoOutPeer_testhelper; the studio is a copy of
// it at the path the assistant is told is the studio's program).
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "platform/ipc/XPCListener.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;

constexpr const char* kService = "com.halvo.HalvoVidaVideoOutAssistant2";

// A fake peer: a process, the pipe it reads commands from, its output.
class Peer {
public:
    Peer(const fs::path& program, const fs::path& pipe) : mPipePath(pipe) {
        ::mkfifo(pipe.c_str(), 0600);
        mProcess = std::make_unique<ChildProcess>(std::vector<std::string>{program.string(), pipe.string()});
        mPipe.open(pipe);
    }
    void tell(const std::string& command) { mPipe << command << std::endl; }
    // Waits until the peer printed `line` (after what it printed before `since`).
    bool printed(const std::string& line, std::size_t since = 0) {
        return mProcess->readUntil(
            [&](const std::string& out) { return out.find(line + "\n", since) != std::string::npos; },
            test::kGenerousSeconds);
    }
    std::size_t mark() { return mProcess->output().size(); }
    const std::string& output() { return mProcess->output(); }
    ChildProcess& process() { return *mProcess; }

private:
    fs::path mPipePath;
    std::unique_ptr<ChildProcess> mProcess;
    std::ofstream mPipe;
};

class VideoOutAssistant : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", mHome.path().c_str(), 1);
        // The studio's program: a copy of the peer program under another path.
        fs::create_directories(mHome / "app");
        fs::copy_file(test::helperProgram("VideoOutPeer_testhelper"), studioProgram());
        ::chmod(studioProgram().c_str(), 0755);
        mAssistant = std::make_unique<ChildProcess>(
            std::vector<std::string>{HV_VIDEOOUT_PROGRAM, "--app", studioProgram().string()});
        ASSERT_TRUE(test::waitUntil([] { return fs::exists(ipc::XPCListener::socketForService(kService)); }));
    }

    std::unique_ptr<Peer> studio() { return peerAt(studioProgram()); }
    std::unique_ptr<Peer> peerAt(const fs::path& program) {
        auto peer = std::make_unique<Peer>(program, mHome / ("pipe" + std::to_string(mPipes++)));
        EXPECT_TRUE(peer->printed("ready"));
        return peer;
    }
    // The assistant stopped and started again with these arguments.
    void restartAssistant(const std::vector<std::string>& argv) {
        mAssistant->kill(SIGTERM);
        ASSERT_TRUE(mAssistant->wait(test::kGenerousSeconds));
        mAssistant = std::make_unique<ChildProcess>(argv);
        ASSERT_TRUE(test::waitUntil([] { return fs::exists(ipc::XPCListener::socketForService(kService)); }));
    }
    std::unique_ptr<Peer> plugin() {
        auto peer = std::make_unique<Peer>(test::helperProgram("VideoOutPeer_testhelper"),
                                           mHome / ("pipe" + std::to_string(mPipes++)));
        EXPECT_TRUE(peer->printed("ready"));
        return peer;
    }
    fs::path studioProgram() const { return mHome / "app" / "halvovida"; }
    // The surfaces the assistant holds open.
    int heldSurfaces() {
        int n = 0;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(mAssistant->pid()) + "/fd")) {
            std::error_code error;
            if (fs::read_symlink(fd.path(), error).string().find("memfd:hv-surface") != std::string::npos) ++n;
        }
        return n;
    }

    test::TempDir mHome;
    std::unique_ptr<ChildProcess> mAssistant;
    int mPipes = 0;
};

// Visibility and size: what plug-ins learn, early and late, and after the studio leaves.
TEST_F(VideoOutAssistant, PluginsLearnTheStateAndItsLastSize) {
    auto first = plugin();
    first->tell("connectPlugin");
    EXPECT_TRUE(first->printed("setVisible 0 0 0"));
    EXPECT_TRUE(first->printed("reply connectPlugin set"));
    auto app = studio();
    app->tell("connect");
    EXPECT_TRUE(app->printed("reply connect got it"));
    app->tell("visible 1 1920 1080");
    EXPECT_TRUE(app->printed("reply visible set"));
    EXPECT_TRUE(first->printed("setVisible 1 1920 1080"));
    app->tell("visible 0 0 0");
    EXPECT_TRUE(first->printed("setVisible 0 1920 1080"));
    auto later = plugin();
    later->tell("connectPlugin");
    EXPECT_TRUE(later->printed("setVisible 0 1920 1080"));
    // A plug-in may not turn the camera on.
    const std::size_t before = first->mark();
    later->tell("visible 1 640 480");
    EXPECT_TRUE(later->printed("reply visible null"));
    // The studio switching on again, then killed: every plug-in hears NO with the last size.
    app->tell("visible 1 1280 720");
    EXPECT_TRUE(first->printed("setVisible 1 1280 720", before));
    EXPECT_EQ(first->output().find("setVisible 1 640 480"), std::string::npos);
    const std::size_t beforeKill = later->mark();
    app->process().kill(SIGKILL);
    EXPECT_TRUE(first->printed("setVisible 0 1280 720", before));
    EXPECT_TRUE(later->printed("setVisible 0 1280 720", beforeKill));
}

// Whether an app reads any plug-in's camera: the studio hears it when it
// connects and at each change, and a plug-in that goes stops counting.
TEST_F(VideoOutAssistant, TheStudioHearsWhetherAnyPluginsCameraIsRead) {
    auto app = studio();
    app->tell("connect");
    EXPECT_TRUE(app->printed("setWatched 0"));
    auto a = plugin(), b = plugin();
    a->tell("connectPlugin");
    b->tell("connectPlugin");
    EXPECT_TRUE(b->printed("reply connectPlugin set"));
    a->tell("watched 1");
    EXPECT_TRUE(app->printed("setWatched 1"));
    b->tell("watched 1");
    a->tell("watched 0");
    // The plug-in's messages are handled in order: its refused request is answered after its report.
    a->tell("visible 1 640 480");
    EXPECT_TRUE(a->printed("reply visible null"));
    // Still read (through b): a studio connecting now hears so, and none heard otherwise.
    const std::size_t before = app->mark();
    auto later = studio();
    app->process().kill(SIGKILL);
    later->tell("connect");
    EXPECT_TRUE(later->printed("setWatched 1"));
    EXPECT_EQ(app->output().find("setWatched 0", before), std::string::npos) << app->output();
    EXPECT_EQ(later->output().find("setWatched 0"), std::string::npos) << later->output();
    // The plug-in still read ends: nothing is read any more.
    b->process().kill(SIGKILL);
    EXPECT_TRUE(later->printed("setWatched 0"));
}

// Frames: kept (5 at most) and answered whether or not a plug-in listens;
// forwarded with a descriptor to each plug-in; without one, answered and
// forwarded nowhere.
TEST_F(VideoOutAssistant, FramesAreKeptForwardedAndAnswered) {
    auto app = studio();
    app->tell("frame 1");
    EXPECT_TRUE(app->printed("reply frame foobar"));
    EXPECT_TRUE(test::waitUntil([&] { return heldSurfaces() == 1; }));
    auto a = plugin(), b = plugin();
    a->tell("connectPlugin");
    b->tell("connectPlugin");
    EXPECT_TRUE(b->printed("reply connectPlugin set"));
    for (int id = 2; id <= 7; ++id) app->tell("frame " + std::to_string(id));
    EXPECT_TRUE(a->printed("showFrame 7 1"));
    EXPECT_TRUE(b->printed("showFrame 7 1"));
    EXPECT_TRUE(test::waitUntil([&] { return heldSurfaces() == 5; })) << heldSurfaces();
    const std::size_t before = a->mark();
    app->tell("framenofd 8");
    app->tell("frame 9");
    EXPECT_TRUE(a->printed("showFrame 9 1", before));
    EXPECT_EQ(a->output().find("showFrame 8", before), std::string::npos);
    // (A frame being handled holds its descriptor a moment longer.)
    EXPECT_TRUE(test::waitUntil([&] { return heldSurfaces() == 5; })) << heldSurfaces();
}

// A plug-in connecting again from the same process replaces its first
// connection, which is closed; one that stops reading is closed while the
// others go on.
TEST_F(VideoOutAssistant, ReplacedAndStuckPluginsAreClosed) {
    auto app = studio();
    auto steady = plugin(), again = plugin(), stuck = plugin();
    for (auto* p : {steady.get(), again.get(), stuck.get()}) p->tell("connectPlugin");
    EXPECT_TRUE(stuck->printed("reply connectPlugin set"));
    again->tell("reconnect");
    EXPECT_TRUE(again->printed("closed"));
    stuck->tell("stop");
    EXPECT_TRUE(stuck->printed("stopping"));
    // Frames until the stopped plug-in's queue overflows.
    // Sent in steps the steady plug-in keeps up with, so only the stopped one
    // falls behind, however slow the machine.
    for (int id = 1; id <= 3000; ++id) {
        app->tell("frame " + std::to_string(id));
        if (id % 100 == 0) {
            ASSERT_TRUE(steady->printed("showFrame " + std::to_string(id) + " 1")) << id;
        }
    }
    EXPECT_TRUE(steady->printed("showFrame 3000 1"));
    EXPECT_TRUE(again->printed("showFrame 3000 1"));
    stuck->process().kill(SIGCONT);
    EXPECT_TRUE(stuck->printed("closed")) << "the stuck plug-in was not closed";
}

TEST_F(VideoOutAssistant, APeerOfAnotherUserIsClosed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const fs::path socket = ipc::XPCListener::socketForService(kService);
    ::chmod(mHome.path().c_str(), 0755);
    ::chmod(socket.parent_path().c_str(), 0755);
    ::chmod(socket.c_str(), 0777);
    const ProcessResult other = runProcess({HV_OTHER_USER_PEER_PROGRAM, socket.string(), "65534"},
                                           ProcessOptions{std::nullopt, std::nullopt, {}, 60});
    EXPECT_EQ(other.standardOutput, "refused\n") << other.standardError;
}

// Stopped while the studio's connection ends: the connections' ends run
// before the assistant goes, and it leaves with status 0 (under
// ThreadSanitizer a handler still running on the freed assistant reports).
TEST_F(VideoOutAssistant, AStopWhileTheStudioLeavesEndsCleanly) {
    auto first = plugin();
    first->tell("connectPlugin");
    EXPECT_TRUE(first->printed("reply connectPlugin set"));
    auto app = studio();
    app->tell("connect");
    EXPECT_TRUE(app->printed("reply connect got it"));
    app->process().kill(SIGKILL);
    mAssistant->kill(SIGTERM);
    const std::optional<int> status = mAssistant->wait(test::kGenerousSeconds);
    ASSERT_TRUE(status);
    EXPECT_EQ(test::exitCodeOf(*status), 0);
}

TEST_F(VideoOutAssistant, ASecondCopyLeaves) {
    ChildProcess second({HV_VIDEOOUT_PROGRAM, "--app", studioProgram().string()});
    const std::optional<int> status = second.wait(test::kGenerousSeconds);
    ASSERT_TRUE(status);
    EXPECT_EQ(test::exitCodeOf(*status), 1);
    auto app = studio();
    app->tell("connect");
    EXPECT_TRUE(app->printed("reply connect got it"));
}

// The camera's installed record names the studio too, read at each
// connection: a copy of the studio in another folder is turned away (its
// handshake answered with nothing) until the record names it, then known.
TEST_F(VideoOutAssistant, TheInstalledRecordNamesTheStudioAtEachConnection) {
    const fs::path record = mHome / "Info.json";
    auto writeRecord = [&](const fs::path& app) {
        std::ofstream(record) << R"({"CFBundleVersion": "1.0.9", "App": ")" << app.string() << "\"}\n";
    };
    writeRecord(studioProgram());
    restartAssistant({HV_VIDEOOUT_PROGRAM, "--app", studioProgram().string(), "--app-record", record.string()});
    const fs::path copy = mHome / "copy" / "halvovida";
    fs::create_directories(copy.parent_path());
    fs::copy_file(studioProgram(), copy);
    auto before = peerAt(copy);
    before->tell("connect");
    EXPECT_TRUE(before->printed("reply connect null"));
    before->tell("visible 1 1920 1080");
    EXPECT_TRUE(before->printed("reply visible null"));

    writeRecord(copy);
    auto after = peerAt(copy);
    after->tell("connect");
    EXPECT_TRUE(after->printed("reply connect got it"));
    after->tell("visible 1 1920 1080");
    EXPECT_TRUE(after->printed("reply visible set"));
}

}  // namespace
}  // namespace hv
