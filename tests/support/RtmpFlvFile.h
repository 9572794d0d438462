#pragma once
// Reading FLV files in RTMP tests: the tags of a file made with ffmpeg, to
// send through a connection, and the bytes of each tag as the file holds them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hv::test {

struct RtmpFlvTag {
    uint8_t type = 0;            // 8 audio, 9 video, 18 script data
    uint32_t timestamp = 0;      // milliseconds
    std::vector<uint8_t> bytes;  // the whole tag: 11-byte header, body, 4-byte previous-tag size
    size_t bodySize() const { return bytes.size() - 15; }
    const uint8_t* body() const { return bytes.data() + 11; }
};

// The tags of an FLV file; empty (with `error` set) when it is not one.
std::vector<RtmpFlvTag> readFlvTags(const std::filesystem::path& file, std::string* error = nullptr);

// Makes a short H.264 + AAC FLV file with ffmpeg (30 fps, a key frame every
// second), with `videoOptions` added to the encoder's. Returns false with
// ffmpeg's complaint in `error`.
bool makeTestFlv(const std::filesystem::path& file, double seconds, std::string* error = nullptr,
                 const std::vector<std::string>& videoOptions = {});

}  // namespace hv::test
