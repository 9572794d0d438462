/*
 * Runs an encoder session end to end on synthetic frames, then checks how it refuses bad input and
 * how the Annex B helpers split and repackage a stream. The session's callback sorts its results
 * into a Collected, and the tests read that record once completeFrames() has returned, by which
 * time the frames handed in so far have been reported. Three tests also turn the samples back into
 * a plain H.264 stream and have ffprobe or ffmpeg decode it, so those tools must be on the path.
 */
#include "platform/codec/H264CompressionSession.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "platform/codec/AvcFormat.h"
#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv::codec {
namespace {

using media::MediaTime;

// What the output callback has reported so far. The callback fills it on the encoder thread under
// the lock; the tests read it without the lock, which holds only after completeFrames(). It must
// outlive the session that writes to it, so each test declares it before the session.
struct Collected {
    std::mutex lock;
    std::vector<media::SampleBufferRef> samples;
    int dropped = 0;
    int failed = 0;
    std::vector<std::shared_ptr<void>> contexts;
};

// Opens a session with the default encoder options whose callback keeps a reference to `out`.
// Creation is checked with EXPECT because gtest's ASSERT macros return no value and cannot be used
// in a function that returns a pointer.
std::unique_ptr<H264CompressionSession> makeSession(int w, int h, Collected& out) {
    std::unique_ptr<H264CompressionSession> session;
    int32_t status = H264CompressionSession::create(
        w, h, {},
        [&out](int32_t st, media::SampleBufferRef sample, std::shared_ptr<void> context) {
            std::lock_guard guard(out.lock);
            // The status is looked at first: a null sample means a dropped frame only when the
            // status is success. The context is stored for all three outcomes, so contexts.size()
            // is the number of callbacks made.
            if (st != kStatusSuccess)
                ++out.failed;
            else if (!sample)
                ++out.dropped;
            else
                out.samples.push_back(sample);
            out.contexts.push_back(context);
        },
        session);
    EXPECT_EQ(status, kStatusSuccess);
    return session;
}

// A BGRA frame whose content moves with `n`, so every frame differs.
media::PixelBufferRef testFrame(int w, int h, int n) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    frame->lockBaseAddress();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->baseAddress() + y * frame->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            // The casts wrap modulo 256: x = 250 with n = 2 gives 258, stored as 2. Blue repeats
            // after 64 frames, but red moves by one per frame and repeats only after 256, more
            // than any test here uses.
            row[4 * x + 0] = uint8_t(x + n * 4);
            row[4 * x + 1] = uint8_t(y * 2);
            row[4 * x + 2] = uint8_t((x ^ y) + n);
            row[4 * x + 3] = 255;
        }
    }
    frame->unlockBaseAddress();
    return frame;
}

// A sample is a sync point when its first attachment lacks the not-sync key, or has it together
// with the partial-sync key. Only the presence of the keys counts, not their values. A sample with
// no attachments array is taken as not sync.
bool isSync(media::SampleBuffer& s) {
    Value attachments = s.sampleAttachments();
    if (!attachments.is_array() || attachments.empty()) return false;
    const Value& first = attachments[0];
    if (!first.contains(media::kSampleAttachmentNotSync)) return true;
    return first.contains(media::kSampleAttachmentPartialSync);
}

// Writes the samples as an Annex B elementary stream a standard tool can read.
void writeAnnexB(const std::filesystem::path& file, const std::vector<media::SampleBufferRef>& samples) {
    std::ofstream out(file, std::ios::binary);
    // `samples` must not be empty. A failed ASSERT here leaves only this helper, and the calling
    // test carries on.
    auto avcC = samples.front()->formatDescription()->extensionAtom("avcC");
    ASSERT_TRUE(avcC);
    const auto& r = *avcC;
    // The first parameter set entry starts at byte 6, each one a two-byte big-endian length and
    // then the bytes. With the record expected in the AvcFormat test, r[5] = 0xE1 gives one set,
    // the length at 6 is 5, and pos moves to 6 + 2 + 5 = 13, where the count of the second group
    // stands.
    size_t pos = 6;
    auto writeNal = [&](const uint8_t* p, size_t n) {
        static const char start[4] = {0, 0, 0, 1};
        out.write(start, 4);
        out.write(reinterpret_cast<const char*>(p), std::streamsize(n));
    };
    for (int i = 0, count = r[5] & 0x1F; i < count; ++i) {
        size_t n = (r[pos] << 8) | r[pos + 1];
        writeNal(&r[pos + 2], n);
        pos += 2 + n;
    }
    // pos++ runs once, in the initialiser, and steps over the count byte. The parameter sets are
    // written before the frames because a decoder needs them to read the first slice.
    for (int i = 0, count = r[pos++]; i < count; ++i) {
        size_t n = (r[pos] << 8) | r[pos + 1];
        writeNal(&r[pos + 2], n);
        pos += 2 + n;
    }
    for (auto& s : samples) {
        const auto& b = s->dataBytes();
        // Each NAL unit's four-byte big-endian length is replaced by a start code. The bytes 0, 0,
        // 0, 5 give n = 5, and p moves on by 9 to the next length. Fewer than four bytes left ends
        // the walk.
        for (size_t p = 0; p + 4 <= b.size();) {
            size_t n = (size_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3];
            writeNal(&b[p + 4], n);
            p += 4 + n;
        }
    }
}

