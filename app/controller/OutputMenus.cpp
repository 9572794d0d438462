#include "app/controller/OutputMenus.h"

namespace hv {

namespace {

MenuItem item(const std::string& title, bool checked = false, int tag = 0) {
    MenuItem made;
    made.title = title;
    made.setTicked(checked);
    made.tag = tag;
    return made;
}

MenuItem note(const std::string& title) { return MenuItem::greyed(title); }

// The shortcut of the display or device last chosen: with Command and Shift.
void giveShortcut(MenuItem& entry, const char* key) {
    entry.keyEquivalent = key;
    entry.modifiers = kMenuCommand | kMenuShift;
}

}  // namespace

OutputIndicator outputIndicatorFor(const OutputIndicatorInput& in) {
    OutputIndicator out;
    out.directVideoHidden = !in.videoMonitor;
    out.directAudioHidden = !in.audioMonitor;
    out.ndiHidden = in.ndiHeight == 0;
    out.virtualCamHidden = !in.virtualCam;
    out.audioDelayHidden = in.micDelayFrames <= 0;
    out.sharingWindowHidden = !in.sharingWindow;
    out.hidden = out.directVideoHidden && out.directAudioHidden && out.ndiHidden && out.virtualCamHidden &&
                 out.audioDelayHidden && out.sharingWindowHidden;
    return out;
}

bool displayEligible(const OutputDisplay& display, bool allowMainScreen) {
    return allowMainScreen || !display.showsMainWindow;
}

std::string displayTitle(const OutputDisplay& display) {
    return display.productName.empty() ? std::string("Unknown Screen") : display.productName;
}

OutputMenu screensMenu(const std::vector<OutputDisplay>& displays, bool allowMainScreen,
                       const std::optional<std::string>& directOutputDisplay,
                       const std::optional<std::string>& lastDirectOutputDisplay, int* checked) {
    OutputMenu menu{item("Off"), MenuItem::separatorItem()};
    int lastChecked = -1;
    bool shortcutGiven = false;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (!displayEligible(displays[i], allowMainScreen)) continue;
        MenuItem entry = item(displayTitle(displays[i]), false, int(i));
        entry.represented = entry.title;
        entry.setTicked(directOutputDisplay && entry.title == *directOutputDisplay);
        if (!shortcutGiven && (!lastDirectOutputDisplay || entry.title == *lastDirectOutputDisplay)) {
            giveShortcut(entry, "e");
            shortcutGiven = true;
        }
        if (entry.ticked()) lastChecked = int(menu.size());
        menu.push_back(entry);
    }
    if (lastChecked < 0) menu[0].state = MenuItem::State::On;
    if (menu.size() == 2) menu.push_back(note("No Displays Found"));
    if (checked) *checked = lastChecked;
    return menu;
}

std::vector<OutputAudioDevice> speakerChoices(const std::vector<OutputAudioDevice>& devices, bool playthroughMenu) {
    std::vector<OutputAudioDevice> choices;
    for (const OutputAudioDevice& device : devices) {
        if (device.uid.empty() || device.title.empty()) continue;
        if (device.uid == "HALVOLIVE_VIRTUAL_DEVICE" || device.uid.rfind("VPAU", 0) == 0) continue;
        if (device.uid == "BuiltInSpeakerDevice" && !playthroughMenu) continue;
        choices.push_back(device);
    }
    return choices;
}

OutputMenu speakerMenu(const std::vector<OutputAudioDevice>& devices,
                       const std::optional<std::string>& directOutputAudio,
                       const std::optional<std::string>& lastDirectOutputAudio, int* checked) {
    OutputMenu menu{item("Off"), MenuItem::separatorItem()};
    int lastChecked = -1;
    bool shortcutGiven = false;
    for (const OutputAudioDevice& device : speakerChoices(devices, false)) {
        MenuItem entry = item(device.title);
        entry.represented = device.uid;
        entry.setTicked(directOutputAudio && device.uid == *directOutputAudio);
        if (!shortcutGiven && (!lastDirectOutputAudio || device.uid == *lastDirectOutputAudio)) {
            giveShortcut(entry, "a");
            shortcutGiven = true;
        }
        if (entry.ticked()) lastChecked = int(menu.size());
        menu.push_back(entry);
    }
    if (lastChecked < 0) menu[0].state = MenuItem::State::On;
    if (menu.size() == 2) menu.push_back(note("No Audio Outputs Found"));
    if (checked) *checked = lastChecked;
    return menu;
}

OutputMenu virtualCamMenu(bool installed, bool upToDate, bool on) {
    OutputMenu menu{item("Virtual Cam On", false, kVirtualCamOn), item("Virtual Cam Off", false, kVirtualCamOff),
                    item("Install Virtual Cam...", false, kVirtualCamInstall),
                    item("Uninstall Virtual Cam...", false, kVirtualCamUninstall)};
    menu[kVirtualCamOn].enabled = menu[kVirtualCamOff].enabled = false;
    if (!installed) {
        menu[kVirtualCamUninstall].hidden = true;
    } else if (upToDate) {
        menu[kVirtualCamInstall].hidden = true;
        menu[kVirtualCamOn].enabled = menu[kVirtualCamOff].enabled = true;
        menu[kVirtualCamOn].setTicked(on);
        menu[kVirtualCamOff].setTicked(!on);
    } else {
        menu[kVirtualCamOn].enabled = true;  // picking it brings up the update prompt
        menu[kVirtualCamInstall].title = "Update Virtual Cam...";
    }
    return menu;
}

OutputMenu sharingMenu(bool on) {
    return {item("Sharing Window On", on, kSharingOn), item("Sharing Window Off", !on, kSharingOff),
            item("About the Sharing Window...", false, kSharingHelp)};
}

OutputMenu ndiMenu(int height, bool installed) {
    if (!installed) height = 0;
    OutputMenu menu{item("Off", height == 0, 0), item("540p", height == 540, 540), item("720p", height == 720, 720),
                    item("1080p", height == 1080, 1080)};
    if (!installed) {
        for (std::size_t i = 1; i < menu.size(); ++i) menu[i].enabled = false;
        menu.push_back(note("NDI Runtime Not Installed"));
    }
    return menu;
}

OutputMenu audioDelayMenu(int frames) {
    OutputMenu menu;
    for (int delay : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 30})
        menu.push_back(
            item(delay == 0 ? std::string("No Delay") : std::to_string(delay) + (delay == 1 ? " frame" : " frames"),
                 delay == frames, delay));
    return menu;
}

}  // namespace hv
