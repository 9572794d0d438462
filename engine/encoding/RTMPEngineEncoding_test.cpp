// Stream and render sizes, data rates, the encoder probe and the wrapping of
// compressed frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/NotificationCenter.h"
#include "tests/support/EngineTestFixture.h"

namespace hv {
namespace {

using test::RTMPEngineTest;

// Each row goes from aspect, stream height, encoder limits and window scale to the stream size,
// the render size and the buffers drawn from the pools.
TEST_F(RTMPEngineTest, SetAspectSizesStreamAndRender) {
    struct Case {
        const char* name;
        float aspect;
        int streamHeight;
        int maxWidth, maxHeight;
        double viewScale;
        int destWidth, destHeight, streamHeightAfter;
        int renderWidth, renderHeight;
        float scaleFactor;
    };
    // Third row: 1080 at 16:9 needs a width of 1920, the limit is 1280, so both size and stream
    // height fall back to 720. In the high-density rows the stream stays at 360 while the shorter
    // render side rises to 1080.
    const Case cases[] = {
        {"16:9 at 720", 16.0f / 9.0f, 720, 1920, 1920, 1, 1280, 720, 720, 1280, 720, 1},
        {"4:3 at 720", 4.0f / 3.0f, 720, 1920, 1920, 1, 960, 720, 720, 960, 720, 1},
        {"16:9 at 1080 too wide for the encoder", 16.0f / 9.0f, 1080, 1280, 1920, 1, 1280, 720, 720, 1280, 720, 1},
        {"9:16 at 1080, encoder up to 1280 tall", 0.5625f, 1080, 1920, 1280, 1, 720, 1280, 720, 720, 1280, 1},
        {"9:16 at 1080, encoder up to 960 tall: one fallback only", 0.5625f, 1080, 1920, 960, 1, 720, 1280, 720, 720,
         1280, 1},
        {"640x360 on a high-density window", 16.0f / 9.0f, 360, 1920, 1920, 2, 640, 360, 360, 1920, 1080, 2},
        {"640x360 on a standard window", 16.0f / 9.0f, 360, 1920, 1920, 1, 640, 360, 360, 640, 360, 1},
        {"portrait 360 on a high-density window", 0.5625f, 360, 1920, 1920, 2, 360, 640, 360, 1080, 1920, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->scale = c.viewScale;
        RTMPEngine e(defaults.get());
        e.setupScreenView(view);
        // Limits and stream height come before setAspect, which is the call that works out the
        // sizes from them.
        e.setMaxEncoderWidth(c.maxWidth);
        e.setMaxEncoderHeight(c.maxHeight);
        e.setStreamHeight(c.streamHeight);
        e.setAspect(c.aspect);
        EXPECT_EQ(e.destWidth(), c.destWidth);
        EXPECT_EQ(e.destHeight(), c.destHeight);
        EXPECT_EQ(e.streamHeight(), c.streamHeightAfter);
        EXPECT_EQ(e.contextWidth(), c.renderWidth);
        EXPECT_EQ(e.contextHeight(), c.renderHeight);
        EXPECT_EQ(e.renderDestinationScaleFactor(), c.scaleFactor);
        EXPECT_EQ(e.renderer()->renderWidth(), c.renderWidth) << "both renderers compose at the render size";
        EXPECT_EQ(e.previewRenderer()->renderHeight(), c.renderHeight);
        auto render = e.getNextPixelBuffer();
        auto stream = e.getNextPixelBuffer2();
        auto virtualCam = e.getNextPixelBufferForVirtualCam();
        auto thumb = e.getNextPixelBufferForThumb();
        ASSERT_TRUE(render && stream && virtualCam && thumb);
        // One side of the render and stream buffers is enough here, as the full sizes were
        // compared above. The other two pools must keep their fixed sizes in every row.
        EXPECT_EQ(render->width(), c.renderWidth);
        EXPECT_EQ(stream->height(), c.destHeight);
        EXPECT_EQ(virtualCam->width(), 1920);
        EXPECT_TRUE(virtualCam->surface() && virtualCam->surface()->isGlobal());
        EXPECT_EQ(thumb->width(), 128);
        EXPECT_EQ(thumb->height(), 72);
    }
}

// The render queue reads the stream size while the main thread changes it: a
// change is seen whole, never a width of one size with the height of another.
TEST_F(RTMPEngineTest, StreamSizeChangesAreSeenWhole) {
    RTMPEngine& e = makeEngine();
    // The two sizes that a stream height of 720 can give here; anything else would be a mixture.
    const RTMPEngine::StreamSize landscape{1280, 720}, portrait{720, 1280};
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Even steps choose portrait and odd ones landscape. The last step is 399, so the final
        // size must be landscape.
        for (int i = 0; i < 400; ++i) e.setAspect(i % 2 ? 16.0f / 9.0f : 9.0f / 16.0f);
        done = true;
    });
    long reads = 0, mixed = 0;
    // Reads race with the changes on purpose, without any lock in the test. A torn size such as
    // 1280x1280 would be counted as mixed.
    while (!done) {
        const RTMPEngine::StreamSize size = e.streamSize();
        ++reads;
        if (!(size == landscape || size == portrait)) ++mixed;
    }
    changer.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ(e.streamSize(), landscape);
}

// Checks the preset formula: pixels per second times quality, bits per pixel and factor, divided
// by 8 for bytes.
TEST_F(RTMPEngineTest, PresetDataRateFollowsSizeFrameRateProfileAndFactor) {
    struct Case {
        const char* name;
        float aspect;
        int streamHeight;
        int fps;
        bool hdQuality;
        float factor;
        int videoBytes;
    };
    // The 60 fps row: 1920 * 1080 * 60 * 0.33 * 0.09 is about 3695155 bits, the cut to 85 percent
    // leaves 3140881, and an eighth of that is 392610 bytes. The last row: 3840 * 2160 * 30 * 0.06
    // / 8 is 1866240.
    const Case cases[] = {
        {"720p30 high quality", 16.0f / 9.0f, 720, 30, true, 1.0f, 414720},
        {"720p30 at half the destination's rate", 16.0f / 9.0f, 720, 30, true, 0.5f, 207360},
        {"1080p60 standard quality: 0.09 and the 50 fps cut", 16.0f / 9.0f, 1080, 60, false, 1.0f, 392610},
        {"1080p30 high quality: 0.09", 16.0f / 9.0f, 1080, 30, true, 1.0f, 699840},
        {"1080x1920 portrait: 0.09", 0.5625f, 1080, 30, true, 1.0f, 699840},
        {"2160p30: 0.06", 16.0f / 9.0f, 2160, 30, true, 1.0f, 1866240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame rate and quality reach the engine through the defaults, so they are stored before
        // it is built.
        defaults->setInteger("FPS", c.fps);
        defaults->setBool("HD_QUALITY", c.hdQuality);
        RTMPEngine e(defaults.get());
        e.setAACEncoder(std::make_shared<test::EngineFakeAACEncoder>());  // 16,000 bytes per second
        // With lower limits setAspect would fall back to 720 and the larger rows would test the
        // wrong size.
        e.setMaxEncoderWidth(3840);
        e.setMaxEncoderHeight(3840);
        // Set before setAspect, which computes the rate with the factor in force at that moment.
        e.setQualityFactor(c.factor);
        e.setStreamHeight(c.streamHeight);
        e.setAspect(c.aspect);
        EXPECT_EQ(e.currentVideoDataRate(), c.videoBytes);
        EXPECT_EQ(e.streamDataRate(), c.videoBytes + 16000);
        EXPECT_EQ(e.targetStreamDataRate(), c.videoBytes + 16000);
    }
}

// Steps the rate down twice, to show that the steps compound, that both floors hold and that the
// target is left alone.
TEST_F(RTMPEngineTest, AdaptiveStepKeepsAFloorAndLeavesTheTarget) {
    RTMPEngine& e = makeEngine();
    e.setAACEncoder(std::make_shared<test::EngineFakeAACEncoder>());
    e.setDataRateFromFPS(true);
    ASSERT_EQ(e.streamDataRate(), 414720 + 16000);
    // Half of 430720 is 215360 in total; the audio's 16000 come off for the video.
    e.setDataRateForStream(0.5);
    EXPECT_EQ(e.streamDataRate(), 215360);
    EXPECT_EQ(e.currentVideoDataRate(), 215360 - 16000);
    // One percent of 215360 is 2153, so the floor of 31250 applies to the total. Less the audio
    // that would leave 15250 for the video, which is raised to 31250 as well.
    e.setDataRateForStream(0.01);
    EXPECT_EQ(e.streamDataRate(), 31250);
    EXPECT_EQ(e.currentVideoDataRate(), 31250);
    // The target still holds the preset.
    EXPECT_EQ(e.targetStreamDataRate(), 414720 + 16000);
}

TEST_F(RTMPEngineTest, ProfileChangesApplyOnlyWhenSomethingChanged) {
    // Removed so that the engine starts from an absent setting; building it must then choose
    // profile 1 and store that choice.
    defaults->removeObjectForKey("HD_QUALITY");
    RTMPEngine& e = makeEngine();
    EXPECT_EQ(e.currentQualityProfile(), 1) << "HD_QUALITY absent means high quality";
    EXPECT_TRUE(defaults->boolForKey("HD_QUALITY"));
    ASSERT_EQ(e.currentVideoDataRate(), 414720);

    e.changeProfileTo(2, false);
    EXPECT_FLOAT_EQ(e.quality(), 0.33f);
    EXPECT_FALSE(defaults->boolForKey("HD_QUALITY"));
    // A quality of 0.33 gives about a third of the rate, well below half.
    EXPECT_LT(e.currentVideoDataRate(), 414720 / 2);

    e.changeProfileTo(1, false);
    EXPECT_EQ(e.currentVideoDataRate(), 414720);
    // The profile stays 1, so only the changed factor can get the next call past its early return.
    e.setQualityFactor(0.5f);
    e.changeProfileTo(1, false);
    EXPECT_EQ(e.currentVideoDataRate(), 207360) << "a new destination factor re-applies the same profile";
    EXPECT_FLOAT_EQ(e.lastQualityFactor(), 0.5f);
}

TEST_F(RTMPEngineTest, ProbeFindsTheSoftwareEncoderUsableAtEverySize) {
    // Both missing-encoder messages raise the same counter, so a single check at the end covers
    // them.
    int noHardware = 0;
    NotificationObservation a(NotificationCenter::defaultCenter(),
                              NotificationCenter::defaultCenter().addObserver(
                                  "NoHWMessageFatal", nullptr, [&](const Notification&) { ++noHardware; }));
    NotificationObservation b(NotificationCenter::defaultCenter(),
                              NotificationCenter::defaultCenter().addObserver(
                                  "NoHWMessage", nullptr, [&](const Notification&) { ++noHardware; }));
    controller.justAgreed = true;
    RTMPEngine& e = makeEngine();
    // A value the probe itself never sets, so any write to the limits would show.
    e.setMaxEncoderWidth(1234);
    e.setMaxEncoderHeight(1234);
    EXPECT_TRUE(e.performHWCheck(false));
    EXPECT_EQ(e.maxEncoderWidth(), 1234) << "a probe at stream start changes no size";
    EXPECT_EQ(e.maxEncoderHeight(), 1234);
    EXPECT_FALSE(controller.justAgreed) << "the probe clears the just-agreed flag";

    // Set again because the call above used it up. A missing encoder would now take the fatal
    // path, which would return false.
    controller.justAgreed = true;
    EXPECT_TRUE(e.performHWCheck(true));
    // Every size in both lists passes, so each limit ends at the last one tried.
    EXPECT_EQ(e.maxEncoderWidth(), 3840);
    EXPECT_EQ(e.maxEncoderHeight(), 3840);
    EXPECT_FALSE(e.noHWEncode());
    EXPECT_EQ(noHardware, 0) << "a machine with the software encoder never reports a missing encoder";
}

// Builds a compressed frame by hand, so the wrapping can be tested without an encoder. Null
// attachments leave the sample without an array, while an empty object creates the array with an
// entry that has no keys; the sync rule treats the two differently.
media::SampleBufferRef compressedSample(std::vector<uint8_t> bytes, const Value& firstAttachments, bool withAvcC,
                                        int64_t pts, int64_t dts) {
    Value extensions = Value::object();
    extensions["FormatName"] = "H.264";
    // Left out, the format still has extensions, so the sample passes those checks and lacks
    // nothing but the decoder configuration.
    if (withAvcC) {
        Value atoms = Value::object();
        atoms["avcC"] = Value::binary({1, 0x64, 0, 0x1f, 0xff});
        extensions[media::kFormatExtensionSampleDescriptionAtoms] = atoms;
    }
    auto format = media::FormatDescription::createVideo(media::kCodecType_H264, 1280, 720, extensions);
    media::SampleTiming timing;
    timing.presentationTimeStamp = media::MediaTime::make(pts, 1000000);
    timing.decodeTimeStamp = media::MediaTime::make(dts, 1000000);
    timing.duration = media::MediaTime::make(33333, 1000000);
    auto sample = media::SampleBuffer::createWithBytes(std::move(bytes), format, timing);
    if (!firstAttachments.is_null()) {
        // Creates the attachments array first, as the entries set below need a place to go.
        sample->sampleAttachments(true);
        for (auto& [key, value] : firstAttachments.items()) sample->setSampleAttachment(0, key, value);
    }
    return sample;
}

// Feeds samples straight into the wrapping step and takes them out again. Streaming has to be
// started first, since nothing is wrapped while the engine is not running.
TEST_F(RTMPEngineTest, WrappingKeepsBytesTimesAndTheSyncRule) {
    RTMPEngine& e = makeEngine();
    e.startStreaming();
    struct Case {
        const char* name;
        Value attachments;  // null: the sample has no attachments array
        bool expectedSync;
    };
    const Case cases[] = {
        {"no attachments array", nullptr, false},
        {"no not-sync key", Value::object(), true},
        {"not sync", Value{{media::kSampleAttachmentNotSync, true}}, false},
        {"not sync but partial sync",
         Value{{media::kSampleAttachmentNotSync, true}, {media::kSampleAttachmentPartialSync, true}}, true},
    };
    // This has to come first: once a configuration has been stored, a sample without one could no
    // longer show that the flag stays false.
    e.enqueueVideoSampleBuffer(compressedSample({0, 0, 0, 1, 0x65}, Value::object(), false, 0, 0));
    EXPECT_FALSE(e.setupSPS()) << "a sample without a decoder configuration sets up nothing";
    auto first = e.takeVideoSamples();
    ASSERT_EQ(first.size(), 1u) << "it is still wrapped";

    int64_t t = 33333;
    for (const Case& c : cases) {
        // Presentation lies 66666 microseconds after decoding, so the checks below would notice if
        // the two times were swapped.
        e.enqueueVideoSampleBuffer(compressedSample({0, 0, 0, 2, 0x41, 0x9a}, c.attachments, true, t + 66666, t));
        auto samples = e.takeVideoSamples();
        ASSERT_EQ(samples.size(), 1u) << c.name;
        EXPECT_EQ(samples[0]->sampleIsSync(), c.expectedSync) << c.name;
        EXPECT_EQ(samples[0]->sampleSize(), 6);
        const auto bytes = samples[0]->bytes();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{0, 0, 0, 2, 0x41, 0x9a}));
        // The wrapped sample must point into the original's own bytes, not just hold equal ones.
        EXPECT_EQ(samples[0]->sampleData(), samples[0]->origVideoSample()->dataBytes().data()) << "not copied";
        EXPECT_EQ(samples[0]->sampleDecodeTimestamp(), t);
        EXPECT_EQ(samples[0]->samplePresentationTimestamp(), t + 66666);
        EXPECT_TRUE(samples[0]->origVideoSample());
        t += 33333;
    }
    EXPECT_TRUE(e.setupSPS());
    EXPECT_EQ(e.avcDecoderConfiguration(), (std::vector<uint8_t>{1, 0x64, 0, 0x1f, 0xff}));