TEST(H264CompressionSession, EncodesDecodableBt709StreamWithKeyFramesEveryTwoSeconds) {
    const int w = 320, h = 240, frames = 90;
    Collected out;
    auto session = makeSession(w, h, out);
    session->setExpectedFrameRate(30);
    // Both key frame limits say the same thing at this rate: 60 frames at 30 per second are 2
    // seconds.
    session->setMaxKeyFrameInterval(60);
    session->setMaxKeyFrameIntervalDuration(2.0);
    ASSERT_EQ(session->setAverageBitRate(400000), kStatusSuccess);
    // The limit is 1.4 times the average rate, turned into bytes over five seconds: 400000 * 1.4 /
    // 8 * 5 = 350000 bytes.
    ASSERT_EQ(session->setDataRateLimits(400000 * 1.4 * 0.125 * 5.0, 5.0), kStatusSuccess);
    for (int n = 0; n < frames; ++n) {
        // Hand frames in no faster than the encoder takes them: none is dropped.
        while (session->queuedFrameCount() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto context = std::make_shared<int>(n);
        // Times are in microseconds, 33333 per frame. Only frame 45 asks for a key frame, at 45 *
        // 33333 = 1499985.
        ASSERT_EQ(session->encodeFrame(testFrame(w, h, n), MediaTime::make(n * 33333, 1000000),
                                       MediaTime::make(33333, 1000000), n == 45, context),
                  kStatusSuccess);
    }
    ASSERT_EQ(session->completeFrames(), kStatusSuccess);

    ASSERT_EQ(out.failed, 0);
    ASSERT_EQ(out.dropped, 0);
    ASSERT_EQ(int(out.samples.size()), frames);
    // Every compressed frame is handed back with its own context.
    for (auto& c : out.contexts) EXPECT_TRUE(c);

    EXPECT_TRUE(isSync(*out.samples.front()));
    std::vector<int64_t> keyTimes;
    // Starting from the smallest value lets the first decode time be anything, negative included.
    // Reordering is not switched off in this test, so a decode time may lie before its
    // presentation time but never after it.
    int64_t lastDts = INT64_MIN;
    for (auto& s : out.samples) {
        EXPECT_GT(s->decodeTimeStamp().value, lastDts) << "decode times increase";
        EXPECT_LE(s->decodeTimeStamp().value, s->presentationTimeStamp().value);
        lastDts = s->decodeTimeStamp().value;
        if (isSync(*s)) keyTimes.push_back(s->presentationTimeStamp().value);
    }
    // Key frames at 0, at the forced frame 45, and no gap over 2 s.
    EXPECT_NE(std::find(keyTimes.begin(), keyTimes.end(), 45 * 33333), keyTimes.end());
    // The raw values are compared, in units of a millionth of a second. A key frame 60 frames
    // after the last is 60 * 33333 = 1999980 away and passes; one at 61 frames would be 2033313
    // and fail.
    for (size_t i = 1; i < keyTimes.size(); ++i) EXPECT_LE(keyTimes[i] - keyTimes[i - 1], 2000000);

    hv::test::TempDir dir;
    auto file = dir / "session.h264";
    writeAnnexB(file, out.samples);
    // -count_frames makes ffprobe decode the whole stream, so nb_read_frames counts frames that
    // could really be read, not the frames a header claims.
    auto probe = runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                             "stream=width,height,color_primaries,color_transfer,color_space,nb_read_frames", "-of",
                             "default=nw=1", file.string()});
    ASSERT_EQ(probe.exitStatus, 0) << probe.standardError;
    EXPECT_NE(probe.standardOutput.find("width=320"), std::string::npos) << probe.standardOutput;
    EXPECT_NE(probe.standardOutput.find("color_primaries=bt709"), std::string::npos) << probe.standardOutput;
    EXPECT_NE(probe.standardOutput.find("color_space=bt709"), std::string::npos) << probe.standardOutput;
    EXPECT_NE(probe.standardOutput.find("nb_read_frames=" + std::to_string(out.samples.size())), std::string::npos)
        << probe.standardOutput;
    // The null output throws the pictures away. At this log level ffmpeg prints only errors, so
    // empty standard error means the decoder met none.
    auto decode = runProcess({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitStatus, 0);
    EXPECT_EQ(decode.standardError, "") << "the stream decodes without complaint";
    hv::test::keepArtifact(file);
}

