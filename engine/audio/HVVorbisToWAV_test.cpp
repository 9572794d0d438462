/*
 * Runs the converter on real files in temporary folders and checks the bytes it leaves on disk.
 * Sources are synthesized by the ffmpeg command line, so ffmpeg with a Vorbis encoder and ffprobe
 * must be installed. Small readers pick header fields out of the loaded WAV by offset,
 * independently of the code that wrote them. The cases cover exact headers and lengths, chained
 * streams, refused input and the 32-bit size limit.
 */
#include "engine/audio/HVVorbisToWAV.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {
namespace fs = std::filesystem;

// The Vorbis encoder ffmpeg has: libvorbis when built in, else its native one.
std::vector<std::string> vorbisEncoderArgs() {
    auto encoders = runProcess({"ffmpeg", "-hide_banner", "-encoders"});
    if (encoders.standardOutput.find("libvorbis") != std::string::npos) return {"-c:a", "libvorbis"};
    // ffmpeg marks its native Vorbis encoder experimental and refuses to use it without "-strict
    // -2".
    return {"-c:a", "vorbis", "-strict", "-2"};
}

// A sine of `seconds` at `rate` with `channels` channels, encoded to Ogg Vorbis.
fs::path makeOgg(const fs::path& path, int rate, int channels, double seconds, int frequency = 440,
                 int serialOffset = 0) {
    std::vector<std::string> argv{"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=" + std::to_string(frequency) +
                                      ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
                                  "-ac",
                                  std::to_string(channels)};
    // The encoder options must stand between the input and the output path, because ffmpeg applies
    // options to the file that follows them.
    for (const auto& a : vorbisEncoderArgs()) argv.push_back(a);
    // Streams chained into one file need distinct serial numbers.
    argv.insert(argv.end(), {"-serial_offset", std::to_string(serialOffset), path.string()});
    ProcessOptions options;
    options.timeoutSeconds = 60;
    auto result = runProcess(argv, options);
    // A non-fatal check, as gtest's ASSERT macros need a void function. After a failure the path
    // is still returned and the calling test goes on.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return path;
}

// A file that cannot be opened gives an empty vector, so callers assert the size before they index
// into it.
std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// after shifting by 24. There is no bounds check.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
// The length is given because tags in the file have no terminator.
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

TEST(HVVorbisToWAVTest, ConvertsToWavWithExactHeaderAndSampleCount) {
    struct Case {
        int rate;
        int channels;
        std::uint32_t dataBytes;  // 1 s of 16-bit audio
        std::uint32_t byteRate;
        std::uint16_t blockAlign;
    };
    // Rate and channel count both differ between the cases, so a hard-coded field would show. The
    // sizes are rate * channels * 2 bytes: 44100 * 2 * 2 = 176400 and 22050 * 1 * 2 = 44100.
    for (const Case c : {Case{44100, 2, 176400, 176400, 4}, Case{22050, 1, 44100, 44100, 2}}) {
        test::TempDir dir;
        const fs::path ogg = makeOgg(dir / "sound.ogg", c.rate, c.channels, 1.0);
        const fs::path wav = dir / "sound.wav";
        ASSERT_TRUE(HVVorbisToWAV::vorbisFile(ogg.string(), wav.string())) << c.rate;
        EXPECT_FALSE(fs::exists(dir / "sound.pcm")) << "the intermediate PCM file is removed";

        const auto b = readAll(wav);
        ASSERT_EQ(b.size(), 44u + c.dataBytes);
        EXPECT_EQ(tag(b, 0), "RIFF");
        EXPECT_EQ(le32(b, 4), c.dataBytes + 36);
        EXPECT_EQ(tag(b, 8), "WAVE");
        EXPECT_EQ(tag(b, 12), "fmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le16(b, 20), 1);
        EXPECT_EQ(le16(b, 22), c.channels);
        EXPECT_EQ(le32(b, 24), std::uint32_t(c.rate));
        EXPECT_EQ(le32(b, 28), c.byteRate);
        EXPECT_EQ(le16(b, 32), c.blockAlign);
        EXPECT_EQ(le16(b, 34), 16);
        EXPECT_EQ(tag(b, 36), "data");
        EXPECT_EQ(le32(b, 40), c.dataBytes);

        // Real audio, not silence: ffmpeg's sine source peaks near 1/8 full scale.
        std::int16_t peak = 0;
        for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
            // le16 returns an unsigned value; the cast restores the sign before the magnitude is
            // taken, so 0xFFFF counts as 1 and not as 65535.
            peak = std::max<std::int16_t>(peak, std::int16_t(std::abs(std::int16_t(le16(b, i)))));
        }
        // One eighth of 32768 is 4096; a threshold of about half that leaves room for level
        // changes in the lossy encoding.
        EXPECT_GT(peak, 2000);
        // And a player reads it back as one second of audio.
        auto probe = runProcess({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,duration_ts",
                                 "-of", "csv=p=0", wav.string()});
        // duration_ts counts ticks of one sample frame, so one second equals the rate:
        // "44100,2,44100" for the first case.
        EXPECT_EQ(probe.standardOutput,
                  std::to_string(c.rate) + "," + std::to_string(c.channels) + "," + std::to_string(c.rate) + "\n");
    }
}