    // Complete except for its bytes, so their absence alone decides that it is dropped.
    e.enqueueVideoSampleBuffer(compressedSample({}, Value::object(), true, t, t));
    EXPECT_TRUE(e.takeVideoSamples().empty()) << "a sample without bytes is dropped";

    e.stopStream();
    e.enqueueVideoSampleBuffer(compressedSample({1, 2, 3}, Value::object(), true, t, t));
    EXPECT_TRUE(e.takeVideoSamples().empty()) << "nothing is wrapped once the run has ended";
}

TEST_F(RTMPEngineTest, EncodeFrameReportsWhetherTheEncoderTookTheFrame) {
    RTMPEngine& e = makeEngine();
    // Before streaming there is no session, so sendFrame keeps its preset error status and takes
    // back the count it had raised.
    EXPECT_FALSE(e.encodeFrame(e.getNextPixelBuffer2(), 0)) << "no encoder: the frame is lost";
    EXPECT_EQ(e.numFramesOutToCompressor(), 0) << "and not counted as in the encoder";

    show(test::compositorSolid(64, 36, test::kCompositorRed));
    e.startStreaming();
    e.render();  // makes the encoder and encodes the frame of time 0
    // Later than time 0, so it is really encoded; the next call repeats the time and takes the
    // skipping path, which also reports true.
    EXPECT_TRUE(e.encodeFrame(e.getNextPixelBuffer2(), 33333));
    EXPECT_TRUE(e.encodeFrame(e.getNextPixelBuffer2(), 33333)) << "a repeated time is skipped, not failed";
    // Forces out what the encoder still holds, so each frame handed in must have been counted down
    // again.
    e.flushCompressionSession();
    EXPECT_EQ(e.numFramesOutToCompressor(), 0);
    e.stopStream();
}