// A 4:2:0 bi-planar video-range frame: luma in stripes 3 pixels wide with a
// slow ramp on them, neutral chroma.
int stripeLuma(int x, int y) { return (x / 3) % 2 ? 200 + y / 4 : 40 + y / 4; }

// Luma stays inside video range: at x = 3, y = 8 it is 200 + 2 = 202, and in a 49-row frame it
// peaks at 212. Neighbouring stripes differ by 160, so a picture shifted or scaled by even one
// pixel shows up clearly at the stripe edges.
media::PixelBufferRef nv12Frame(int w, int h) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame->baseAddressOfPlane(0)[y * frame->bytesPerRowOfPlane(0) + x] = uint8_t(stripeLuma(x, y));
    // Chroma has half the rows and half the columns, rounded up, with two bytes per column. A 65 x
    // 49 frame gets 25 rows of 66 bytes.
    for (int y = 0; y < (h + 1) / 2; ++y)
        std::memset(frame->baseAddressOfPlane(1) + y * frame->bytesPerRowOfPlane(1), 128, size_t(w + 1) / 2 * 2);
    return frame;
}

TEST(H264CompressionSession, TakesFourTwoZeroFramesAsTheyAre) {
    const int w = 64, h = 48;
    Collected out;
    auto session = makeSession(w, h, out);
    session->setAllowFrameReordering(false);
    // A very high rate for a 64 x 48 picture keeps coding loss small enough for the tight pixel
    // comparison below.
    ASSERT_EQ(session->setAverageBitRate(8000000), kStatusSuccess);
    // The session's size, then one a column and a row larger (the rest is cut, not scaled).
    const int sizes[][2] = {{w, h}, {w + 1, h + 1}, {w, h}};
    for (int n = 0; n < 3; ++n) {
        while (session->queuedFrameCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(session->encodeFrame(nv12Frame(sizes[n][0], sizes[n][1]), MediaTime::make(n * 33333, 1000000),
                                       MediaTime::invalid(), false),
                  kStatusSuccess);
    }
    ASSERT_EQ(session->completeFrames(), kStatusSuccess);
    ASSERT_EQ(out.samples.size(), 3u);

    hv::test::TempDir dir;
    const auto file = dir / "nv12.h264";
    writeAnnexB(file, out.samples);
    const auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "gray",
                                     "-color_range", "tv", "-"});
    // Gray output has one byte per pixel and the frames follow each other without gaps: 64 * 48 *
    // 3 = 9216 bytes. A frame missing or of another size is caught here, before the bytes are
    // indexed.
    ASSERT_EQ(decoded.standardOutput.size(), size_t(w * h * 3)) << decoded.standardError;
    for (int n = 0; n < 3; ++n) {
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // char may be signed, so the cast is needed to read bright pixels as 128 to 255
                // instead of as negative numbers.
                const int got = uint8_t(decoded.standardOutput[size_t(n * w * h + y * w + x)]);
                // The decoded gray is on the full 0 to 255 scale, so the source's 16 to 235 is
                // stretched to match: 40 becomes about 28 and 200 about 214.
                const double expected = (stripeLuma(x, y) - 16) * 255.0 / 219.0;
                worst = std::max(worst, int(std::lround(std::fabs(got - expected))));
            }
        EXPECT_LE(worst, 3) << "frame " << n;
    }
}

