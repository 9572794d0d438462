#pragma once
// The application's short notification sounds ("Pop"), played the way the
// desktop plays its own: on the default output (the sink a client's
// PULSE_SINK names, when set), never into the studio's program mix. Each is a
// small PCM WAV file in the resources' "system-sounds" folder, named after
// the sound. A sound plays to its end on a stream of its own; playing another
// does not stop it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::audio {

struct SystemSoundSamples {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::vector<float> interleaved;
};

class SystemSound {
public:
    // Starts the named sound; false when there is no such sound or no server.
    static bool play(const std::string& name);
    // The file of a named sound, when it exists.
    static std::optional<std::filesystem::path> pathForName(const std::string& name);
    // The samples of a 16-bit PCM WAV file; nothing for anything else.
    static std::optional<SystemSoundSamples> readWAV(const std::filesystem::path& file);
};

}  // namespace hv::audio