TEST_F(RTMPEngineTest, VideoThreadIsReleasedBySixthCompressedFrame) {
    RTMPEngine& e = makeEngine();
    e.startStreaming();
    // Five frames leave the queue at exactly 5, and the release needs more than 5.
    for (int i = 0; i < 5; ++i) e.dealWithEncodedFrameOnThread(compressedSample({1}, Value::object(), true, i, i));
    EXPECT_FALSE(e.videoCompressing());
    e.dealWithEncodedFrameOnThread(compressedSample({1}, Value::object(), true, 5, 5));
    EXPECT_TRUE(e.videoCompressing());
    EXPECT_EQ(e.compressedImageQueueLength(), 6u);
    // One pass moves all six frames to the sample queue, from which they are taken next.
    e.writeVideoFrames();
    EXPECT_EQ(e.compressedImageQueueLength(), 0u);
    EXPECT_EQ(e.takeVideoSamples().size(), 6u);

    // Six samples have already been wrapped without releasing the sender, because the total
    // duration was too short. At 1.5 it passes the limit of 1.0, and the next sample sets the
    // sender off.
    e.setTotalDur(1.5);
    EXPECT_FALSE(e.rtmpStreaming());
    e.enqueueVideoSampleBuffer(compressedSample({1}, Value::object(), true, 6, 6));
    EXPECT_TRUE(e.rtmpStreaming()) << "more than a second of audio and a video sample release the sender";
    e.stopStream();
    EXPECT_FALSE(e.videoCompressing());
}

