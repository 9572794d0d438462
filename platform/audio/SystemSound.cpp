/*
 * Plays a named WAV file on the desktop's default output. play() turns the name into a file,
 * decodes it to float samples, chooses the output and opens a stream whose callback pulls the
 * samples through Playing::fill(). The callback and a detached closing thread share one Playing
 * object: fill() alone moves the read position and counts the trailing silence, and the done flag
 * passes between the two under the lock. The closing thread sleeps until that flag is set or a
 * time limit passes, then lets go of the stream.
 */
#include "platform/audio/SystemSound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio/AudioDevices.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::audio {
namespace {

namespace fs = std::filesystem;

// The folder comes from the running executable's link, so the working directory does not matter.
// If the link cannot be read the result is an empty path, and a folder appended to it is then
// looked up relative to the working directory.
fs::path programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Bytes are read as unsigned so that values from 0x80 up do not sign-extend into the higher bytes.
// The result does not depend on the host's byte order: 80 BB 00 00 gives 0xBB80, which is 48000.
std::uint32_t little32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::uint16_t little16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint16_t(b[0] | b[1] << 8);
}

// One sound on its way to the server: the samples and how far the server has read.
struct Playing {
    SystemSoundSamples sound;
    std::size_t position = 0;  // in samples; touched by the server thread only
    // Zero samples handed out after the sound's end, counted over all channels like position.
    std::size_t silenceAfter = 0;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;

    // Runs as the stream's callback and writes the whole request each time, with sound first and
    // zeros for the rest. With 1000 samples left of a mono sound and 2400 frames asked for, it
    // copies 1000, writes 1400 zeros and adds 1400 to silenceAfter.
    void fill(float* out, std::uint32_t frames) {
        const std::size_t wanted = std::size_t(frames) * sound.channels;
        const std::size_t left = position < sound.interleaved.size() ? sound.interleaved.size() - position : 0;
        const std::size_t copied = std::min(wanted, left);
        if (copied) std::memcpy(out, sound.interleaved.data() + position, copied * sizeof(float));
        std::fill(out + copied, out + wanted, 0.0f);
        position += copied;
        if (copied < wanted) silenceAfter += wanted - copied;
        // Done once the server holds the sound and the silence of its buffer behind it.
        if (silenceAfter >= std::size_t(sound.sampleRate * 0.25) * sound.channels) {
            // The flag changes under the lock, so the closing thread cannot miss it between
            // testing the flag and going to sleep. The threshold is a quarter of a second: 12000
            // frames at 48 kHz, or 24000 samples in stereo. Later callbacks may set the flag
            // again, which changes nothing.
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            finished.notify_all();
        }
    }
};

// The desktop's default output as the sound server's clients see it: the sink
// the client settings name (PULSE_SINK) when the server has it, else the
// server's default.
std::optional<std::string> defaultOutput() {
    AudioSystem& system = AudioSystem::shared();
    if (!system.connected()) return std::nullopt;
    const char* chosen = std::getenv("PULSE_SINK");
    // An empty PULSE_SINK counts as unset, and a sink the server does not have falls through to
    // the server's default.
    if (chosen && *chosen && system.outputDeviceForUID(chosen)) return std::string(chosen);
    return system.defaultOutputUID();
}

}  // namespace

std::optional<fs::path> SystemSound::pathForName(const std::string& name) {
    // A sound's name is one plain file name.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    // Folders are searched in this order and the first match wins, so a sound beside the
    // executable hides one of the same name in the source resources.
    std::vector<fs::path> folders = {programFolder() / "resources" / "system-sounds"};
#ifdef HV_SOURCE_RESOURCES_DIR
    folders.push_back(fs::path(HV_SOURCE_RESOURCES_DIR) / "system-sounds");
#endif
    for (const fs::path& folder : folders) {
        std::error_code ec;
        const fs::path file = folder / (name + ".wav");
        // With the error code form, a folder that is missing or cannot be read counts as no match
        // instead of throwing.
        if (fs::is_regular_file(file, ec)) return file;
    }
    return std::nullopt;
}

