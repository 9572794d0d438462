/*
 * Checks the sound lookup and the WAV reader, first on the bundled "Pop" file and then on refused
 * names and small files built in memory. play() is called only with names that must fail, so the
 * tests need no sound server and make no noise.
 */
#include "platform/audio/SystemSound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "tests/support/TestEnv.h"

namespace hv::audio {
namespace {

TEST(SystemSound, TheBundledPopIsAShortAudibleSound) {
    const auto file = SystemSound::pathForName("Pop");
    ASSERT_TRUE(file);
    const auto pop = SystemSound::readWAV(*file);
    ASSERT_TRUE(pop);
    EXPECT_EQ(pop->sampleRate, 48000);
    EXPECT_EQ(pop->channels, 1u);
    // Dividing samples by the rate gives seconds only because the sound was just checked to be
    // mono. The limits below allow 2400 to 24000 samples, both excluded.
    const double seconds = double(pop->interleaved.size()) / pop->sampleRate;
    EXPECT_GT(seconds, 0.05);
    EXPECT_LT(seconds, 0.5);
    // The peak uses absolute values, so a swing in either direction counts, and a silent file of
    // the right length still fails.
    float peak = 0;
    for (float s : pop->interleaved) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.3f);
}

TEST(SystemSound, NamesOutsideTheFolderAndFilesOfOtherKindsAreRefused) {
    // "../system-sounds/Pop" would lead to a real sound if slashes were let through. "NoSuchSound"
    // is a well-formed name and fails only because no folder holds it.
    for (const char* name : {"", ".", "..", "../system-sounds/Pop", "/etc/passwd", "NoSuchSound"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SystemSound::pathForName(name));
        EXPECT_FALSE(SystemSound::play(name));
    }
    test::TempDir dir;
    // A WAV of one 16-bit stereo frame at 48 kHz whose format field is `format`.
    const auto wav = [](char format) {
        const char bytes[] =
            "RIFF\x28\0\0\0WAVEfmt \x10\0\0\0?\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0"
            "data\x04\0\0\0\0\0\0\0";
        // The explicit length keeps the zero bytes inside the header, where a plain C string would
        // end at the first one. The subtraction drops the literal's own terminator.
        std::string text(bytes, sizeof bytes - 1);
        // Offset 20 is the first byte of the "fmt " body: 12 bytes of RIFF header plus 8 of chunk
        // header.
        text[20] = format;
        return text;
    };
    // Shows that the built file is accepted with format 1, so the refusal of the float row below
    // comes from the format field alone. The temporary stream closes at the end of its statement,
    // so the bytes are on disk before they are read.
    ASSERT_TRUE(SystemSound::readWAV([&] {
        const auto path = dir / "pcm.wav";
        std::ofstream(path, std::ios::binary) << wav(1);
        return path;
    }()));
    struct Row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"not a WAV", "hello, this is text"},
        {"no data chunk", std::string("RIFF\x04\0\0\0WAVE", 12)},
        // A float WAV (format 3) is not one of ours.
        {"float samples", wav(3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto path = dir / "sound.wav";
        std::ofstream(path, std::ios::binary) << row.bytes;
        EXPECT_FALSE(SystemSound::readWAV(path));
    }
}

}  // namespace
}  // namespace hv::audio
