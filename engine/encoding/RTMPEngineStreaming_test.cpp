// Going live and the sending side of the engine, with its passes driven by
// hand: the four-attempt rule, AAC packing, the interleaving with the
// drop-until-key-frame rule (checked at a small RTMP server of ours), and a
// recording without a stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/audio/AACSampleBuffers.h"
#include "engine/audio/HVAACEncoder.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/rtmp/libRTMPUtil.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/rtmp/RtmpError.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/RtmpTestServer.h"
#include "tests/support/StreamingFakes.h"

namespace hv {
namespace {

using test::RTMPEngineTest;
using namespace std::chrono_literals;

// An AVC decoder configuration record with a 4-byte SPS and a 2-byte PPS.
const std::vector<std::uint8_t> kAvcC{1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 4, 0x67, 0x64, 0, 0x1f, 1, 0, 2, 0x68, 0xee};

// An encoder's output frame: one 2-byte NAL unit, key frame or not, times in µs.
media::SampleBufferRef encodedFrame(bool key, std::int64_t dts, std::int64_t pts) {
    // The format description carries the 17-byte decoder configuration in its `avcC` atom. The
    // sequence header sent to a server is built from that record, so its length shows up in the
    // sizes checked by the interleaving test.
    Value extensions = Value::object();
    extensions["SampleDescriptionExtensionAtoms"] = Value{{"avcC", Value::binary(kAvcC)}};
    auto format = media::FormatDescription::createVideo(media::kCodecType_H264, 1280, 720, extensions);
    media::SampleTiming timing;
    timing.presentationTimeStamp = media::MediaTime::make(pts, 1000000);
    timing.decodeTimeStamp = media::MediaTime::make(dts, 1000000);
    timing.duration = media::MediaTime::make(33333, 1000000);
    // The payload is in AVC layout: a 4-byte big-endian length of 2, then the NAL unit itself. Its
    // first byte, 0x65 or 0x41, has to agree with the attachment set below, so that payload and
    // flag tell the same story about the key frame.
    auto sample =
        media::SampleBuffer::createWithBytes({0, 0, 0, 2, std::uint8_t(key ? 0x65 : 0x41), 0x88}, format, timing);
    sample->sampleAttachments(true);
    // A key frame is marked by the absence of this attachment, so only the other frames get it.
    if (!key) sample->setSampleAttachment(0, media::kSampleAttachmentNotSync, true);
    return sample;
}

// Fixture for tests that play the engine's threads themselves: `packAudio` stands in for the audio
// thread, and calls to `sendNextPackets` for the sending thread. Nothing moves between two calls,
// so queue lengths and the order of packets can be checked exactly.
class RTMPEngineStreamingTest : public RTMPEngineTest {
protected:
    // The cast holds only while the engine's encoder is a fake. Call it after `startStream`:
    // before the first stream the engine has no encoder and the reference would be to nothing.
    test::EngineFakeAACEncoder& encoder() { return static_cast<test::EngineFakeAACEncoder&>(*engine->aacEncoder()); }
    // Queues `count` AAC packets from `first` on and packs them as the audio thread does.
    void packAudio(std::int64_t first, int count) {
        // Packet numbers give the time: packet n starts at n * 1024 / 44100 s. Callers that add
        // audio later must go on from the last number, as with 47 after the packets 0 to 46.
        for (int i = 0; i < count; ++i)
            encoder().queuePacket(test::engineFakeAACPacket(first + i, {0x21, 1, 2, 3, 4, 5, 6}));
        // Each call packs one packet. A failed ASSERT leaves only this helper, not the test that
        // called it.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(engine->compressAudioSamples());
        // One call too many proves that the encoder's queue is empty, so that exactly `count`
        // packets were added.
        EXPECT_FALSE(engine->compressAudioSamples()) << "the encoder has nothing more";
    }
};

TEST(RTMPEngineAACPacking, AudioSpecificConfigComesOutOfTheElementaryStreamDescriptor) {
    const std::vector<std::uint8_t> asc{0x12, 0x10};
    // The same kind of descriptor with each size spread over four bytes. Everything behind a size
    // moves by three bytes, so a parser with fixed offsets would pass the one-byte case and fail
    // here.
    std::vector<std::uint8_t> longSizes{0x03, 0x80, 0x80, 0x80, 0x22, 0,    1,    0,    0x04, 0x80, 0x80, 0x80,
                                        0x14, 0x40, 0x15, 0,    0,    0,    0,    1,    0xf4, 0,    0,    1,
                                        0xf4, 0,    0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
    auto misplacedConfig = test::engineFakeESDescriptor(asc);
    misplacedConfig[5] = 0x07;  // tag 4 is not where it belongs
    auto misplacedSpecific = test::engineFakeESDescriptor(asc);
    // With one-byte sizes, 5 bytes precede the tag 4 element, 2 are its tag and size, and 13 are
    // its fixed fields. That puts tag 5 at index 20.
    misplacedSpecific[5 + 2 + 13] = 0x07;  // neither is tag 5
    auto truncated = test::engineFakeESDescriptor(asc);
    // 23 bytes remain, indexes 0 to 22: tag 5 at 20, its size at 21 and the first config byte at
    // 22. The size still promises two bytes, and the parser must answer with nothing rather than
    // with half a config.
    truncated.resize(5 + 2 + 13 + 3);  // the config's second byte is missing
    struct Case {
        const char* name;
        std::vector<std::uint8_t> cookie;
        std::vector<std::uint8_t> expected;
    };
    // Whatever is malformed gives an empty vector, the same answer as an empty cookie, so callers
    // have one failure value to test for.
    const Case cases[] = {
        {"one-byte sizes", test::engineFakeESDescriptor(asc), asc},
        {"four-group sizes", longSizes, asc},
        {"tag 4 misplaced", misplacedConfig, {}},
        {"tag 5 misplaced", misplacedSpecific, {}},
        {"truncated", truncated, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTMPEngine::audioSpecificConfigFromESDescriptor(c.cookie), c.expected) << c.name;
}

TEST(RTMPEngineAACPacking, TheRealEncodersCookieGivesItsAudioSpecificConfig) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    HVAACEncoder encoder({}, &defaults);
    const auto format = audio::floatFormat(44100, 2, true);
    // 1024 stereo frames, interleaved: left and right of frame f are at 2f and 2f + 1.
    std::vector<float> block(2048);
    media::SampleBufferRef packet;
    // An encoder may take in several blocks before its first packet comes out. The loop ends at
    // that packet, or after 20 blocks so that a silent encoder fails the test instead of hanging
    // it.
    for (int i = 0; i < 20 && !packet; ++i) {
        // The sine's phase counts frames over all blocks, so the tone runs on without a jump at
        // block borders.
        for (size_t f = 0; f < 1024; ++f)
            block[2 * f] = block[2 * f + 1] = float(std::sin(2 * M_PI * 440.0 * double(i * 1024 + int(f)) / 44100.0));
        encoder.addSampleBuffer(
            makePCMSampleBuffer(block.data(), 1024, format, media::MediaTime::make(i * 1024, 44100)));
        packet = encoder.getNextAACSample();
    }
    ASSERT_TRUE(packet) << "the encoder made no packet";
    const auto asc = audioSpecificConfigOf(*packet->formatDescription());
    ASSERT_FALSE(asc.empty());
    // Two routes to the config must agree: the helper that reads the format description directly,
    // and the engine's own lookup.
    EXPECT_EQ(RTMPEngine::magicCookieForFormatDescription(*packet->formatDescription()), asc);
}

TEST_F(RTMPEngineStreamingTest, PackedAudioCarriesMicrosecondsDurationAndTheSourceBuffer) {
    makeEngine();
    engine->startStream("nowhere", "", std::nullopt, false, false);
    packAudio(0, 3);
    EXPECT_EQ(engine->audioSamplesQueued(), 3u);
    // Three packets of 1024 frames come to 3072 / 44100, about 0.0697 s.
    EXPECT_NEAR(engine->totalDur(), 3 * 1024 / 44100.0, 1e-9);

    auto empty = test::engineFakeAACPacket(3, {});
    EXPECT_FALSE(engine->dealWithAudioSamples(empty)) << "a packet without bytes is not queued";
    engine->setRecordingPaused(true);
    // The encoder was just emptied by `packAudio`, so without the pause this call would return
    // false. Returning true keeps a pause from looking like an encoder that has run dry.
    EXPECT_TRUE(engine->compressAudioSamples()) << "a paused recording counts as fed";
    engine->setRecordingPaused(false);
    engine->stopStream();
}

TEST_F(RTMPEngineStreamingTest, FourImmediateAttemptsWithRetryAndOneWithout) {
    makeEngine();
    std::vector<Error> posted;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observation(center, center.addObserver("RTMPFailed", nullptr, [&](const Notification& n) {
        posted.push_back(Error::of(n).value_or(Error{"none", -1, ""}));
    }));
    // `results` is read by attempt number, and `attempts` says how many of its entries should be
    // used up.
    struct Case {
        const char* name;
        bool retry;
        std::vector<int> results;  // what each attempt answers
        int expected;
        size_t attempts;
    };
    // Two lists go on past the last permitted attempt with a 0. In {2, 2, 2, 1, 0} a fifth attempt
    // would connect and turn the expected 1 into 0, so one attempt too many shows in the result as
    // well as in the count.
    const Case cases[] = {
        {"three failures then a connection", true, {1, 2, 1, 0}, 0, 4},
        {"four failures, the last a time-out", true, {1, 1, 1, 2}, 2, 4},
        {"four failures", true, {2, 2, 2, 1, 0}, 1, 4},
        {"no retry", false, {1, 0}, 1, 1},
        {"connected at once", false, {0}, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> seen;
        std::vector<std::chrono::steady_clock::time_point> attempted;
        posted.clear();
        // The connector refers to variables of this pass through the loop, so each case has to
        // install its own before it starts a stream.
        engine->setConnector(
            [&](const std::string& url, const std::string& key, const std::optional<std::string>& login, Error& error) {
                seen.push_back(url + "|" + key + "|" + login.value_or("-"));
                attempted.push_back(std::chrono::steady_clock::now());
                const int result = c.results[seen.size() - 1];
                // The error's code follows the result and its message carries the attempt's
                // number. This lets the checks below tell the last attempt's error from those of
                // earlier ones.
                if (result != 0)
                    error = rtmp::makeError(result == 2 ? rtmp::ErrorCode::TimedOut : rtmp::ErrorCode::StreamRefused,
                                            "attempt " + std::to_string(seen.size()));
                return result;
            });
        EXPECT_EQ(engine->startStream("rtmp://127.0.0.1:1/live", "key", std::string("me::pw"), c.retry, false),
                  c.expected)
            << c.name;
        // A gap under a second between neighbouring attempts rules out a waiting time between
        // retries of a second or more.
        for (size_t i = 1; i < attempted.size(); ++i)
            EXPECT_LT(attempted[i] - attempted[i - 1], 1s) << c.name << ": attempts follow each other at once";
        EXPECT_EQ(seen.size(), c.attempts) << c.name;
        // URL, key and login reach the connector unchanged, the login still in its joined form.
        EXPECT_EQ(seen.front(), "rtmp://127.0.0.1:1/live|key|me::pw") << c.name;
        EXPECT_EQ(engine->isStreaming(), c.expected == 0) << c.name;
        if (c.expected == 0) {
            EXPECT_TRUE(posted.empty()) << c.name;
        } else {
            // The user is told why the last attempt failed.
            ASSERT_EQ(posted.size(), 1u) << c.name;
            EXPECT_EQ(posted[0].domain, rtmp::kErrorDomain) << c.name;
            EXPECT_EQ(posted[0].code, int(c.expected == 2 ? rtmp::ErrorCode::TimedOut : rtmp::ErrorCode::StreamRefused))
                << c.name;
            EXPECT_EQ(posted[0].message, "attempt " + std::to_string(c.attempts)) << c.name;
        }
        if (engine->isStreaming()) {
            // The refusal gives 2, the same number as a time-out, so the count of attempts is what
            // shows that no connection was tried.
            EXPECT_EQ(engine->startStream("rtmp://127.0.0.1:1/live", "key", std::nullopt, true, false), 2)
                << c.name << ": a second start while running is refused";
            EXPECT_EQ(seen.size(), c.attempts) << c.name << ": and connects nothing";
            // Without this stop the next case would be refused as a second start.
            engine->stop(false);
        }
        EXPECT_FALSE(engine->isStreaming());
    }
}

// The first passes of a stream at our RTMP server: metadata, the AAC and AVC
// sequence headers, then video and audio by decode time; a frame older than
// what was sent is dropped and the stream waits for the next key frame.
TEST_F(RTMPEngineStreamingTest, InterleavesByDecodeTimeAndDropsUntilTheNextKeyFrame) {
    test::RtmpTestServer server;
    makeEngine();
    ASSERT_EQ(engine->startStream(server.url(), "interleave", std::nullopt, false, false), 0);

    packAudio(0, 47);  // 1.09 s
    // More than a second of audio is waiting, yet this pass must send none of it, because the
    // sender is released by a video sample.
    engine->sendNextPackets();
    // The starting value for the check after the passes, where the flag must have become true.
    ASSERT_FALSE(engine->forceKeyFrame());
    EXPECT_TRUE(server.log().mediaSizes.empty()) << "nothing goes out before the first video sample";

    // At 0 and 33 ms the frames go out. The one at 20 ms lies behind 33 and is dropped; the one at
    // 66 ms is in order but depends on what was lost, so it goes too. The key frame at 100 ms can
    // be decoded alone, and 133 follows it.
    const std::pair<bool, std::int64_t> frames[] = {
        {true, 0},      {false, 33333}, {false, 20000} /* older than what was sent */,
        {false, 66666}, {true, 100000}, {false, 133333}};
    for (const auto& [key, dts] : frames) engine->enqueueVideoSampleBuffer(encodedFrame(key, dts, dts));
    ASSERT_TRUE(engine->rtmpStreaming()) << "a video sample with more than a second of audio releases the sender";
    // Audio keeps arriving as fast as it is sent, so a little more than a second stays queued.
    for (int pass = 0; pass < 8; ++pass) {
        // Eight passes add eight packets and send eight, numbers 0 to 7, so the queue stays at 47
        // packets, about 1.09 s.
        packAudio(47 + pass, 1);
        engine->sendNextPackets();
    }
    EXPECT_FALSE(engine->droppedVideoFrame()) << "the key frame at 100 ms resumed sending";
    EXPECT_TRUE(engine->forceKeyFrame()) << "the dropped frame asked the encoder for a key frame";
    engine->stop(false);

    // The server fills its log while the connection lives, so the log is complete only after the
    // connection has ended.
    ASSERT_TRUE(server.waitForFinishedConnections(1));
    const auto log = server.log();
    ASSERT_FALSE(log.dataFirstStrings.empty());
    EXPECT_EQ(log.dataFirstStrings.front(), "@setDataFrame") << "the metadata goes first";
    // Bodies: AAC header 4 bytes, AVC header 22, a frame 11, an audio packet 9.
    std::vector<std::pair<size_t, std::uint32_t>> got;
    // Size and time stamp together identify a message here, since the four kinds of body differ in
    // length.
    for (size_t i = 0; i < log.mediaSizes.size(); ++i) got.push_back({log.mediaSizes[i], log.mediaTimestamps[i]});
    // Video bodies have 5 bytes in front and audio bodies 2: 5 + 17 for the AVC header, 5 + 6 for
    // a frame, 2 + 2 for the AAC header, 2 + 7 for a packet. Times are cut to whole milliseconds,
    // not rounded: audio packet 3 starts at 69.66 ms and is stamped 69.
    const std::vector<std::pair<size_t, std::uint32_t>> expected{{4, 0},   {22, 0},   {11, 0},  {9, 0},  {9, 23},
                                                                 {11, 33}, {9, 46},   {9, 69},  {9, 92}, {11, 100},
                                                                 {9, 116}, {11, 133}, {9, 139}, {9, 162}};
    EXPECT_EQ(got, expected);
}

TEST_F(RTMPEngineStreamingTest, RecordOnlyHandsEverySampleToTheWriterInOrderAndDrainsOnStop) {
    makeEngine();
    auto writer = std::make_shared<test::StreamingFakeMovieWriter>();
    engine->setMovieWriter(writer);
    ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, true, false), 0);
    EXPECT_TRUE(engine->recordOnly());

    packAudio(0, 50);  // 1.16 s
    // Thirty frames cover one second, with key frames at 0 and 15.
    for (int i = 0; i < 30; ++i) engine->enqueueVideoSampleBuffer(encodedFrame(i % 15 == 0, i * 33333, i * 33333));
    // Ten passes leave samples in both queues on purpose, so that the stop below has something to
    // drain.
    for (int pass = 0; pass < 10; ++pass) engine->sendNextPackets();

    bool completed = false;
    bool drained = false;
    // With true the stop lets the queues run out first. The callback therefore comes from a later
    // pass, not from within this call.
    engine->stop(true, [&](bool ok) {
        completed = true;
        drained = ok;
    });
    EXPECT_TRUE(engine->stopping());
    // The limit of 200 passes makes a drain that never ends fail the next check instead of looping
    // forever.
    for (int pass = 0; pass < 200 && engine->isStreaming(); ++pass) engine->sendNextPackets();
    EXPECT_FALSE(engine->isStreaming()) << "the drain stopped the stream";
    EXPECT_TRUE(completed);
    EXPECT_TRUE(drained);
    EXPECT_FALSE(engine->stopping()) << "the writer finished the file";
    EXPECT_EQ(writer->stops, 1);

    const auto entries = writer->entries();
    int video = 0, audio = 0;
    double last = -1;
    for (const auto& e : entries) {
        (e.kind == 'V' ? video : audio) += 1;
        // Equal times are allowed, as the first frame and the first audio packet both start at 0.
        EXPECT_GE(e.decodeSeconds, last) << "interleaved by time";
        last = e.decodeSeconds;
    }
    // The drain ends when both queues have run empty: every frame and every
    // audio packet taken before the stop was recorded.
    EXPECT_EQ(video, 30);
    EXPECT_EQ(audio, 50);
    // Frame 0, audio at 0 and 23 ms, then the frame at 33 ms. On equal times video goes first.
    EXPECT_EQ(writer->order().substr(0, 4), "VAAV");
    EXPECT_EQ(engine->rtmpUtil().packetTraceLines().size(), 0u) << "nothing went to a server";
}

TEST_F(RTMPEngineStreamingTest, AFailedSendPostsRTMPFailedOnceAndSendsNothingMore) {
    test::RtmpTestServer server;
    makeEngine();
    int failures = 0;
    std::optional<Error> error;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observation(center, center.addObserver("RTMPFailed", nullptr, [&](const Notification& n) {
        ++failures;
        error = Error::of(n);
    }));
    ASSERT_EQ(engine->startStream(server.url(), "failing", std::nullopt, false, false), 0);
    packAudio(0, 50);
    engine->enqueueVideoSampleBuffer(encodedFrame(true, 0, 0));
    // One pass over the working connection, so that the break hits a stream that is already
    // sending.
    engine->sendNextPackets();
    engine->forceClose();  // the connection breaks under the stream
    engine->rtmpUtil().RTMPShutdownConnection();
    // Only the sending passes can notice the break, as the engine was not told to stop. Several of
    // them run so that a repeated notification would be counted.
    for (int pass = 0; pass < 5; ++pass) engine->sendNextPackets();
    EXPECT_TRUE(engine->streamingErrorHappened());
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(rtmp::kErrorDomain, rtmp::ErrorCode::ConnectionLost)) << error->toValue();
    engine->stop(false);
}

TEST_F(RTMPEngineStreamingTest, FrameRateWatchdogWantsASecondOfFramesAtTwoPerSecond) {
    makeEngine();
    auto writer = std::make_shared<test::StreamingFakeMovieWriter>();
    engine->setMovieWriter(writer);
    auto& center = NotificationCenter::defaultCenter();
    int posts = 0;
    NotificationObservation observation(
        center, center.addObserver("FrameRateFail", nullptr, [&](const Notification&) { ++posts; }));
    struct Case {
        const char* name;
        int frames;
        std::int64_t step;  // µs between frames
        bool fails;
    };
    // The first case spans 1.5 s and passes. Twenty frames span only 0.67 s. Three frames a second
    // apart last long enough but come at half the wanted rate.
    const Case cases[] = {
        {"a second and a half at 30 fps", 45, 33333, false},
        {"less than a second", 20, 33333, true},
        {"two seconds at one frame a second", 3, 1000000, true},
        {"nothing sent", 0, 33333, true},
    };
    for (const Case& c : cases) {
        posts = 0;
        ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, false, false), 0) << c.name;
        // 23219 µs is the length of one AAC packet, 1024 / 44100 s. The audio covers the time of
        // all frames plus 50 packets: 45 frames give 64 + 50 = 114.
        const int packets = int((c.frames * c.step) / 23219) + 50;
        packAudio(0, packets);
        for (int i = 0; i < c.frames; ++i)
            engine->enqueueVideoSampleBuffer(encodedFrame(i == 0, i * c.step, i * c.step));
        // 44 packets are left over, 1.02 s, the smallest number that lasts more than a second.
        // With 114 packets that makes 70 passes, enough to get beyond the last frame.
        for (int pass = 0; pass < packets - 44; ++pass) engine->sendNextPackets();
        engine->checkFrameRate();
        EXPECT_EQ(posts, c.fails ? 1 : 0) << c.name;
        engine->setRecordingPaused(true);
        engine->checkFrameRate();
        // A failing case would reach 2 here if the pause were ignored.
        EXPECT_EQ(posts, c.fails ? 1 : 0) << c.name << ": nothing while a recording is paused";
        engine->stop(false);
    }
}

