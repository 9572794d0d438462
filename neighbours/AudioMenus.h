#pragma once
// The microphone, second-microphone and "Speakers" menus as the main window
// controller builds them (rebuilt from scratch after every change), and the
// echo-cancellation control's state; the mixer window draws them.
#include <cstddef>
#include <optional>
#include <string>

#include "neighbours/MenuItem.h"

namespace hv {

// A capture device of media type audio, in the server's order.
struct AudioCaptureDeviceInfo {
    std::string uniqueID;
    std::string localizedName;
    std::string manufacturer;
    bool builtIn = false;  // the machine's own microphone (internal port or form factor)
    bool muxed = false;    // also carries video (a camera's own microphone)
};

enum class AudioMenuKind { Mic, Mic2, Speakers };

// What a microphone menu's items send: a device's item represents the
// device's UID, a video input's item the input's saved name; "Mute
// Microphone" is bound to muteMic. The "Speakers" items represent their output
// device's UID and send nothing of their own.
inline constexpr const char* kMicPickedAction = "micPicked:";
inline constexpr const char* kMuxMicPickedAction = "muxMicPicked:";
inline constexpr const char* kMuteMicAction = "muteMic";
// The item in use is ticked.
using AudioMenu = MenuModel;
// The marked item of a menu (its index), none when nothing is marked.
using AudioMenuIndex = std::optional<std::size_t>;

struct EchoCancelUI {
    bool checkboxEnabled = false;
    bool checkboxOn = false;
    std::string title = "Use Echo Cancellation";
    double alpha = 0.5;
    bool menuItemOn = false;
    bool menuEnabled = false;
};

}  // namespace hv
