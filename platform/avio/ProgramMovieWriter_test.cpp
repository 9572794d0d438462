#include "platform/avio/ProgramMovieWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/codec/H264CompressionSession.h"
#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::avio {
namespace {

media::PixelBufferRef frame(int w, int h, int n) {
    auto buffer = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    buffer->lockBaseAddress();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) buffer->baseAddress()[y * buffer->bytesPerRow() + x] = uint8_t(x + y + n * 3);
    buffer->unlockBaseAddress();
    return buffer;
}

// A few real H.264 frames (key frame first).
std::vector<media::SampleBufferRef> encodedFrames(int count, bool reorder = false) {
    std::vector<media::SampleBufferRef> out;
    std::mutex mutex;
    std::unique_ptr<codec::H264CompressionSession> session;
    codec::H264CompressionSession::create(
        160, 120, {},
        [&](int32_t, media::SampleBufferRef sample, std::shared_ptr<void>) {
            std::lock_guard lock(mutex);
            if (sample) out.push_back(std::move(sample));
        },
        session);
    if (!session) return {};
    session->setAllowFrameReordering(reorder);
    for (int n = 0; n < count; ++n) {
        while (session->queuedFrameCount() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->encodeFrame(frame(160, 120, n), media::MediaTime::make(n, 30), media::MediaTime::make(1, 30), false);
    }
    session->completeFrames();
    return out;
}

ProgramVideoFormat formatOf(const media::SampleBuffer& sample) {
    return {sample.formatDescription()->width(), sample.formatDescription()->height(),
            *sample.formatDescription()->extensionAtom("avcC")};
}

EncodedSample encoded(const media::SampleBuffer& sample) {
    EncodedSample e;
    e.data = sample.dataBytes().data();
    e.size = sample.dataBytes().size();
    e.presentationTime = sample.presentationTimeStamp();
    e.decodeTime = sample.decodeTimeStamp();
    e.duration = sample.duration();
    return e;
}

TEST(ProgramMovieWriter, RefusesSamplesItCannotPlaceAndPathsItCannotCreate) {
    test::TempDir dir;
    const auto frames = encodedFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    std::string error;
    auto writer = ProgramMovieWriter::create((dir / "a.mov").string(), &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_FALSE(writer->appendVideo(encoded(*frames[0])));  // not writing yet
    EXPECT_FALSE(writer->setVideoFormat({160, 120, {}}));    // no decoder configuration
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    EXPECT_FALSE(writer->appendVideo(encoded(*frames[0])));  // no format
    EXPECT_FALSE(writer->isWriting());                       // and the writer stops there
    EXPECT_FALSE(writer->lastError().empty());

    auto elsewhere = ProgramMovieWriter::create((dir / "missing" / "b.mov").string(), &error);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->startWriting(&error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Video arriving while the audio format is still unknown waits in memory; a
// recording that never gets audio still keeps all of its video.
TEST(ProgramMovieWriter, VideoWithoutAudioIsKeptWhole) {
    test::TempDir dir;
    const auto frames = encodedFrames(45);
    ASSERT_EQ(frames.size(), 45u);
    const auto path = dir / "video-only.mov";
    std::string error;
    auto writer = ProgramMovieWriter::create(path.string(), &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->setVideoFormat(formatOf(*frames[0])));
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    for (const auto& f : frames) ASSERT_TRUE(writer->appendVideo(encoded(*f))) << writer->lastError();
    EXPECT_EQ(writer->videoSamplesWritten(), 0);  // held for the header
    ASSERT_TRUE(writer->finishWriting(&error)) << error;
    EXPECT_EQ(writer->videoSamplesWritten(), 45);

    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto probe = runProcess({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=codec_name,nb_read_packets", "-of", "json", path.string()},
                            options);
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    const Value streams = Value::parse(probe.standardOutput)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].value("codec_name", ""), "h264");
    EXPECT_EQ(streams[0].value("nb_read_packets", ""), "45");
}

// The recording starts a little before a key frame, which is retimed to start
// there: with reordered frames its decode time then lies after the next
// frame's. Every frame is still written, in decode order.
TEST(ProgramMovieWriter, FirstKeyFrameRetimedToTheStartKeepsReorderedFramesInOrder) {
    test::TempDir dir;
    const auto frames = encodedFrames(30, true);
    ASSERT_EQ(frames.size(), 30u);
    ASSERT_LT(frames[1]->decodeTimeStamp(), frames[0]->presentationTimeStamp()) << "expected reordered frames";
    const auto path = dir / "retimed.mov";
    std::string error;
    auto writer = ProgramMovieWriter::create(path.string(), &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->setVideoFormat(formatOf(*frames[0])));
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    const media::MediaTime start = frames[0]->presentationTimeStamp() - media::MediaTime::make(1, 120);
    writer->startSessionAtSourceTime(start);
    EncodedSample first = encoded(*frames[0]);
    first.presentationTime = first.decodeTime = start;
    ASSERT_TRUE(writer->appendVideo(first));
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_TRUE(writer->appendVideo(encoded(*frames[i]))) << i << ": " << writer->lastError();
    ASSERT_TRUE(writer->finishWriting(&error)) << error;

    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "null", "-"}, options);
    EXPECT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(decoded.standardError, "");
    // Each frame is shown once, in order, a frame period apart, the first at the start.
    auto probe = runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of",
                             "json", path.string()},
                            options);
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    const Value shown = Value::parse(probe.standardOutput)["frames"];
    ASSERT_EQ(shown.size(), 30u);
    EXPECT_NEAR(std::stod(shown[0]["pts_time"].get<std::string>()), 0.0, 1e-3);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const double step =
            std::stod(shown[i]["pts_time"].get<std::string>()) - std::stod(shown[i - 1]["pts_time"].get<std::string>());
        EXPECT_NEAR(step, i == 1 ? 1.0 / 30 + 1.0 / 120 : 1.0 / 30, 1e-3) << i;
    }
}

}  // namespace
}  // namespace hv::avio