// The engine's own threads: started by the first stream, parked between
// streams, and the audio watchdog when the encoder gives nothing for 3 s.
TEST_F(RTMPEngineStreamingTest, ThreadsParkBetweenStreamsAndSilentEncoderPostsAudioFailed) {
    // Here the engine's threads do the packing and sending, so this test must not call the passes
    // itself.
    runsOwnThreads = true;
    makeEngine();
    auto& center = NotificationCenter::defaultCenter();
    // Atomic because the notification comes from an engine thread while the test's thread polls.
    std::atomic<int> audioFailures{0};
    std::atomic<bool> saysWhy{false};
    NotificationObservation observation(center, center.addObserver("AudioFailed", nullptr, [&](const Notification& n) {
        const auto error = Error::of(n);
        // Stored before the counter goes up: the waiting loop ends on the counter, and in the
        // other order the check could still read the old false.
        saysWhy = error && error->is(kEngineErrorDomain, EngineErrorCode::NoAudio) && !error->message.empty();
        ++audioFailures;
    }));

    ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, false, false), 0);
    // Two seconds of slack beyond the watchdog's three.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (audioFailures == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(audioFailures, 1) << "no AAC packet for 3 s";
    EXPECT_TRUE(saysWhy);
    // The failure is only reported. The stream and its audio thread go on until someone stops
    // them.
    EXPECT_FALSE(engine->audioThreadParked());

    bool drained = false;
    engine->stop(false, [&](bool ok) { drained = ok; });
    // Without a drain the callback has already run when `stop` returns, so the result can be read
    // without waiting.
    EXPECT_TRUE(drained);
    EXPECT_TRUE(engine->videoThreadParked() && engine->audioThreadParked() && engine->sendingThreadParked());
    EXPECT_FALSE(engine->stopping());

    // A second stream releases the same threads; stopping while stopping posts nothing.
    ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, false, false), 0);
    // Time for the audio thread to leave its parked state; far too short for the watchdog to fire
    // again.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(engine->audioThreadParked());
    engine->stop(true);  // nothing is being sent yet: stops at once
    EXPECT_FALSE(engine->isStreaming());
    EXPECT_TRUE(engine->audioThreadParked());
    EXPECT_EQ(audioFailures, 1);
}

