#pragma once
// Ogg Vorbis sound files → 16-bit PCM WAV, for the sound library and the sounds of
// web-widget pages (the players cannot play Ogg Vorbis). Class operations only.
//
// The first logical stream of the source is decoded into an intermediate raw PCM
// file beside the WAV ("<name>.pcm"), which is then wrapped in a 44-byte RIFF/WAVE
// header. The intermediate file is removed afterwards. A WAV whose sizes do not
// fit RIFF's 32-bit fields (4 GiB) is refused rather than written with wrapped sizes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class HVVorbisToWAV {
public:
    // Extensions that can be converted: "ogg".
    static std::vector<std::string> vorbisFormats();
    // YES when the path's extension is one of them (exact, case-sensitive).
    static bool isVorbis(const std::string& path);
    // Decodes `source` into `wavPath` (extension "wav"). YES when the WAV was written.
    static bool vorbisFile(const std::string& source, const std::string& wavPath);
    // Wraps the raw 16-bit little-endian PCM at `pcmPath` into "<name>.wav" beside it;
    // the WAV's path, or nothing when it could not be written.
    static std::optional<std::string> createWAV(const std::string& pcmPath, int channels, long rate);

    // Largest PCM payload a WAV can describe: the RIFF size (payload + 36) must fit in 32 bits.
    static constexpr std::uint64_t kMaxPCMBytes = 0xFFFFFFFFull - 36;
};

}  // namespace hv
