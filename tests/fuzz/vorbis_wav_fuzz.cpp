// Ogg Vorbis files dropped into the sound library, converted to WAV: any bytes
// convert or are refused, a WAV written is whole (its RIFF sizes match the file),
// and a refused file leaves neither a WAV nor the intermediate PCM behind.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/audio/HVVorbisToWAV.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using hv::fuzz::brokenPromise;

uint32_t le32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

void checkWav(const fs::path& wav) {
    std::error_code ec;
    const uint64_t size = fs::file_size(wav, ec);
    if (ec || size < 44) brokenPromise("the WAV written has %llu bytes", (unsigned long long)size);
    char header[44];
    std::ifstream in(wav, std::ios::binary);
    in.read(header, sizeof header);
    if (std::string(header, 4) != "RIFF" || std::string(header + 8, 4) != "WAVE" ||
        std::string(header + 36, 4) != "data")
        brokenPromise("the WAV written has no RIFF/WAVE header");
    if (le32(header + 4) != size - 8) brokenPromise("the RIFF size does not match the file");
    if (le32(header + 40) != size - 44) brokenPromise("the data size does not match the file");
    const uint32_t channels = uint8_t(header[22]) | uint8_t(header[23]) << 8;
    if (channels == 0 || (size - 44) % (channels * 2) != 0) brokenPromise("the data is not whole frames");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path folder = hv::fuzz::scratchFolder() / "vorbis";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const fs::path source = folder / "sound.ogg";
    const fs::path wav = folder / "sound.wav";
    hv::fuzz::writeFile(source, {data, size});

    const bool converted = hv::HVVorbisToWAV::vorbisFile(source.string(), wav.string());
    if (fs::exists(folder / "sound.pcm")) brokenPromise("the intermediate PCM file was left behind");
    if (fs::exists(folder / "sound.wav.partial")) brokenPromise("a partial WAV was left behind");
    if (converted) {
        checkWav(wav);
    } else if (fs::exists(wav)) {
        brokenPromise("a refused file left a WAV behind");
    }
    return 0;
}