// The main window controller's half of the audio hand-over: every mixed block
// reaches the stream's encoder, stamped with the time of its first frame, only
// while the stream's audio is being encoded.
TEST_F(RTMPEngineStreamingTest, ForwardedBlocksReachTheEncoderOnlyWhileTheStreamTakesAudio) {
    makeEngine();
    EngineAudioForwarder forwarder(engine.get());
    const auto format = audio::floatFormat(44100, 2, true);
    std::vector<float> block(2048, 0.25f);
    // The length of one block in nanoseconds, 23219954. The time given to the forwarder is that of
    // a block's end, so the first block ends here.
    const std::uint64_t afterFirstBlock = std::uint64_t(1024.0 / 44100.0 * 1e9);

    forwarder.outputAudioData(block.data(), 1024, format, afterFirstBlock);
    EXPECT_EQ(forwarder.blocksForwarded(), 1u);
    EXPECT_FALSE(engine->aacEncoder()) << "no stream, no encoder";

    ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, false, false), 0);
    // Notes time and length of each block, then hands it on to the fake so that its own behaviour
    // is kept.
    struct Recording : test::EngineFakeAACEncoder {
        void addSampleBuffer(const media::SampleBufferRef& b) override {
            times.push_back(b->presentationTimeStamp().seconds());
            frames.push_back(b->sampleCount());
            test::EngineFakeAACEncoder::addSampleBuffer(b);
        }
        std::vector<double> times;
        std::vector<int> frames;
    };
    auto encoder = std::make_shared<Recording>();
    // Put in place after `startStream`, because the engine has no encoder until then.
    engine->setAACEncoder(encoder);
    forwarder.outputAudioData(block.data(), 1024, format, 2 * afterFirstBlock);
    forwarder.setSilence(true);
    // Silence does not hold blocks back: the encoder still gets this one, which leaves no hole in
    // the audio's time line.
    forwarder.outputAudioData(block.data(), 1024, format, 3 * afterFirstBlock);
    ASSERT_EQ(encoder->times.size(), 2u);
    // This block ended at two block lengths, so it began at one, 0.02322 s.
    EXPECT_NEAR(encoder->times[0], 1024.0 / 44100.0, 1e-6) << "the time of the block's first frame";
    EXPECT_EQ(encoder->frames[0], 1024);
    EXPECT_EQ(encoder->silentBlocks, 1);

    // Pausing and stopping are separate conditions, so one block is offered under each, and
    // neither may add to the two already recorded.
    engine->setRecordingPaused(true);
    forwarder.outputAudioData(block.data(), 1024, format, 4 * afterFirstBlock);
    engine->setRecordingPaused(false);
    engine->stop(false);
    forwarder.outputAudioData(block.data(), 1024, format, 5 * afterFirstBlock);
    EXPECT_EQ(encoder->times.size(), 2u) << "nothing while paused or once stopped";

    // The forwarder keeps no clock of its own: both values must match what the engine reports.
    const auto clock = forwarder.videoClock();
    EXPECT_EQ(clock.lastVideoTime, RTMPEngine::lastVideoTime());
    EXPECT_EQ(clock.pausedOffset, RTMPEngine::pausedOffset());
}

}  // namespace
}  // namespace hv