// A 4:2:0 frame twice the session's size (a picture made before a size
// change) is scaled down whole, not cut to its top left corner.
TEST(H264CompressionSession, FourTwoZeroFramesOfAnotherSizeAreScaledWhole) {
    // The source is 128 x 96 with its dark-to-light edge at x = 64. Scaled whole, the edge lands
    // at x = 32; cut to the top left 64 x 48, the picture would be dark throughout.
    const int w = 64, h = 48;
    Collected out;
    auto session = makeSession(w, h, out);
    session->setAllowFrameReordering(false);
    ASSERT_EQ(session->setAverageBitRate(8000000), kStatusSuccess);
    // Dark on the left half, light on the right.
    auto frame = media::PixelBuffer::create(2 * w, 2 * h, media::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            frame->baseAddressOfPlane(0)[y * frame->bytesPerRowOfPlane(0) + x] = x < w ? 40 : 200;
    // The frame is 2 * h rows high, so its chroma plane has h rows, each w pairs or 2 * w bytes
    // wide.
    for (int y = 0; y < h; ++y)
        std::memset(frame->baseAddressOfPlane(1) + y * frame->bytesPerRowOfPlane(1), 128, size_t(2 * w));
    ASSERT_EQ(session->encodeFrame(frame, MediaTime::make(0, 1000000), MediaTime::invalid(), false), kStatusSuccess);
    ASSERT_EQ(session->completeFrames(), kStatusSuccess);
    ASSERT_EQ(out.samples.size(), 1u);

    hv::test::TempDir dir;
    const auto file = dir / "scaled.h264";
    writeAnnexB(file, out.samples);
    const auto decoded = runProcess({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "gray",
                                     "-color_range", "tv", "-"});
    ASSERT_EQ(decoded.standardOutput.size(), size_t(w * h)) << decoded.standardError;
    // The points lie away from the picture's borders and from the edge in the middle, where
    // scaling and coding blur most. After stretching to full range the halves sit near 28 and 214,
    // well clear of the limits 80 and 180.
    for (int y : {2, h / 2, h - 3}) {
        const auto at = [&](int x) { return int(uint8_t(decoded.standardOutput[size_t(y * w + x)])); };
        EXPECT_LT(at(4), 80) << "row " << y << ": the left half stays dark";
        EXPECT_GT(at(w - 5), 180) << "row " << y << ": the right half is in the picture";
    }
}

TEST(H264CompressionSession, RefusesBadInput) {
    std::unique_ptr<H264CompressionSession> session;
    auto noop = [](int32_t, media::SampleBufferRef, std::shared_ptr<void>) {};
    // An odd width is refused just as a zero one is.
    EXPECT_EQ(H264CompressionSession::create(321, 240, {}, noop, session), kStatusInvalidParameter);
    EXPECT_EQ(H264CompressionSession::create(0, 240, {}, noop, session), kStatusInvalidParameter);
    ASSERT_EQ(H264CompressionSession::create(64, 64, {}, noop, session), kStatusSuccess);
    EXPECT_EQ(session->setProfile("extreme"), kStatusInvalidParameter);
    EXPECT_EQ(session->setAverageBitRate(0), kStatusInvalidParameter);
    auto frame = testFrame(64, 64, 0);
    // This frame is accepted even though two setters were just refused, so a refused setting
    // leaves the session usable. It also sets the time that the next call is measured against.
    EXPECT_EQ(session->encodeFrame(frame, MediaTime::make(1000, 1000000), MediaTime::invalid(), false), kStatusSuccess);
    // A time not after the previous frame's is refused.
    EXPECT_EQ(session->encodeFrame(frame, MediaTime::make(1000, 1000000), MediaTime::invalid(), false),
              kStatusInvalidParameter);
    // The time is later than the accepted frame's, so only the null frame can be the reason for
    // the refusal. The call after invalidate() uses a fresh time in the same way, to single out
    // the session's state.
    EXPECT_EQ(session->encodeFrame(nullptr, MediaTime::make(2000, 1000000), MediaTime::invalid(), false),
              kStatusInvalidParameter);
    session->invalidate();
    EXPECT_EQ(session->encodeFrame(frame, MediaTime::make(5000, 1000000), MediaTime::invalid(), false),
              kStatusInvalidSession);
}

TEST(H264CompressionSession, FramesOfAnotherSizeAreScaledToTheSession) {
    Collected out;
    auto session = makeSession(128, 96, out);
    session->setAllowFrameReordering(false);
    // The session's own size, then a larger and a smaller one, all 4:3. The result of
    // encodeFrame() is not checked in the loop; a refused frame would show up as a missing sample.
    const int sizes[][2] = {{128, 96}, {320, 240}, {64, 48}};
    for (int n = 0; n < 3; ++n) {
        while (session->queuedFrameCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->encodeFrame(testFrame(sizes[n][0], sizes[n][1], n), MediaTime::make(n * 40000, 1000000),
                             MediaTime::invalid(), false);
    }
    session->completeFrames();
    EXPECT_EQ(out.samples.size(), 3u);
    EXPECT_EQ(out.failed, 0);
}

TEST(H264CompressionSession, StartsOverWithKeyFrameAfterCompletingFrames) {
    Collected out;
    auto session = makeSession(128, 96, out);
    session->setAllowFrameReordering(false);
    for (int n = 0; n < 5; ++n) {
        while (session->queuedFrameCount() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->encodeFrame(testFrame(128, 96, n), MediaTime::make(n * 40000, 1000000), MediaTime::invalid(), false);
    }
    session->completeFrames();
    // The number of samples so far is also the index of the first sample of the second run.
    size_t first = out.samples.size();
    EXPECT_EQ(first, 5u);
    // Presentation times carry on from frame 5 at 200000, so they keep rising across
    // completeFrames(). No key frame is asked for, so the one found at `first` comes from the
    // encoder starting over.
    for (int n = 5; n < 8; ++n)
        session->encodeFrame(testFrame(128, 96, n), MediaTime::make(n * 40000, 1000000), MediaTime::invalid(), false);
    session->completeFrames();
    ASSERT_EQ(out.samples.size(), 8u);
    EXPECT_TRUE(isSync(*out.samples[first]));
    // Without reordering, decode order is presentation order.
    for (auto& s : out.samples) EXPECT_EQ(s->decodeTimeStamp(), s->presentationTimeStamp());
}

TEST(AvcFormat, SplitsAnnexBAndBuildsConfigurationRecord) {
    // SPS (type 7), PPS (type 8), IDR slice (type 5), with 4- and 3-byte start codes.
    std::vector<uint8_t> stream = {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x1F, 0xAC, 0,    0,    1,
                                   0x68, 0xEE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84, 0x00};
    auto nals = splitAnnexB(stream);
    ASSERT_EQ(nals.size(), 3u);
    // The type is the low five bits of the first byte: 0x67 & 0x1F = 7 and 0x65 & 0x1F = 5.
    EXPECT_EQ(nalUnitType(nals[0]), 7);
    EXPECT_EQ(nalUnitType(nals[2]), 5);
    EXPECT_EQ(nals[2].size(), 3u) << "trailing zero bytes belong to no NAL unit";
    auto prefixed = annexBToLengthPrefixed(stream);
    // The first start code gives way to the unit's length, 5, in four big-endian bytes. Only this
    // first unit is compared.
    std::vector<uint8_t> expectPrefix = {0, 0, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC};
    EXPECT_TRUE(std::equal(expectPrefix.begin(), expectPrefix.end(), prefixed.begin()));
    auto record = makeAvcDecoderConfigurationRecord(stream);
    ASSERT_TRUE(record);
    // Bytes 1 to 3 repeat the three bytes after the SPS's 0x67. The SPS follows with length 5 and
    // the PPS with length 4, each behind its count; the IDR slice is left out.
    std::vector<uint8_t> expected = {1,    0x64, 0x00, 0x1F, 0xFF, 0xE1, 0,    5,    0x67, 0x64,
                                     0x00, 0x1F, 0xAC, 1,    0,    4,    0x68, 0xEE, 0x3C, 0x80};
    EXPECT_EQ(*record, expected);
    // An SPS alone yields no record, since a decoder needs a PPS as well.
    std::vector<uint8_t> noPps = {0, 0, 1, 0x67, 0x64, 0x00, 0x1F};
    EXPECT_FALSE(makeAvcDecoderConfigurationRecord(noPps));
}

}  // namespace
}  // namespace hv::codec

namespace hv::codec {
namespace {

// A dropped frame is not an error to the caller: encodeFrame() still returns success, and the drop
// arrives through the callback as a null sample.
TEST(H264CompressionSession, DropsFramesItCannotTakeAndSaysSo) {
    Collected out;
    auto session = makeSession(640, 480, out);
    auto frame = testFrame(640, 480, 0);
    // Thirty frames at once: far more than the encoder takes in the microseconds this loop lasts.
    for (int n = 0; n < 30; ++n)
        ASSERT_EQ(session->encodeFrame(frame, MediaTime::make(n * 33333, 1000000), MediaTime::invalid(), false,
                                       std::make_shared<int>(n)),
                  kStatusSuccess);
    session->completeFrames();
    EXPECT_GT(out.dropped, 0);
    // A frame reported as failed would be in neither count, so this sum also rules out failures.
    // The check on contexts below adds that there was exactly one callback per frame, dropped ones
    // included.
    EXPECT_EQ(int(out.samples.size()) + out.dropped, 30) << "every frame is either encoded or reported dropped";
    EXPECT_EQ(out.contexts.size(), 30u);
}

}  // namespace
}  // namespace hv::codec
