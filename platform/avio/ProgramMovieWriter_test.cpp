#include "platform/avio/ProgramMovieWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/codec/AacAudioEncoder.h"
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

// Real H.264 frames at the given frame times (1/30 s ticks), each with the
// duration the engine gives a frame: the distance from the frame before, at
// least one tick. `keyAt` forces a key frame at that tick.
std::vector<media::SampleBufferRef> framesAtTicks(const std::vector<int>& ticks, int keyAt) {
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
    session->setAllowFrameReordering(false);
    int previous = -1;
    for (int tick : ticks) {
        while (session->queuedFrameCount() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int duration = previous < 0 ? 1 : std::max(1, tick - previous);
        session->encodeFrame(frame(160, 120, tick), media::MediaTime::make(tick, 30),
                             media::MediaTime::make(duration, 30), tick == keyAt);
        previous = tick;
    }
    session->completeFrames();
    return out;
}

ProgramVideoFormat formatOf(const media::SampleBuffer& sample) {
    return {sample.formatDescription()->width(), sample.formatDescription()->height(),
            *sample.formatDescription()->extensionAtom("avcC")};
}

EncodedSample encoded(media::SampleBuffer& sample) {
    EncodedSample e;
    e.data = sample.dataBytes().data();
    e.size = sample.dataBytes().size();
    e.presentationTime = sample.presentationTimeStamp();
    e.decodeTime = sample.decodeTimeStamp();
    e.duration = sample.duration();
    const Value attachments = sample.sampleAttachments();
    e.keyFrame = !(attachments.is_array() && !attachments.empty() && attachments[0].is_object() &&
                   attachments[0].contains(media::kSampleAttachmentNotSync));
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

    // Finished without a single sample: no movie, and the finish says so.
    auto empty = ProgramMovieWriter::create((dir / "empty.mov").string(), &error);
    ASSERT_TRUE(empty) << error;
    ASSERT_TRUE(empty->startWriting(&error)) << error;
    error.clear();
    EXPECT_FALSE(empty->finishWriting(&error));
    EXPECT_EQ(error, "no sample reached the movie");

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

// `seconds` of silence as AAC packets (stereo, 44.1 kHz), with the priming
// the encoder puts in front.
struct AacTrack {
    ProgramAudioFormat format;
    std::vector<codec::AacPacket> packets;
};
AacTrack silentAac(double seconds) {
    AacTrack track;
    std::string error;
    auto encoder = codec::AacAudioEncoder::create({44100, 2, 128000}, &error);
    if (!encoder) return track;
    const std::vector<float> silence(std::size_t(seconds * 44100) * 2, 0.0f);
    encoder->appendInterleaved(silence.data(), silence.size() / 2);
    encoder->flush();
    codec::AacPacket packet;
    while (encoder->receivePacket(packet) == codec::AacAudioEncoder::Status::ok) track.packets.push_back(packet);
    track.format.sampleRate = 44100;
    track.format.channels = 2;
    track.format.audioSpecificConfig = encoder->audioSpecificConfig();
    track.format.primingFrames = encoder->primingFrames();
    return track;
}

// The picture stalled for most of a second (a reconnection, a busy machine)
// while the sound went on: the frame after the hole arrives with the hole as
// its duration, and the sound cuts a fragment right after that frame. Every
// frame must still play at its own time, and the movie decode without
// complaint.
TEST(ProgramMovieWriter, AFrameAfterAHoleInThePictureKeepsTheNextFragmentInPlace) {
    test::TempDir dir;
    std::vector<int> ticks;
    for (int t = 0; t < 30; ++t) ticks.push_back(t);
    // No picture from 1 s to 1.97 s, and none again until 2.03 s: the sound's
    // packet at 2.02 s cuts the fragment after the frame at 1.97 s.
    ticks.push_back(59);
    for (int t = 61; t < 90; ++t) ticks.push_back(t);
    const auto frames = framesAtTicks(ticks, -1);
    ASSERT_EQ(frames.size(), ticks.size());
    const AacTrack audio = silentAac(3.0);
    ASSERT_FALSE(audio.packets.empty());
    const auto path = dir / "hole.mov";
    std::string error;
    ProgramMovieWriter::Options options;
    options.maxFragmentSeconds = 2.0;
    auto writer = ProgramMovieWriter::create(path.string(), options, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->setVideoFormat(formatOf(*frames[0])));
    ASSERT_TRUE(writer->setAudioFormat(audio.format));
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    // Both tracks in time order, as the sending thread hands them over.
    std::size_t v = 0;
    for (const auto& packet : audio.packets) {
        const media::MediaTime at = media::MediaTime::make(packet.pts + audio.format.primingFrames, 44100);
        for (; v < frames.size() && frames[v]->presentationTimeStamp() <= at; ++v)
            ASSERT_TRUE(writer->appendVideo(encoded(*frames[v]))) << writer->lastError();
        EncodedSample sample;
        sample.data = packet.data.data();
        sample.size = packet.data.size();
        sample.presentationTime = at;
        sample.duration = media::MediaTime::make(packet.duration, 44100);
        ASSERT_TRUE(writer->appendAudio(sample)) << writer->lastError();
    }
    for (; v < frames.size(); ++v) ASSERT_TRUE(writer->appendVideo(encoded(*frames[v]))) << writer->lastError();
    ASSERT_TRUE(writer->finishWriting(&error)) << error;

    ProcessOptions run;
    run.timeoutSeconds = 60;
    auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "null", "-"}, run);
    EXPECT_EQ(decoded.exitStatus, 0);
    EXPECT_EQ(decoded.standardError, "");
    auto probe = runProcess({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
                             "-of", "json", path.string()},
                            run);
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    const Value packets = Value::parse(probe.standardOutput)["packets"];
    ASSERT_EQ(packets.size(), ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(std::stod(packets[i]["pts_time"].get<std::string>()), ticks[i] / 30.0, 1e-3) << "frame " << i;
}

}  // namespace
}  // namespace hv::avio
