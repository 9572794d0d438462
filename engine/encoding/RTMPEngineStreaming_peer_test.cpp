// End to end: the engine composes a moving camera picture, the audio engine
// mixes a tone captured from a sound server, and the engine streams both to a
// real server: nginx's RTMP module (plain and behind its TLS endpoint) and
// ffmpeg listening as an RTMP server. What the servers recorded is read with
// ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "engine/rtmp/libRTMPUtil.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Process.h"
#include "tests/support/RtmpTestTls.h"
#include "tests/support/StreamingRecording.h"
#include "tests/support/StreamingStudio.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::StreamingRecording;
using test::uniqueKey;

// A stream of `seconds` (its stream time) as a user sees it in the recording, from time 0.
void expectRecordedStream(const std::filesystem::path& file, double seconds) {
    const auto recording = test::expectPlayableRecording(file, seconds, 0.5, 0.05);
    ASSERT_TRUE(recording);
    const StreamingRecording& r = *recording;
    EXPECT_EQ(r.channels, 2);
    EXPECT_NEAR(r.firstTime(), 0.0, 1e-6) << "time stamps start at 0";
    EXPECT_NEAR(r.firstOf('V')->dts, 0.0, 1e-6);
    EXPECT_EQ(r.packets.front().kind, 'V') << "nothing comes before the first key frame";
    // Decode times never go back across both kinds: audio and video are
    // interleaved by time. (How many packets of one kind follow each other
    // depends on the frames a busy machine manages to render.)
    EXPECT_TRUE(r.monotonic()) << "audio and video are not interleaved by decode time";
    // Audio and video end together: within a few frames, or within the longest
    // stretch the renderer went without a frame on a busy machine.
    EXPECT_NEAR(r.end('A'), r.videoEnd(), std::max(0.2, r.longestVideoStep())) << "audio and video end together";
}

class RTMPEngineEndToEnd : public ::testing::Test {
protected:
    std::string startStudio() {
        const std::string server = *test::peerVariable("HV_TEST_PULSE_SERVER");
        const std::string sink = *test::peerVariable("HV_TEST_PULSE_SINK");
        return studio.start(server, sink);
    }

    test::StreamingStudio studio;
};

TEST_F(RTMPEngineEndToEnd, TwentySecondsToNginxRecordH264AndAACInterleavedFromZero) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(), "");
    const std::string key = uniqueKey("e2e");
    ASSERT_EQ(studio.streamFor(*test::peerVariable("HV_TEST_RTMP_URL"), key, 20.0), "");
    EXPECT_TRUE(studio.failuresPosted().empty()) << studio.failuresPosted().front();
    expectRecordedStream(std::filesystem::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv"),
                         studio.streamed);
}

TEST_F(RTMPEngineEndToEnd, OverRtmpsWithTheTestAuthorityAndRefusedWithoutIt) {
    HV_REQUIRE_PEER("HV_TEST_RTMPS_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMPS_CA");
    HV_REQUIRE_PEER("HV_TEST_RTMP_RECORD_DIR");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    ASSERT_EQ(startStudio(), "");
    const std::string url = *test::peerVariable("HV_TEST_RTMPS_URL");

    // Without the test authority the endpoint's certificate is not trusted.
    test::TempDir logs;
    auto logger = std::make_shared<HalvoLogger>(false, false);
    logger->setLogFileLocation(logs.path().string());
    logger->setLogToFile(true);
    HalvoLogger::setDefaultLogger(logger);
    RTMPEngine::setExtraTrustedCAFile("");
    EXPECT_EQ(studio.engine->startStream(url, uniqueKey("untrusted"), std::nullopt, false, false), 2);
    EXPECT_FALSE(studio.engine->isStreaming());
    logger->flush();
    std::stringstream text;
    text << std::ifstream(logger->logFilePath()).rdbuf();
    HalvoLogger::setDefaultLogger(nullptr);
    EXPECT_NE(text.str().find("the server's certificate was refused"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(uniqueKey("untrusted")), std::string::npos) << "the stream key is never logged";

    RTMPEngine::setExtraTrustedCAFile(*test::peerVariable("HV_TEST_RTMPS_CA"));
    const std::string key = uniqueKey("tls");
    const std::string result = studio.streamFor(url, key, 5.0);
    RTMPEngine::setExtraTrustedCAFile("");
    ASSERT_EQ(result, "");
    expectRecordedStream(std::filesystem::path(*test::peerVariable("HV_TEST_RTMP_RECORD_DIR")) / (key + ".flv"),
                         studio.streamed);
}

bool listening(int port) {
    const auto out = runProcess({"ss", "-Hltn", "sport = :" + std::to_string(port)}, {.timeoutSeconds = 5});
    return !out.standardOutput.empty();
}

TEST_F(RTMPEngineEndToEnd, FiveSecondsToFfmpegListeningAsASecondServer) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    HV_REQUIRE_PEER("HV_TEST_PULSE_SINK");
    if (runProcess({"ffmpeg", "-version"}).exitStatus != 0) {
        if (test::underTestRunner()) FAIL() << "ffmpeg is missing";
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    ASSERT_EQ(startStudio(), "");
    test::TempDir dir;
    const auto out = dir / "out.flv";
    const int port = test::freeLoopbackPort();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
    const pid_t ffmpeg = spawnProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i", url + "/key", "-c", "copy", "-y", out.string()});
    ASSERT_GT(ffmpeg, 0);
    test::waitUntil([&] { return listening(port); });
    const std::string result = listening(port) ? studio.streamFor(url, "key", 5.0) : "ffmpeg did not listen";

    // ffmpeg ends by itself when the publisher leaves; it is stopped if it does not.
    int status = 0;
    const bool exited = test::waitUntil([&] { return waitpid(ffmpeg, &status, WNOHANG) == ffmpeg; });
    if (!exited) {
        kill(ffmpeg, SIGTERM);
        waitpid(ffmpeg, &status, 0);
    }
    ASSERT_EQ(result, "");
    EXPECT_TRUE(exited) << "ffmpeg did not finish after the stream ended";
    expectRecordedStream(out, studio.streamed);
}

}  // namespace
}  // namespace hv