// The encoder's picture as the engine made it before it was made by the
// picture engine: the gamma as an 8-bit table on the CPU, then libswscale's
// BT.709 video-range conversion to 4:2:0 (as the H.264 session does for BGRA).
std::vector<uint8_t> formerEncoderPicture(media::PixelBuffer& bgra, double gamma) {
    uint8_t table[256];
    // The gamma for each possible channel value: with an exponent of 1.05, 128 becomes 124, while
    // 0 and 255 stay as they are.
    for (int c = 0; c < 256; ++c) table[c] = uint8_t(std::lround(255.0 * std::pow(c / 255.0, gamma)));
    const int w = bgra.width(), h = bgra.height();
    std::vector<uint8_t> adjusted(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* in = bgra.baseAddress() + y * bgra.bytesPerRow() + 4 * x;
            uint8_t* out = &adjusted[(size_t(y) * w + x) * 4];
            // The table applies to the three colour channels; alpha is copied unchanged below.
            for (int c = 0; c < 3; ++c) out[c] = table[in[c]];
            out[3] = in[3];
        }
    }
    // NV12 without padding: a full plane of luma, then half as many bytes of interleaved chroma,
    // together 1382400 bytes for 1280x720.
    std::vector<uint8_t> nv12(size_t(w) * h * 3 / 2);
    SwsContext* sws =
        sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // BT.709 on both sides, from full range (1) to video range (0). A brightness of 0 and 1 << 16
    // for contrast and saturation leave the picture unadjusted.
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {adjusted.data()};
    const int srcStride[4] = {w * 4};
    // The chroma plane starts right after the luma. Its rows are also w bytes long, since each
    // pair of chroma bytes covers two pixels.
    uint8_t* dst[4] = {nv12.data(), nv12.data() + size_t(w) * h};
    const int dstStride[4] = {w, w};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);
    return nv12;
}

