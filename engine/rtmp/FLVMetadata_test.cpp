/*
 * Checks the metadata tag byte by byte and then with an independent reader. Small helpers find a
 * property by searching the body for its name and decode what follows, so most checks don't depend
 * on fixed offsets. The reader test needs ffmpeg and ffprobe to be runnable, and the last test
 * covers the buffer's growth steps and the switch between string length sizes.
 */
#include "engine/rtmp/FLVMetadata.h"

#include <bit>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/foundation/Process.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

// The number that follows the property `name` in an AMF0 body.
double numberAfter(const std::vector<uint8_t>& body, const std::string& name) {
    // A string built from the iterators keeps zero bytes, so the search covers the whole body. It
    // takes the first match, so a name must not occur earlier inside another name or value.
    std::string text(body.begin(), body.end());
    size_t at = text.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    size_t p = at + name.size();
    EXPECT_EQ(body[p], 0x00) << name << " is a number";
    uint64_t bits = 0;
    // Starts at 1 to step over the type marker. The first byte read ends up highest, which undoes
    // the big-endian order.
    for (int i = 1; i <= 8; ++i) bits = (bits << 8) | body[p + i];
    return std::bit_cast<double>(bits);
}

// Offset 0 is the type marker after the name, and offset 1 is the first byte of the value.
uint8_t byteAfter(const std::vector<uint8_t>& body, const std::string& name, int offset) {
    std::string text(body.begin(), body.end());
    return body[text.find(name) + name.size() + offset];
}

FLVStreamDescription usualStream() {
    FLVStreamDescription s;
    s.frameRate = 30;
    s.videoBitRate = 4500000;
    s.width = 1280;
    s.height = 720;
    s.audioBitRate = 128000;
    s.audioSampleRate = 44100;
    s.audioSampleSize = 16;
    s.audioChannels = 2;
    s.stereo = true;
    return s;
}

// The body begins with a string marker at 0, a two-byte length, the ten letters at 3 to 12, the
// array marker at 13 and a four-byte count whose lowest byte is at 17. In the tag, 309 is 0x0135
// and appears as 00 01 35, and 309 + 11 + 4 gives 324 bytes.
TEST(FLVMetadata, UsualStreamGivesA324ByteTagWithTheValuesInOrder) {
    auto body = makeOnMetaDataBody(usualStream());
    ASSERT_EQ(body.size(), 309u);
    EXPECT_EQ(body[0], 0x02);
    EXPECT_EQ(std::string(body.begin() + 3, body.begin() + 13), "onMetaData");
    EXPECT_EQ(body[13], 0x08);
    EXPECT_EQ(body[17], 14) << "fourteen properties";
    const std::pair<const char*, double> numbers[] = {
        {"duration", 0},         {"fileSize", 0},     {"width", 1280},        {"height", 720},
        {"videodatarate", 4500}, {"framerate", 30},   {"audiodatarate", 128}, {"audiosamplerate", 44100},
        {"audiosamplesize", 16}, {"audiochannels", 2}};
    // The expected rates are in kilobits: 4,500,000 becomes 4500 and 128,000 becomes 128.
    for (auto [name, value] : numbers) EXPECT_EQ(numberAfter(body, name), value) << name;
    EXPECT_EQ(byteAfter(body, "stereo", 0), 0x01);
    EXPECT_EQ(byteAfter(body, "stereo", 1), 0x01);
    EXPECT_EQ(std::vector<uint8_t>(body.end() - 3, body.end()), (std::vector<uint8_t>{0, 0, 9}));
    // Property order is fixed.
    std::string text(body.begin(), body.end());
    EXPECT_LT(text.find("duration"), text.find("fileSize"));
    EXPECT_LT(text.find("stereo"), text.find("encoder"));
    EXPECT_NE(text.find("HalvoVida"), std::string::npos);

    auto tag = makeFLVScriptTag(body);
    ASSERT_EQ(tag.size(), 324u);
    EXPECT_EQ(std::vector<uint8_t>(tag.begin(), tag.begin() + 11),
              (std::vector<uint8_t>{0x12, 0x00, 0x01, 0x35, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(tag.end() - 4, tag.end()), (std::vector<uint8_t>{0, 0, 0x01, 0x40}))
        << "previous-tag size 320";
}

// The size stays at 309 because a number takes eight bytes and a boolean one, whatever they hold.
TEST(FLVMetadata, RatesDropTheirRemainderAndMonoSaysSo) {
    auto s = usualStream();
    s.videoBitRate = 2500999;
    s.audioChannels = 1;
    s.stereo = false;
    auto body = makeOnMetaDataBody(s);
    EXPECT_EQ(body.size(), 309u);
    EXPECT_EQ(numberAfter(body, "videodatarate"), 2500);
    EXPECT_EQ(numberAfter(body, "audiochannels"), 1);
    EXPECT_EQ(byteAfter(body, "stereo", 1), 0x00);
}

TEST(FLVMetadata, AStandardReaderUnderstandsTheTag) {
    // A short stream without metadata of its own, with our tag put in front of
    // its first media tag.
    hv::test::TempDir dir;
    auto plain = dir / "plain.flv";
    // The source file is written without metadata, so an encoder entry found later can only come
    // from the inserted tag.
    auto made = runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10", "-t", "0.5",
                            "-c:v", "flv1", "-flvflags", "no_metadata", plain.string()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    std::ifstream in(plain, std::ios::binary);
    std::vector<char> stream((std::istreambuf_iterator<char>(in)), {});
    // There must be media data after the 13 bytes (a 9-byte header and a 4-byte size) that are
    // copied ahead of the tag.
    ASSERT_GT(stream.size(), 13u);
    auto tag = makeFLVScriptTag(makeOnMetaDataBody(usualStream()));
    auto file = dir / "meta.flv";
    std::ofstream out(file, std::ios::binary);
    out.write(stream.data(), 13);  // FLV header and the first previous-tag size
    out.write(reinterpret_cast<const char*>(tag.data()), std::streamsize(tag.size()));
    out.write(stream.data() + 13, std::streamsize(stream.size() - 13));
    // Closing flushes the file, which has to be complete before ffprobe opens it.
    out.close();
    auto probe = runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags=encoder", "-of", "default=nw=1", file.string()});
    EXPECT_NE(probe.standardOutput.find("encoder=HalvoVida"), std::string::npos)
        << probe.standardOutput << probe.standardError;
}

TEST(FLVByteBuffer, GrowsInStepsOf1024AndTakesLongStrings) {
    FLVByteBuffer b;
    EXPECT_EQ(b.capacity(), 1024u);
    // A null pointer is accepted as nothing to add, even with a non-zero count.
    EXPECT_TRUE(b.append(nullptr, 5));
    EXPECT_EQ(b.length(), 0u);
    std::vector<uint8_t> chunk(1000, 7);
    b.append(chunk.data(), chunk.size());
    EXPECT_EQ(b.capacity(), 1024u);
    b.append(chunk.data(), 100);  // needs 1100 → 2048
    EXPECT_EQ(b.capacity(), 2048u);
    FLVByteBuffer s;
    // 65,535 is the largest length two bytes can hold. One character more moves to four bytes.
    s.appendString(std::string(65535, 'a'));
    EXPECT_EQ(s.length(), 2u + 65535u);
    FLVByteBuffer l;
    l.appendString(std::string(65536, 'a'));
    EXPECT_EQ(l.length(), 4u + 65536u) << "long texts take a 32-bit length";
    // 65,536 is 00 01 00 00 in big-endian, so the second byte is the one that is set.
    EXPECT_EQ(l.bytes()[1], 0x01);
}

}  // namespace
}  // namespace hv
