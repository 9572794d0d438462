/*
 * Makes FLV files with ffmpeg and cuts FLV files into tags. The reader loads the whole file, steps
 * over its header and goes from tag to tag by the size each tag states, keeping the raw bytes.
 * Failure gives an empty list or false, with the reason in `error` if the caller passed one.
 */
#include "tests/support/RtmpFlvFile.h"

#include <fstream>
#include <iterator>

#include "tests/support/MediaProbe.h"

namespace hv::test {

std::vector<RtmpFlvTag> readFlvTags(const std::filesystem::path& file, std::string* error) {
    auto failWith = [&](const std::string& text) {
        if (error) *error = text;
        return std::vector<RtmpFlvTag>{};
    };
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 13 || data[0] != 'F' || data[1] != 'L' || data[2] != 'V') return failWith("not an FLV file");
    const size_t headerSize = uint32_t(data[5]) << 24 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 8 | data[8];
    // A header size of 9 gives 13: four bytes of previous-tag size follow the header.
    size_t pos = headerSize + 4;
    std::vector<RtmpFlvTag> tags;
    // Fewer than 11 bytes left over end the loop without an error.
    while (pos + 11 <= data.size()) {
        const uint8_t* t = data.data() + pos;
        const size_t bodySize = size_t(t[1]) << 16 | size_t(t[2]) << 8 | t[3];
        if (pos + 11 + bodySize + 4 > data.size()) return failWith("truncated tag");
        RtmpFlvTag tag;
        tag.type = t[0] & 0x1F;
        // The fourth time byte is the highest: 00 00 10 then 01 gives 0x01000010.
        tag.timestamp = uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6] | uint32_t(t[7]) << 24;
        tag.bytes.assign(t, t + 11 + bodySize + 4);
        tags.push_back(std::move(tag));
        pos += 11 + bodySize + 4;
    }
    return tags;
}

bool makeTestFlv(const std::filesystem::path& file, double seconds, std::string* error,
                 const std::vector<std::string>& videoOptions) {
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> command = {
        "ffmpeg",   "-nostdin", "-v", "error", "-y", "-f",     "lavfi", "-i",      "testsrc=size=320x240:rate=30",
        "-f",       "lavfi",    "-i", "sine",  "-t", duration, "-c:v",  "libx264", "-preset",
        "veryfast", "-g",       "30"};
    // Added after the defaults, so a repeated option such as -g replaces the one above.
    command.insert(command.end(), videoOptions.begin(), videoOptions.end());
    command.insert(command.end(), {"-c:a", "aac", "-f", "flv", file.string()});
    auto result = runTool(command, 60);
    if (result.exitStatus != 0) {
        if (error) *error = "ffmpeg failed: " + result.standardError;
        return false;
    }
    return true;
}

}  // namespace hv::test
