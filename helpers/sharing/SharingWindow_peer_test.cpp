// The sharing window's program under Xvfb: it takes the announced frame
// (origin at the bottom left of the screen), shows the announced surface, and
// ends with status 0 on "Q:", at the end of its input, and after its parent
// has gone while its input stays open.
#include <gtest/gtest.h>

#include <QImage>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "helpers/sharing/SharingWindowLines.h"
#include "platform/foundation/Process.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::sharing {
namespace {

using test::waitUntil;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

class SharingWindowProgram : public ::testing::Test {
protected:
    void SetUp() override {
        HV_REQUIRE_PEER("HV_TEST_DISPLAY");
        setenv("DISPLAY", test::peerVariable("HV_TEST_DISPLAY")->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void TearDown() override {
        if (input >= 0) ::close(input);
        for (pid_t pid : {helper, shell})
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    void start() {
        helper = spawnProcess({HV_SHARING_PROGRAM}, &input, true);
        ASSERT_GT(helper, 0);
    }
    void send(const std::string& line) { ASSERT_EQ(::write(input, line.data(), line.size()), ssize_t(line.size())); }
    // The helper's exit status once it ended, or nothing after the deadline.
    static std::optional<int> ended(pid_t& pid) {
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return std::nullopt;
        pid = -1;
        return status;
    }
    static std::string run(const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.timeoutSeconds = 20;
        return runProcess(argv, options).standardOutput;
    }
    static std::string window() {
        const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^Halvo Vida Sharing$"});
        return out.substr(0, out.find('\n'));
    }
    static Geometry geometry(const std::string& window) {
        std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", window}));
        Geometry g;
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }
    static int screenHeight() {
        std::istringstream out(run({"xdotool", "getdisplaygeometry"}));
        int w = 0, h = 0;
        out >> w >> h;
        return h;
    }
    QImage screenshot() {
        const auto file = dir / "screen.png";
        run({"import", "-window", "root", file.string()});
        QImage shot(QString::fromStdString(file.string()));
        if (!shot.isNull()) test::keepArtifact(file);
        return shot.convertToFormat(QImage::Format_RGB32);
    }
    // A program frame on a global surface, one colour all over.
    static media::PixelBufferRef frame(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        media::PixelBufferAttributes attributes;
        attributes.width = 320, attributes.height = 180;
        attributes.pixelFormat = media::kPixelFormat_32BGRA;
        attributes.globalSurface = true;
        media::PixelBufferRef buffer = media::PixelBuffer::create(attributes);
        if (!buffer) return nullptr;
        buffer->lockBaseAddress();
        for (int y = 0; y < buffer->height(); ++y) {
            std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
            for (int x = 0; x < buffer->width(); ++x)
                row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 255;
        }
        buffer->unlockBaseAddress();
        return buffer;
    }

    test::TempDir dir;
    pid_t helper = -1, shell = -1;
    int input = -1;
};

TEST_F(SharingWindowProgram, TakesTheAnnouncedFrameShowsTheAnnouncedSurfaceAndEndsOnQuit) {
    start();
    const media::PixelBufferRef green = frame(0, 200, 0), red = frame(220, 0, 0);
    ASSERT_TRUE(green && red);
    // A frame before the first placement shows once the window is placed; an
    // unknown surface and a stray line are skipped.
    send(surfaceLine(green->surface()->id()));
    send("S:12345\nhello\n");
    send(frameLine(100.9, 50.2, 320, 180));
    std::string id;
    ASSERT_TRUE(waitUntil([&] { return !(id = window()).empty(); })) << "no sharing window";
    const int top = screenHeight() - 50 - 180;
    EXPECT_TRUE(waitUntil([&] { return geometry(id) == Geometry{100, top, 320, 180}; })) << geometry(id);
    auto colourAt = [&](int x, int y) { return screenshot().pixel(x, y); };
    EXPECT_TRUE(waitUntil([&] { return colourAt(260, top + 90) == qRgb(0, 200, 0); }))
        << std::hex << colourAt(260, top + 90);

    // The newest frame replaces the shown one; a new frame line moves the window.
    send(surfaceLine(red->surface()->id()));
    send(frameLine(400, 100, 320, 180));
    const int movedTop = screenHeight() - 100 - 180;
    EXPECT_TRUE(waitUntil([&] { return geometry(id) == Geometry{400, movedTop, 320, 180}; })) << geometry(id);
    EXPECT_TRUE(waitUntil([&] { return colourAt(560, movedTop + 90) == qRgb(220, 0, 0); }));

    send(quitLine());
    const auto status = ended(helper);
    ASSERT_TRUE(status) << "still running after \"Q:\"";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(SharingWindowProgram, EndsAtTheEndOfItsInput) {
    start();
    send(frameLine(0, 0, 200, 100));
    ::close(input);
    input = -1;
    const auto status = ended(helper);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The parent is a shell that passes its input on to the sharing window and
// then waits; killing it leaves the input open (this test holds the writing
// end), so only the watchdog can end the window.
TEST_F(SharingWindowProgram, EndsAfterItsParentIsGoneWhileItsInputStaysOpen) {
    const std::string pidFile = (dir / "pid").string();
    shell = spawnProcess(
        {"/bin/sh", "-c", "exec 3<&0; \"$0\" <&3 & echo $! > \"$1\"; exec sleep 60", HV_SHARING_PROGRAM, pidFile},
        &input, true);
    ASSERT_GT(shell, 0);
    pid_t child = 0;
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream in(pidFile);
        return bool(in >> child) && child > 0;
    }));
    send(frameLine(0, 0, 200, 100));
    ASSERT_TRUE(waitUntil([&] { return !window().empty(); }));
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    shell = -1;
    // Gone: no such process, or a zombie its new parent has not reaped yet.
    auto gone = [child] {
        if (::kill(child, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "Z";
    };
    EXPECT_TRUE(waitUntil(gone)) << "the sharing window outlived its parent";
    if (!gone()) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace hv::sharing
