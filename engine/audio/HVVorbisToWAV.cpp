/*
 * Turns a Vorbis file into a WAV in two passes, because the header at the front of a WAV states
 * the payload size, which is known once decoding has ended. The first pass runs libvorbisfile over
 * the source and appends raw samples to a PCM file; the second measures that file, builds the
 * header from its length and copies the samples behind it. The passes share no state but the file
 * on disk, so it must be closed before it is measured. Failures are reported through the return
 * value, often with a log line.
 */
#include "engine/audio/HVVorbisToWAV.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <vorbis/vorbisfile.h>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace fs = std::filesystem;
namespace {

// Swaps the last extension alone: "take.1.wav" with "pcm" gives "take.1.pcm". A name without an
// extension gets one appended.
std::string withExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

// Shifting the value gives low byte first on any host: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00.
void putLE(std::vector<char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

// Copies exactly four characters and no terminator, so shorter names need padding, as in "fmt ".
void putTag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Requires pcmBytes to be at most kMaxPCMBytes; beyond that the RIFF size below would wrap.
std::vector<char> wavHeader(std::uint32_t pcmBytes, int channels, long rate) {
    std::vector<char> h;
    h.reserve(44);
    putTag(h, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 − 8 = 36 header bytes plus the
    // payload, so 176400 gives 176436.
    putLE(h, pcmBytes + 36, 4);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    putLE(h, 16, 4);
    putLE(h, 1, 2);
    putLE(h, std::uint32_t(channels), 2);
    putLE(h, std::uint32_t(rate), 4);
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 16 / 8 = 176400.
    putLE(h, std::uint32_t(rate * channels * 16 / 8), 4);
    putLE(h, std::uint32_t(channels * 2), 2);
    putLE(h, 16, 2);
    putTag(h, "data");
    putLE(h, pcmBytes, 4);
    return h;
}

// The error_code overload does not throw on a filesystem error, so clean-up cannot replace the
// caller's own result.
void removeQuietly(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Decodes the first logical stream of `vf` into `out`. NO on an empty first read, a
// decoding error, a write error or a stream too long for a WAV.
bool decodeFirstStream(OggVorbis_File& vf, std::FILE* out) {
    char buffer[4096];
    std::uint64_t written = 0;
    bool first = true;
    for (;;) {
        int section = 0;
        // Asks for signed 16-bit samples, the form the WAV header declares. The result counts
        // bytes, and section receives the index of the logical stream they came from.
        long got = ov_read(&vf, buffer, int(sizeof buffer), 0 /* little endian */, 2, 1, &section);
        // Negative results include OV_HOLE, a gap in the data, so a damaged file fails as a whole
        // instead of coming out shortened.
        if (got < 0) {
            HalvoLog("Vorbis conversion error");
            return false;
        }
        // Data from a later stream is dropped, since it may differ in rate or channels and one
        // header describes just one format.
        if (got == 0 || section > 0) return !first;
        first = false;
        written += std::uint64_t(got);
        // Tested before the write, so the PCM file stays within the limit; the 64-bit total cannot
        // wrap on the way there.
        if (written > HVVorbisToWAV::kMaxPCMBytes) {
            HalvoLog("Vorbis conversion: decoded audio exceeds the 4 GiB a WAV file can hold");
            return false;
        }
        if (std::fwrite(buffer, 1, std::size_t(got), out) != std::size_t(got)) {
            HalvoLog("Vorbis conversion: writing the PCM file failed");
            return false;
        }
    }
}

}  // namespace

std::vector<std::string> HVVorbisToWAV::vorbisFormats() { return {"ogg"}; }

bool HVVorbisToWAV::isVorbis(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    for (const auto& format : vorbisFormats()) {
        if (extension == format) return true;
    }
    return false;
}

bool HVVorbisToWAV::vorbisFile(const std::string& source, const std::string& wavPath) {
    if (!isVorbis(source)) return false;
    const std::string pcmPath = withExtension(wavPath, "pcm");

    OggVorbis_File vf;
    // Missing files and files that are not Vorbis end here, before any PCM file is created.
    if (ov_fopen(source.c_str(), &vf) != 0) return false;

    std::FILE* out = std::fopen(pcmPath.c_str(), "wb");
    if (!out) {
        HalvoLog("Error opening out file ");
        ov_clear(&vf);
        return false;
    }
    // Decode from the first sample of the first logical stream: with a chained
    // file, libvorbisfile may otherwise begin at a later stream.
    if (ov_seekable(&vf) && ov_pcm_seek(&vf, 0) != 0) {
        HalvoLog("Vorbis conversion error");
        std::fclose(out);
        removeQuietly(pcmPath);
        ov_clear(&vf);
        return false;
    }
    // The format is copied out because info points into vf, while createWAV needs the values after
    // ov_clear.
    const vorbis_info* info = ov_info(&vf, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    HalvoLog("Bitstream is %d channel, %ldHz\n", channels, rate);

    bool decoded = channels > 0 && rate > 0 && decodeFirstStream(vf, out);
    // fclose stands first so that it runs even after a failed decode. It also flushes, which is
    // where a full disk may first show.
    decoded = (std::fclose(out) == 0) && decoded;
    ov_clear(&vf);

    bool wrote = decoded && createWAV(pcmPath, channels, rate).has_value();
    removeQuietly(pcmPath);
    return wrote;
}

std::optional<std::string> HVVorbisToWAV::createWAV(const std::string& pcmPath, int channels, long rate) {
    const std::string wavPath = withExtension(pcmPath, "wav");
    std::error_code ec;
    const std::uint64_t length = fs::file_size(pcmPath, ec);
    if (ec) {
        HalvoLog("createWAV: cannot read %s", pcmPath.c_str());
        return std::nullopt;
    }
    // Makes the narrowing of length to 32 bits for the header lossless.
    if (length > kMaxPCMBytes) {
        HalvoLog("createWAV: %llu bytes of audio do not fit in a WAV file", (unsigned long long)length);
        return std::nullopt;
    }
    std::ifstream in(pcmPath, std::ios::binary);
    if (!in) {
        HalvoLog("createWAV: cannot read %s", pcmPath.c_str());
        return std::nullopt;
    }

    // Written beside the target and renamed into place, so a failed write leaves
    // no truncated WAV behind.
    const std::string partial = wavPath + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::printf("Error opening out file ");
            std::fflush(stdout);
            return std::nullopt;
        }
        const std::vector<char> header = wavHeader(std::uint32_t(length), channels, rate);
        out.write(header.data(), std::streamsize(header.size()));
        std::vector<char> chunk(1 << 16);
        std::uint64_t copied = 0;
        // A short last read sets the stream's fail state, yet gcount still tells what arrived:
        // 176400 bytes come as 65536, 65536 and 45328. An empty PCM file skips the loop and yields
        // a bare header.
        while (copied < length && in) {
            in.read(chunk.data(), std::streamsize(chunk.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            out.write(chunk.data(), got);
            copied += std::uint64_t(got);
        }
        // Flushing first brings buffered write errors into the stream state tested next; the count
        // catches a PCM file whose size changed during the copy.
        out.flush();
        if (!out || copied != length) {
            HalvoLog("createWAV: writing %s failed", wavPath.c_str());
            out.close();
            removeQuietly(partial);
            return std::nullopt;
        }
    }
    // The stream was closed at the end of the block above, so the complete file is moved,
    // replacing an existing WAV of that name.
    fs::rename(partial, wavPath, ec);
    if (ec) {
        HalvoLog("createWAV: cannot move the WAV into place: %s", ec.message().c_str());
        removeQuietly(partial);
        return std::nullopt;
    }
    return wavPath;
}

}  // namespace hv