// The streams differ in length so that the size alone tells which were decoded: 176400 bytes for
// the first, 352800 for the second, 529200 for both.
TEST(HVVorbisToWAVTest, ChainedFileConvertsOnlyItsFirstStream) {
    test::TempDir dir;
    const fs::path first = makeOgg(dir / "a.ogg", 44100, 2, 1.0, 440);
    const fs::path second = makeOgg(dir / "b.ogg", 44100, 2, 2.0, 880, 7);
    const fs::path chained = dir / "chained.ogg";
    {
        std::ofstream out(chained, std::ios::binary);
        // Ogg streams are chained by plain concatenation of their bytes, so no remuxing is needed.
        for (const auto& part : {first, second}) {
            const auto bytes = readAll(part);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    const fs::path wav = dir / "chained.wav";
    ASSERT_TRUE(HVVorbisToWAV::vorbisFile(chained.string(), wav.string()));
    EXPECT_EQ(fs::file_size(wav), 44u + 176400u);
}

TEST(HVVorbisToWAVTest, RefusesWhatItCannotConvert) {
    test::TempDir dir;
    const fs::path ogg = makeOgg(dir / "sound.ogg", 44100, 2, 0.2);

    // Extensions compare exactly.
    EXPECT_TRUE(HVVorbisToWAV::isVorbis("/x/y/sound.ogg"));
    EXPECT_FALSE(HVVorbisToWAV::isVorbis("/x/y/sound.OGG"));
    // A file merely named "ogg" has no dot and therefore no extension.
    EXPECT_FALSE(HVVorbisToWAV::isVorbis("/x/y/ogg"));
    fs::copy_file(ogg, dir / "upper.OGG");
    // The content is valid Vorbis, so the extension alone causes this refusal.
    EXPECT_FALSE(HVVorbisToWAV::vorbisFile((dir / "upper.OGG").string(), (dir / "upper.wav").string()));
    EXPECT_FALSE(fs::exists(dir / "upper.wav"));

    // Not Vorbis inside, missing source, unwritable destination.
    {
        std::ofstream junk(dir / "junk.ogg", std::ios::binary);
        junk << "this is not an ogg stream at all";
    }
    // The name passes the extension check here, which leaves the refusal to libvorbisfile.
    EXPECT_FALSE(HVVorbisToWAV::vorbisFile((dir / "junk.ogg").string(), (dir / "junk.wav").string()));
    EXPECT_FALSE(HVVorbisToWAV::vorbisFile((dir / "missing.ogg").string(), (dir / "missing.wav").string()));
    // The source is good this time; creating the intermediate PCM file fails because its folder
    // does not exist.
    EXPECT_FALSE(HVVorbisToWAV::vorbisFile(ogg.string(), (dir / "no-such-dir" / "x.wav").string()));
    // Both sources fail on opening, before an output file is created, so neither a PCM file nor a
    // WAV may appear.
    for (const char* leftover : {"junk.wav", "junk.pcm", "missing.wav", "missing.pcm"}) {
        EXPECT_FALSE(fs::exists(dir / leftover)) << leftover;
    }
}

// RIFF sizes are 32-bit: audio of 4 GiB or more is refused instead of being
// written with a wrapped size. (The PCM file is sparse: no disk space is used.)
TEST(HVVorbisToWAVTest, RefusesAudioTooLongForRiffSizes) {
    test::TempDir dir;
    const fs::path pcm = dir / "huge.pcm";
    { std::ofstream(pcm, std::ios::binary); }
    // Two bytes past the limit: 4294967261 + 36 is 2^32 + 1, which would wrap to a RIFF size of 1.
    // The refusal comes from the file's length, before any of it is read.
    fs::resize_file(pcm, HVVorbisToWAV::kMaxPCMBytes + 2);
    EXPECT_FALSE(HVVorbisToWAV::createWAV(pcm.string(), 2, 44100).has_value());
    EXPECT_FALSE(fs::exists(dir / "huge.wav"));

    const fs::path small = dir / "small.pcm";
    {
        std::ofstream out(small, std::ios::binary);
        // Two stereo frames holding the samples 1, 2, 3 and 4, low byte first.
        const char samples[8] = {1, 0, 2, 0, 3, 0, 4, 0};
        out.write(samples, sizeof samples);
    }
    auto wav = HVVorbisToWAV::createWAV(small.string(), 2, 44100);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(*wav, (dir / "small.wav").string());
    const auto b = readAll(*wav);
    // 44 header bytes plus 8 of payload; the RIFF size below is 36 + 8 = 44.
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(le32(b, 4), 44u);
    EXPECT_EQ(le32(b, 40), 8u);
    // The payload must arrive byte for byte. The explicit length matters because the data contains
    // zero bytes.
    EXPECT_EQ(std::memcmp(b.data() + 44, "\x01\x00\x02\x00\x03\x00\x04\x00", 8), 0);
}

}  // namespace
}  // namespace hv
