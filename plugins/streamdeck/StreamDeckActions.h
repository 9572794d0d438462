#pragma once
// The plug-in's 17 button actions and the words of their identifiers:
// "com.halvo.halvoliveplugin." + name + ".action". The package's manifest
// lists the same identifiers.
#include <array>
#include <optional>
#include <string>

namespace hv::streamdeck {

enum class Action {
    startstop, pause, runscene, mute, viewers, cammode, screenmode, videofile, hidecomment,
    stopsound, pip, next, prev, play, overlay, sound, camera
};

inline constexpr std::array<const char*, 17> kActionNames = {
    "startstop", "pause", "runscene", "mute",  "viewers", "cammode", "screenmode", "videofile", "hidecomment",
    "stopsound", "pip",   "next",     "prev",  "play",    "overlay", "sound",      "camera"};

inline constexpr const char* kActionPrefix = "com.halvo.halvoliveplugin.";
// The studio's identifier, as the host reports its launch and end.
inline constexpr const char* kStudioApplication = "com.halvo.HalvoVida";

inline std::string actionIdentifier(Action action) {
    return std::string(kActionPrefix) + kActionNames[std::size_t(action)] + ".action";
}

// Nothing for an identifier of another plug-in.
inline std::optional<Action> actionFromIdentifier(const std::string& identifier) {
    for (std::size_t i = 0; i < kActionNames.size(); ++i)
        if (identifier == actionIdentifier(Action(i))) return Action(i);
    return std::nullopt;
}

}  // namespace hv::streamdeck