// Walks the RIFF chunks, skipping unknown ones, and returns at the first "data" chunk. The "fmt "
// chunk has to come before it, because the samples are interpreted with the fields read so far;
// without one, format is still 0 and the file is refused.
std::optional<SystemSoundSamples> SystemSound::readWAV(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[12];
    if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    SystemSoundSamples samples;
    std::uint16_t format = 0, bits = 0;
    char chunk[8];
    while (in.read(chunk, 8)) {
        const std::uint32_t size = little32(chunk + 4);
        if (size > (64u << 20)) return std::nullopt;  // no notification sound is that long
        // RIFF pads a chunk to an even length, so a size of 5 takes up 6 bytes. Leaving the pad
        // byte unread would shift each later chunk header by one.
        std::vector<char> body(size + (size & 1));
        // A file cut off inside its "data" chunk still plays as far as it goes; a cut in another
        // chunk refuses the file.
        if (!in.read(body.data(), std::streamsize(body.size())) && std::memcmp(chunk, "data", 4) != 0)
            return std::nullopt;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = little16(body.data());
            samples.channels = little16(body.data() + 2);
            samples.sampleRate = little32(body.data() + 4);
            bits = little16(body.data() + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Format 1 is integer PCM. The channel check also protects the modulo below from
            // dividing by zero.
            if (format != 1 || bits != 16 || samples.channels == 0 || samples.channels > 8 || samples.sampleRate <= 0)
                return std::nullopt;
            // Counts the samples really read, leaves out the pad byte and drops an incomplete last
            // frame. If 7 bytes arrive of a stereo chunk that claims 10, that makes 3 samples, cut
            // to 2.
            const std::size_t count = std::min<std::size_t>(size, std::size_t(in.gcount())) / 2;
            samples.interleaved.resize(count - count % samples.channels);
            // The cast to a signed 16-bit value restores the sign before scaling: 0x8000 becomes
            // -1.0 and 0x7FFF just under 1.0.
            for (std::size_t i = 0; i < samples.interleaved.size(); ++i)
                samples.interleaved[i] = std::int16_t(little16(body.data() + 2 * i)) / 32768.0f;
            return samples;
        }
    }
    return std::nullopt;
}

bool SystemSound::play(const std::string& name) {
    const std::optional<fs::path> file = pathForName(name);
    std::optional<SystemSoundSamples> samples = file ? readWAV(*file) : std::nullopt;
    // A valid file without samples is treated like a missing one, so no stream is opened for it.
    if (!samples || samples->interleaved.empty()) {
        platformLog("SystemSound: no sound named %s", name.c_str());
        return false;
    }
    // Shared ownership, because the stream's callback and the closing thread both use this object
    // after play() has returned.
    auto playing = std::make_shared<Playing>();
    playing->sound = std::move(*samples);
    std::int32_t status = 0;
    const std::optional<std::string> output = defaultOutput();
    if (!output) return false;
    // A twentieth of the sample rate is 50 ms of frames, 2400 at 48 kHz.
    std::shared_ptr<AudioPlaybackStream> stream = AudioPlaybackStream::open(
        *output, playing->sound.sampleRate, playing->sound.channels, std::uint32_t(playing->sound.sampleRate / 20),
        [playing](float* data, std::uint32_t frames) { playing->fill(data, frames); }, &status);
    if (!stream) return false;
    // The stream is closed off the server's thread once the sound has gone out
    // (or after a generous while when the server stops asking).
    const double seconds =
        double(playing->sound.interleaved.size()) / playing->sound.channels / playing->sound.sampleRate;
    std::thread([playing, stream, seconds]() mutable {
        std::unique_lock<std::mutex> guard(playing->lock);
        // Testing done covers a sound that finished before the wait began, and ignores spurious
        // wake-ups. A sound of 0.2 seconds is waited for at most about 5.2 seconds.
        playing->finished.wait_for(guard, std::chrono::duration<double>(seconds + 5), [&] { return playing->done; });
        // fill() takes the same lock, so it is released before the stream is let go; a callback
        // still running can then finish.
        guard.unlock();
        stream.reset();
    }).detach();
    return true;
}

}  // namespace hv::audio
