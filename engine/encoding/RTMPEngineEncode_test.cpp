// The whole encode path: a moving camera picture composed, rendered, gamma
// adjusted, scaled and encoded as H.264 for 3 s at 30 frames per second; the
// stream is written out as an Annex B file and checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QImage>

#include "platform/foundation/Process.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/EngineTestFixture.h"
#include "video/compositor/HVBufferCALayer.h"
#include "video/compositor/HVRenderer.h"

namespace hv {
namespace {

using test::RTMPEngineTest;

// Three seconds at 30 frames per second, long enough that a stream with a key frame at its start
// only breaks the two-second key frame limit.
constexpr int kFrames = 90;

// The camera picture of frame i: mid grey with a white bar moving right.
media::PixelBufferRef movingBar(int i) {
    // The bar starts at column 0 in frame 0 and at 89 * 13 = 1157 in frame 89, so the modulo does
    // not wrap within kFrames. Its 40 columns always fit inside the 1280 wide picture.
    const int bar = (i * 13) % 1200;
    return test::compositorPicture(1280, 720, [bar](int x, int) {
        return x >= bar && x < bar + 40 ? test::kCompositorWhite : test::CompositorColour{128, 128, 128, 255};
    });
}

// Length-prefixed NAL units and the decoder configuration's parameter sets
// rewritten with start codes.
std::vector<uint8_t> annexB(const std::vector<uint8_t>& avcC,
                            const std::vector<std::shared_ptr<VideoSample>>& samples) {
    // The parameter sets go out once, ahead of all samples, because a raw H.264 file has no other
    // place for them. All samples passed in must therefore belong to the one configuration in
    // avcC.
    std::vector<uint8_t> out;
    auto startCode = [&out] { out.insert(out.end(), {0, 0, 0, 1}); };
    // The set counts begin at byte 5 of the avcC record, after the version, profile,
    // compatibility, level and length-size bytes.
    size_t p = 5;
    for (int set = 0; set < 2 && p < avcC.size(); ++set) {
        // The first pass reads the sequence parameter sets, whose count is in the low five bits
        // (0xe1 gives 1). The second reads the picture parameter sets, whose count takes the whole
        // byte.
        const int count = set == 0 ? (avcC[p] & 0x1f) : avcC[p];
        ++p;
        for (int i = 0; i < count && p + 2 <= avcC.size(); ++i) {
            // Set lengths are two bytes, big-endian: 0x00 0x1a means 26 bytes follow.
            const size_t length = (size_t(avcC[p]) << 8) | avcC[p + 1];
            p += 2;
            startCode();
            out.insert(out.end(), avcC.begin() + long(p), avcC.begin() + long(p + length));
            p += length;
        }
    }
    for (const auto& sample : samples) {
        const std::span<const uint8_t> bytes = sample->bytes();
        // Each NAL unit is expected to carry a four-byte big-endian length, so 00 00 01 02
        // announces 258 bytes. One sample can hold several units, and each gets its own start
        // code.
        for (size_t q = 0; q + 4 <= bytes.size();) {
            const size_t length =
                (size_t(bytes[q]) << 24) | (size_t(bytes[q + 1]) << 16) | (size_t(bytes[q + 2]) << 8) | bytes[q + 3];
            q += 4;
            startCode();
            out.insert(out.end(), bytes.begin() + long(q), bytes.begin() + long(q + length));
            q += length;
        }
    }
    return out;
}

bool toolsPresent() { return runProcess({"ffprobe", "-version"}).exitStatus == 0; }

TEST_F(RTMPEngineTest, ThreeSecondsAt720p30EncodeToAStreamThatDecodes) {
    if (!toolsPresent()) {
        // FAIL returns from the test, so under the test runner a missing tool is an error, and
        // only a run by hand reaches the skip.
        if (test::underTestRunner()) FAIL() << "ffprobe is missing";
        GTEST_SKIP() << "ffprobe is not installed";
    }
    RTMPEngine& e = makeEngine();
    ASSERT_EQ(e.destWidth(), 1280);
    ASSERT_EQ(e.destHeight(), 720);
    e.setSourceMode(0);
    // The audio clock begins far from zero, so the timestamps checked below show that stream time
    // counts from the start of the stream and not from the audio clock's own zero.
    audio.time = 100.0;
    e.startStreaming();

    std::vector<std::shared_ptr<VideoSample>> samples;
    for (int i = 0; i < kFrames; ++i) {
        // A frame time more than three periods away from the audio clock is pulled towards it. A
        // clock left standing would thus push later frames off the grid that is checked below.
        audio.time = 100.0 + i / 30.0;  // the audio clock keeps pace with the video
        show(movingBar(i));
        e.render();
        // The loop renders as fast as it can, so it waits until at most one frame is queued for
        // the encoder. The deadline turns a stuck encoder into a failed check instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (e.framesWaitingForEncoder() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e.writeVideoFrames();
    }
    // The encoder may still hold frames after the last tick. The flush brings them out, so the
    // write and the take have to follow it in this order.
    e.flushCompressionSession();
    e.writeVideoFrames();
    for (auto& s : e.takeVideoSamples()) samples.push_back(s);
    const std::vector<uint8_t> avcC = e.avcDecoderConfiguration();
    EXPECT_EQ(e.numFramesOutToCompressor(), 0) << "every frame handed to the encoder came out";
    e.stopStream();

    // Fatal on purpose: the checks below call front() and index pts up to kFrames.
    ASSERT_EQ(samples.size(), size_t(kFrames));
    ASSERT_FALSE(avcC.empty());
    EXPECT_TRUE(samples.front()->sampleIsSync()) << "the stream starts with a key frame";
    // Samples arrive in decode order. Decode times must rise strictly and never pass the
    // presentation time, while presentation times may be out of order, so they are sorted before
    // the grid check.
    std::vector<int64_t> pts;
    for (size_t i = 0; i < samples.size(); ++i) {
        pts.push_back(samples[i]->samplePresentationTimestamp());
        if (i > 0) {
            EXPECT_GT(samples[i]->sampleDecodeTimestamp(), samples[i - 1]->sampleDecodeTimestamp()) << "frame " << i;
        }
        EXPECT_LE(samples[i]->sampleDecodeTimestamp(), samples[i]->samplePresentationTimestamp()) << "frame " << i;
    }
    std::sort(pts.begin(), pts.end());
    // Times are in microseconds and the division truncates: frame 1 is 33333, frame 2 is 66666,
    // frame 3 is 100000 and frame 89 is 2966666.
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(pts[i], int64_t(i) * 1000000 / 30) << "frame " << i << " on the grid";
    // The value -1 means no key frame yet, so the first one has no gap to check.
    int64_t lastKey = -1;
    for (const auto& s : samples) {
        if (!s->sampleIsSync()) continue;
        if (lastKey >= 0) {
            EXPECT_LE(s->samplePresentationTimestamp() - lastKey, 2000000);
        }
        lastKey = s->samplePresentationTimestamp();
    }
    // The stretch after the last key frame counts too. With the last frame at 2966666, a key frame
    // at 0 alone would fail here although the loop found no gap.
    EXPECT_LE(pts.back() - lastKey, 2000000) << "key frames at most 2 s apart";

    const auto file = dir / "program.h264";
    {
        // The inner block closes the file at its end, so all bytes are written before ffmpeg opens
        // it.
        const auto bytes = annexB(avcC, samples);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    test::keepArtifact(file);

    // The null output decodes every frame and discards it. At this log level standard error
    // carries error messages only, which catches damage that still leaves the exit status at 0.
    const auto decode = runProcess({"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitStatus, 0);
    EXPECT_EQ(decode.standardError, "") << "the decoder reported errors";

    // A raw H.264 file stores no frame count, so -count_frames makes ffprobe decode the stream and
    // count. It prints the result as a JSON string, hence the stoi below.
    const auto probe =
        runProcess({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height,nb_read_frames", "-of", "json", file.string()});
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    const Value info = Value::parse(probe.standardOutput);
    const Value& stream = info["streams"][0];
    EXPECT_EQ(stream["width"], 1280);
    EXPECT_EQ(stream["height"], 720);
    EXPECT_NEAR(std::stoi(stream["nb_read_frames"].get<std::string>()), kFrames, 1);

    const auto keys = runProcess({"ffprobe", "-v", "error", "-f", "h264", "-select_streams", "v:0", "-show_entries",
                                  "frame=key_frame", "-of", "csv=p=0", file.string()});
    ASSERT_EQ(keys.exitStatus, 0);
    std::istringstream lines(keys.standardOutput);
    std::string line;
    std::vector<int> keyFrames;
    // One line is printed per frame, so the line index is the frame index. Only the start of the
    // line is compared, which tolerates anything after the flag.
    for (int index = 0; std::getline(lines, line); ++index)
        if (line.rfind("1", 0) == 0) keyFrames.push_back(index);
    ASSERT_FALSE(keyFrames.empty());
    EXPECT_EQ(keyFrames.front(), 0) << "the first decoded frame is a key frame";
    // The end of the stream serves as a last boundary: key frames at 0 and 60 become 0, 60, 90
    // with gaps of 60 and 30. Sixty frames are two seconds.
    keyFrames.push_back(kFrames);
    for (size_t k = 1; k < keyFrames.size(); ++k) EXPECT_LE(keyFrames[k] - keyFrames[k - 1], 60);

    // The pictures survive: the grey background after gamma 1.05 and the white
    // bar (ffmpeg hands out full-range grey).
    const auto first = runProcess({"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-frames:v", "1", "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(first.standardOutput.size(), size_t(1280 * 720));
    // In frame 0 the bar covers columns 0 to 39, so column 640 shows the background and column 20
    // the bar. The cast is needed because char may be signed.
    const int background = uint8_t(first.standardOutput[360 * 1280 + 640]);
    const int bar = uint8_t(first.standardOutput[360 * 1280 + 20]);
    // The expected level is about 123.7, so the tolerance of 2.5 still rules out an unadjusted
    // 128.
    EXPECT_NEAR(background, 255 * std::pow(128 / 255.0, 1.05), 2.5) << "128 without the gamma";
    EXPECT_NEAR(bar, 255, 5);
}

// Decodes an H.264 stream to grey levels, one string of width x height bytes a frame.
std::vector<std::string> decodeGrey(const std::filesystem::path& file, int width, int height) {
    // The exit status is not looked at here: a failed or short decode yields fewer frames, and
    // callers assert the count. An incomplete frame at the end is left out.
    const auto decoded = runProcess(
        {"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<std::string> frames;
    const size_t size = size_t(width) * height;
    for (size_t at = 0; at + size <= decoded.standardOutput.size(); at += size)
        frames.push_back(decoded.standardOutput.substr(at, size));
    return frames;
}

TEST_F(RTMPEngineTest, StreamSizeChangesWhileStreamingAreEncodedAtEachSize) {
    if (!toolsPresent()) {
        if (test::underTestRunner()) FAIL() << "ffprobe is missing";
        GTEST_SKIP() << "ffprobe is not installed";
    }
    struct Step {
        const char* name;
        int streamHeight;
        int width, height;  // as encoded: 4:2:0 wants even sides
    };
    // At 16:9, 480 lines give 853.3 columns and 145 lines give 257.8; the encoded sides are the
    // even numbers below. The last step covers growing again after shrinking.
    const Step steps[] = {
        {"720p", 720, 1280, 720},
        {"480 lines: 853 wide, an odd width", 480, 852, 480},
        {"a small picture, odd on both sides (257 x 145)", 145, 256, 144},
        {"back to 720p", 720, 1280, 720},
    };
    RTMPEngine& e = makeEngine();
    e.setSourceMode(0);
    audio.time = 100.0;
    e.startStreaming();
    const int grey = 200;
    // Counts on across the sizes, so the audio clock never jumps back when the size changes.
    int tick = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // As the size menu does it, while the stream runs.
        e.setStreamHeight(step.streamHeight);
        e.setAspect(16.0f / 9.0f);
        for (int i = 0; i < 10; ++i, ++tick) {
            audio.time = 100.0 + tick / 30.0;
            show(test::compositorSolid(320, 180, {grey, grey, grey, 255}));
            e.render();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (e.framesWaitingForEncoder() > 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Flushing before the next size is set keeps the batches apart: these ten samples share
        // one size, and the first one's format description can speak for all.
        e.flushCompressionSession();
        e.writeVideoFrames();
        const auto samples = e.takeVideoSamples();
        ASSERT_EQ(samples.size(), 10u) << "every frame of this size was encoded";
        const auto& format = samples.front()->origVideoSample()->formatDescription();
        EXPECT_EQ(format->width(), step.width);
        EXPECT_EQ(format->height(), step.height);
        auto avcC = format->extensionAtom("avcC");
        ASSERT_TRUE(avcC);

        // Both 720 steps use the same name. The later one overwrites the earlier file, which has
        // been decoded by then.
        const auto file = dir / ("size-" + std::to_string(step.streamHeight) + ".h264");
        {
            const auto bytes = annexB(*avcC, samples);
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        const auto frames = decodeGrey(file, step.width, step.height);
        ASSERT_EQ(frames.size(), 10u);
        // About 197.6 for grey 200.
        const double expected = 255 * std::pow(grey / 255.0, 1.05);
        // Corners, edge middles and centre are sampled, since a picture fitted to a rounded size
        // would go wrong at its borders first. The last frame is used, well after the change of
        // size.
        for (int y : {0, step.height / 2, step.height - 1}) {
            for (int x : {0, step.width / 2, step.width - 1}) {
                EXPECT_NEAR(uint8_t(frames.back()[size_t(y) * step.width + x]), expected, 3)
                    << "(" << x << ", " << y << ")";
            }
        }
    }
    e.stopStream();
}

// A program that does not change (a still title over an empty scene) is drawn
// once: each tick after it hands the encoder a copy of that picture, and the
// views keep the frame they have; a change is drawn at the next tick.
TEST_F(RTMPEngineTest, AStillProgramIsDrawnOnceAndStillEncodedAtEveryTick) {
    if (!toolsPresent()) {
        if (test::underTestRunner()) FAIL() << "ffprobe is missing";
        GTEST_SKIP() << "ffprobe is not installed";
    }
    RTMPEngine& e = makeEngine();
    e.setSourceMode(0);
    // No camera picture is shown in this test, so the title layer is the only content and
    // replacing it is the only change.
    auto root = std::make_shared<HVBufferCALayer>();
    root->setBounds({0, 0, 1280, 720});
    e.renderer()->overlayLayerTree(root);
    audio.time = 100.0;
    e.startStreaming();
    struct Step {
        const char* what;
        int grey;
        int ticks;
    };
    const Step steps[] = {{"a grey title", 200, 8}, {"the title turns white", 255, 4}};
    int tick = 0, step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QImage title(64, 36, QImage::Format_ARGB32_Premultiplied);
        title.fill(QColor(s.grey, s.grey, s.grey));
        auto layer = std::make_shared<OverlayLayer>();
        layer->setOverlay(std::make_shared<HVOverlay>());
        // The small title has the same 16:9 shape as the layer and one flat colour, so it fills
        // the program evenly at any scale.
        layer->setContents(title);
        layer->setBounds({0, 0, 1280, 720});
        root->setSublayers({layer});
        for (int i = 0; i < s.ticks; ++i, ++tick) {
            audio.time = 100.0 + tick / 30.0;
            e.render();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (e.framesWaitingForEncoder() > 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++step;
        // Draws are counted over the whole test: 1 after the first eight ticks, 2 after all
        // twelve.
        EXPECT_EQ(e.programDraws(), std::uint64_t(step)) << "drawn once, at the change";
        EXPECT_EQ(view->samples(), step) << "the view keeps the frame it has";
        // The view is compared with the title's own grey, whereas the encoded frames below are
        // compared with the gamma-adjusted level.
        EXPECT_TRUE(lastShown().near(640, 360, {s.grey, s.grey, s.grey, 255}));

        e.flushCompressionSession();
        e.writeVideoFrames();
        const auto samples = e.takeVideoSamples();
        ASSERT_EQ(samples.size(), size_t(s.ticks)) << "every tick was encoded";
        const auto file = dir / ("still-" + std::to_string(s.grey) + ".h264");
        {
            const auto avcC = samples.front()->origVideoSample()->formatDescription()->extensionAtom("avcC");
            ASSERT_TRUE(avcC);
            const auto bytes = annexB(*avcC, samples);
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        const auto frames = decodeGrey(file, 1280, 720);
        ASSERT_EQ(frames.size(), size_t(s.ticks));
        const double expected = 255 * std::pow(s.grey / 255.0, 1.05);
        // Every frame is checked, not just the last, because those after the first are copies of
        // the drawn picture and each copy must carry the same level.
        for (size_t f = 0; f < frames.size(); ++f) {
            for (int y : {0, 360, 719}) {
                for (int x : {0, 640, 1279})
                    EXPECT_NEAR(uint8_t(frames[f][size_t(y) * 1280 + x]), expected, 3) << "frame " << f;
            }
        }
    }
    e.stopStream();
}

}  // namespace
}  // namespace hv
