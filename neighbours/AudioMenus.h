#pragma once
// The microphone, second-microphone and "Speakers" menus as the main window
// controller builds them (rebuilt from scratch after every change), and the
// echo-cancellation control's state; the mixer window draws them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class HVVideoInput;

// A capture device of media type audio, in the server's order.
struct AudioCaptureDeviceInfo {
    std::string uniqueID;
    std::string localizedName;
    std::string manufacturer;
    bool builtIn = false;  // the machine's own microphone (internal port or form factor)
    bool muxed = false;    // also carries video (a camera's own microphone)
};

enum class AudioMenuKind { Mic, Mic2, Speakers };

struct AudioMenuItem {
    std::string title;
    std::optional<std::string> deviceUID;  // a device's item (output UID in "Speakers")
    std::shared_ptr<HVVideoInput> input;   // a video input's item
    bool marked = false;
    bool enabled = true;
    bool separator = false;
    bool muteItem = false;  // "Mute Microphone", bound to muteMic, key equivalent "M"
};
using AudioMenu = std::vector<AudioMenuItem>;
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