// The largest difference between two planes of `rows` rows of `width` bytes.
int worstDifference(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, int width, int rows) {
    int worst = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            worst = std::max(worst, std::abs(int(a[y * aStride + x]) - int(b[y * bStride + x])));
    return worst;
}

TEST_F(RTMPEngineTest, EncoderPictureMatchesTheFormerCpuConversion) {
    RTMPEngine& e = makeEngine();
    // Hard edges in every channel (where chroma filters differ most) and ramps.
    auto frame = test::compositorPicture(1280, 720, [](int x, int y) {
        return test::CompositorColour{x % 256, y % 256, (x * 3 + y) % 256, 255};
    });
    // True asks for the gamma step, which the reference applies through its table.
    auto encoded = e.renderImageForEncode(image::Image::imageWithPixelBuffer(frame), true, 1280, 720);
    ASSERT_TRUE(encoded);
    ASSERT_EQ(encoded->pixelFormat(), media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    ASSERT_EQ(encoded->width(), 1280);
    // The exponent has to equal the one in the engine's gamma filter, or the two pictures would
    // differ in brightness.
    const std::vector<uint8_t> former = formerEncoderPicture(*frame, 1.05);
    // One step of difference is accepted, for rounding; a wrong matrix, range or gamma would go
    // well beyond it.
    EXPECT_LE(
        worstDifference(encoded->baseAddressOfPlane(0), encoded->bytesPerRowOfPlane(0), former.data(), 1280, 1280, 720),
        1)
        << "luma";
    // The chroma plane has half the rows, 360, but 1280 bytes in each, as its two components
    // alternate.
    EXPECT_LE(worstDifference(encoded->baseAddressOfPlane(1), encoded->bytesPerRowOfPlane(1),
                              former.data() + 1280 * 720, 1280, 1280, 360),
              1)
        << "chroma";
}

// Compares the program frame shown before streaming with the one shown while a frame is also made
// for the encoder.
TEST_F(RTMPEngineTest, StreamingLeavesTheProgramFrameAsItIs) {
    RTMPEngine& e = makeEngine();
    show(test::compositorPicture(1280, 720, [](int x, int y) {
        return test::CompositorColour{(x * 7) % 256, (y * 3) % 256, (x + y) % 256, 255};
    }));
    // The reference frame, rendered while no stream runs and therefore not encoded.
    e.render();
    const auto shown = lastShown();
    audio.time = 1.0;
    e.startStreaming();
    e.render();
    e.flushCompressionSession();
    EXPECT_EQ(lastShown().bgra, shown.bgra) << "the encoder's picture is made beside the program frame";
    e.writeVideoFrames();
    // Exactly one sample: the render before the start gave nothing to the encoder, and the one
    // after it gave one frame.
    EXPECT_EQ(e.takeVideoSamples().size(), 1u);
    e.stopStream();
}

TEST_F(RTMPEngineTest, HighDensityRenderIsEncodedAtTheStreamSize) {
    // Scale and stream height are set before the engine is made, which takes its sizes from them.
    view->scale = 2;
    defaults->setInteger("STREAM_HEIGHT", 360);
    RTMPEngine& e = makeEngine();
    // The render height is three times the stream height, so a frame encoded at the wrong one of
    // the two sizes would be noticed.
    ASSERT_EQ(e.contextHeight(), 1080);
    ASSERT_EQ(e.destHeight(), 360);
    show(test::compositorSolid(64, 36, test::kCompositorRed));
    e.startStreaming();
    for (int i = 0; i < 3; ++i) {
        // The audio time moves by one frame per pass. With a standing clock the later frames would
        // count as repeated and be skipped, and three samples would not come out.
        audio.time = i / 30.0;
        e.render();
    }
    e.flushCompressionSession();
    e.writeVideoFrames();
    const auto samples = e.takeVideoSamples();
    ASSERT_EQ(samples.size(), 3u);
    // The size is read from the format that the encoder attached to its output, not from the
    // engine's own settings.
    const auto& format = samples[0]->origVideoSample()->formatDescription();
    EXPECT_EQ(format->width(), 640);
    EXPECT_EQ(format->height(), 360);
    e.stopStream();
}

}  // namespace
}  // namespace hv
