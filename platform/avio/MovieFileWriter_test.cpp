/*
 * Encodes a sine tone to AAC, writes it through MovieFileWriter with a text track beside it, and
 * judges the file by probing and decoding it. One test finishes the movie and checks durations,
 * texts, metadata and trimmed priming. Another destroys the writer early and checks how much still
 * plays. The last one checks when a path that cannot be created is reported.
 */
#include "platform/avio/MovieFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/codec/AacAudioEncoder.h"
#include "platform/foundation/Process.h"
#include "tests/support/AudioCodecProbe.h"
#include "tests/support/TestEnv.h"

namespace hv::avio {
namespace {

namespace fs = std::filesystem;

// Seconds of encoded stereo audio, as the encoder gives it (priming first).
std::vector<codec::AacPacket> encodeSeconds(codec::AacAudioEncoder& encoder, int seconds = 1) {
    const std::size_t frames = std::size_t(seconds) * 44100;
    std::vector<float> samples(frames * 2);
    // The same 1000 Hz tone on both channels, at 0.4 of full scale, well above the 0.1 that the
    // tests look for to find its start.
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = float(0.4 * std::sin(2 * M_PI * 1000.0 * double(i) / 44100));
    encoder.appendInterleaved(samples.data(), frames);
    encoder.flush();
    std::vector<codec::AacPacket> packets;
    codec::AacPacket p;
    while (encoder.receivePacket(p) == codec::AacAudioEncoder::Status::ok) packets.push_back(p);
    return packets;
}

// A writer of one AAC track (the encoder's configuration) and one text track "Notes".
struct TwoTrackWriter {
    // Null when the writer could not be made; the track indexes then stay -1.
    std::unique_ptr<MovieFileWriter> writer;
    int audio = -1;
    int text = -1;
};
TwoTrackWriter twoTrackWriter(const fs::path& path, double maxFragmentSeconds, codec::AacAudioEncoder& encoder) {
    MovieFileWriter::Options options;
    options.maxFragmentSeconds = maxFragmentSeconds;
    std::string error;
    TwoTrackWriter made;
    made.writer = MovieFileWriter::create(path.string(), options, &error);
    if (!made.writer) return made;
    AACTrackSettings settings;
    settings.audioSpecificConfig = encoder.audioSpecificConfig();
    made.audio = made.writer->addAACTrack(settings);
    made.text = made.writer->addTextTrack("Notes");
    return made;
}

// The movie plays exactly the encoded second (priming trimmed), starts where the
// first real frame was placed, and carries its keyed metadata and timed text.
TEST(MovieFileWriterTest, WritesAudioTextAndMetadataThatPlayersRead) {
    test::TempDir dir;
    auto encoder = codec::AacAudioEncoder::create({}, nullptr);
    ASSERT_TRUE(encoder);
    const auto packets = encodeSeconds(*encoder);

    const auto path = dir / "movie.mov";
    auto [writer, audio, text] = twoTrackWriter(path, 0.25, *encoder);  // several fragments while it is written
    ASSERT_TRUE(writer);
    ASSERT_GE(audio, 0);
    ASSERT_GE(text, 0);
    std::string error;
    EXPECT_FALSE(writer->appendAAC(audio, packets[0].data.data(), packets[0].data.size(), 0, 1024))
        << "nothing is written before the movie starts";
    writer->setMetadata("HVExample", "value 0");
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    EXPECT_EQ(writer->addTextTrack("More"), -1) << "tracks are fixed once writing started";
    EXPECT_TRUE(writer->appendTimedText(text, "first", 0));
    for (const auto& p : packets) {
        // True for the one packet that is the first at or past 0.4 s, frame 17640. With packets at
        // multiples of 1024 that is the one at 18432, as the one before it starts at 17408.
        if (p.pts >= 44100 * 4 / 10 && p.pts - p.duration < 44100 * 4 / 10) {
            EXPECT_TRUE(writer->appendTimedText(text, "second", 400));
            // The refused text leaves "second" open, so it can still be ended at 900 below.
            EXPECT_FALSE(writer->appendTimedText(text, "earlier", 100)) << "text goes forward in time";
        }
        ASSERT_TRUE(writer->appendAAC(audio, p.data.data(), p.data.size(), p.pts, p.duration));
    }
    EXPECT_TRUE(writer->endTimedText(text, 900));
    // The fragmented movie's header is out by now, so this value reaches only the whole movie.
    // Finding it below shows that the whole movie took the file's place.
    writer->setMetadata("HVExample", "a longer value 1");
    ASSERT_TRUE(writer->finishWriting(&error)) << error;

    const Value probe = test::probeMedia(path);
    ASSERT_TRUE(probe.is_object());
    EXPECT_EQ(probe["format"]["tags"].value("HVExample", ""), "a longer value 1");
    EXPECT_EQ(probe["streams"][0].value("codec_name", ""), "aac");
    // The packets cover more than a second because of priming and the filled-up last packet; the
    // track's stated length must leave both out.
    EXPECT_NEAR(std::stod(probe["streams"][0].value("duration", "0")), 1.0, 0.001);
    EXPECT_EQ(probe["streams"][1]["tags"].value("handler_name", ""), "Notes");
    // The text track lasts until the end of its last text, 900 ms.
    EXPECT_NEAR(std::stod(probe["streams"][1].value("duration", "0")), 0.9, 0.001);
    const auto texts = runProcess({"ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:s:0", "-f", "srt", "-"});
    EXPECT_NE(texts.standardOutput.find("00:00:00,000 --> 00:00:00,400"), std::string::npos) << texts.standardOutput;
    EXPECT_NE(texts.standardOutput.find("00:00:00,400 --> 00:00:00,900"), std::string::npos) << texts.standardOutput;
    auto decoded = test::decodeToFloat(path, 2);
    ASSERT_TRUE(decoded);
    // Decoders give whole packets: the last one may run past the edit's end.
    EXPECT_GE(decoded->size() / 2, 44100u);
    // The excess is less than one packet of 1024 frames.
    EXPECT_LT(decoded->size() / 2, 44100u + 1024u);
    // The tone passes 0.1 at frame 2, where 0.4 * sin(0.285) is 0.112. Priming left in place would
    // push that far beyond 16.
    EXPECT_LT(test::firstFrameAbove(*decoded, 2, 0, 0.1f), 16) << "the priming is trimmed";
    // The whole movie is built under another name in this directory, which must be gone after the
    // rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "nothing is left beside the movie";
}

// A movie whose writer went away unfinished (a crash, a kill) plays up to its
// last complete fragment, with the metadata of its index.
TEST(MovieFileWriterTest, AMovieCutShortPlaysUpToItsLastFragment) {
    test::TempDir dir;
    auto encoder = codec::AacAudioEncoder::create({}, nullptr);
    ASSERT_TRUE(encoder);
    const auto packets = encodeSeconds(*encoder, 4);
    const auto path = dir / "cut.mov";
    auto [writer, audio, text] = twoTrackWriter(path, 1.0, *encoder);
    ASSERT_TRUE(writer);
    std::string error;
    writer->setMetadata("HVTrackName", "Main Mic");
    ASSERT_TRUE(writer->startWriting(&error)) << error;
    // Texts are kept in memory until finishing, so this one is lost with the writer and is not
    // looked for below.
    ASSERT_TRUE(writer->appendTimedText(text, "1", 0));
    for (const auto& p : packets)
        ASSERT_TRUE(writer->appendAAC(audio, p.data.data(), p.data.size(), p.pts, p.duration));
    // Stands in for the crash: the muxer's buffer is flushed, but no trailer and no whole movie
    // are written.
    writer.reset();  // never finished

    const Value probe = test::probeMedia(path);
    ASSERT_TRUE(probe.is_object()) << "the cut movie does not open";
    test::keepArtifact(path);
    EXPECT_EQ(probe["format"]["tags"].value("HVTrackName", ""), "Main Mic");
    auto decoded = test::decodeTimelineToFloat(path, 2);
    ASSERT_TRUE(decoded);
    const double seconds = double(decoded->size() / 2) / 44100.0;
    // Cuts come at the first packet that is a full second past the last cut, so shortly after 1, 2
    // and 3 s. The four seconds of audio end before a fourth cut is due, which leaves about 3 s in
    // the file.
    EXPECT_GE(seconds, 2.9) << "fragments up to the last cut play";
    EXPECT_LE(seconds, 4.1);
    EXPECT_LT(test::firstFrameAbove(*decoded, 2, 0, 0.1f), 16) << "the priming is trimmed";
}

TEST(MovieFileWriterTest, ReportsAFileItCannotCreate) {
    test::TempDir dir;
    std::string error;
    auto writer = MovieFileWriter::create((dir / "missing" / "movie.mov").string(), &error);
    // Making the writer does not touch the disk, so it succeeds even though the directory is
    // missing; startWriting is the first to open the file.
    ASSERT_TRUE(writer);
    AACTrackSettings settings;
    // Nothing is encoded here, but the muxer refuses a track whose configuration is empty.
    settings.audioSpecificConfig = {0x12, 0x10};
    ASSERT_GE(writer->addAACTrack(settings), 0);
    EXPECT_FALSE(writer->startWriting(&error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    // The failed start left the writer not started, so there is nothing to finish.
    EXPECT_FALSE(writer->finishWriting(&error));
}

}  // namespace
}  // namespace hv::avio
