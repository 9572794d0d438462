#pragma once
// The program outputs' menus and the output indicator as data: what the main
// window controller computes and the window draws. Each menu is rebuilt from
// scratch on every change.
#include <optional>
#include <string>
#include <vector>

#include "neighbours/MenuItem.h"
#include "platform/image/Geometry.h"

namespace hv {

// Each item represents a display's name or a device's UID (nothing for
// "Off"); its tag is the NDI height, the delay in frames or the display's
// index; a note such as "No Displays Found" is greyed.
using OutputMenu = MenuModel;

enum class OutputMenuKind { VideoOutput, AudioOutput, NDI, VirtualCam, Sharing, AudioDelay };

// A display as the video monitor sees it, in the window system's order.
struct OutputDisplay {
    std::string productName;  // empty when the display does not say
    image::Rect frame;
    bool hdmi = false;
    bool showsMainWindow = false;
};

// An output device as the audio monitor sees it.
struct OutputAudioDevice {
    std::string uid;
    std::string title;  // the active output port's name, else the device's
};

// The indicator of the outputs in use and its buttons (true = hidden).
struct OutputIndicator {
    bool hidden = true;
    bool directVideoHidden = true, directAudioHidden = true, ndiHidden = true, virtualCamHidden = true,
         audioDelayHidden = true, sharingWindowHidden = true;
    bool operator==(const OutputIndicator&) const = default;
};

struct OutputIndicatorInput {
    bool videoMonitor = false, audioMonitor = false, virtualCam = false, sharingWindow = false;
    int ndiHeight = 0;
    int micDelayFrames = 0;
};
OutputIndicator outputIndicatorFor(const OutputIndicatorInput& in);

// The video-monitor menu: "Off", a separator, one item per eligible display
// (titled with its product name or "Unknown Screen", `tag` its index in
// `displays`), or "No Displays Found". `checked` receives the index in the
// menu of the last checked display item, or -1.
OutputMenu screensMenu(const std::vector<OutputDisplay>& displays, bool allowMainScreen,
                       const std::optional<std::string>& directOutputDisplay,
                       const std::optional<std::string>& lastDirectOutputDisplay, int* checked);
bool displayEligible(const OutputDisplay& display, bool allowMainScreen);
std::string displayTitle(const OutputDisplay& display);

// The devices a speaker menu offers, in order: not the studio's own virtual
// device, no voice-processing devices, the built-in speaker only in the
// playthrough menu "Speakers".
std::vector<OutputAudioDevice> speakerChoices(const std::vector<OutputAudioDevice>& devices, bool playthroughMenu);
// The audio-monitor menu: "Off", a separator, the devices, or "No Audio Outputs Found".
OutputMenu speakerMenu(const std::vector<OutputAudioDevice>& devices,
                       const std::optional<std::string>& directOutputAudio,
                       const std::optional<std::string>& lastDirectOutputAudio, int* checked);

// Items of the virtual-camera and sharing menus, in this order; each item's tag is its place.
enum VirtualCamItem { kVirtualCamOn, kVirtualCamOff, kVirtualCamInstall, kVirtualCamUninstall };
OutputMenu virtualCamMenu(bool installed, bool upToDate, bool on);
enum SharingItem { kSharingOn, kSharingOff, kSharingHelp };
OutputMenu sharingMenu(bool on);
// Off and the three heights; without the NDI runtime the heights are greyed,
// Off is ticked and a greyed "NDI Runtime Not Installed" follows.
OutputMenu ndiMenu(int height, bool installed);
// Delays offered in the microphone-delay menu, in video frames.
OutputMenu audioDelayMenu(int frames);

}  // namespace hv
