// The Camera menu as a model: every input the input controller knows, number
// keys for the first nine switcher inputs, the hidden Shift variants, the
// "Modes" submenus of devices with fixed modes and the "Include In Switcher"
// submenu.
#include <string>

#include "app/controller/SceneSwitching.h"

namespace hv {

namespace {

MenuItem modeItem(const std::string& title, const CameraMenuInput& device, std::int64_t mode,
                       const std::string& key, bool shift) {
    MenuItem item;
    item.title = title;
    item.action = "manualModePicked:";
    item.target = "controller";
    item.represented = device.saveName;
    item.mode = mode;
    if (mode == device.deckLinkMode) {
        if (!key.empty()) {
            item.keyEquivalent = key;
            item.modifiers = shift ? unsigned(kMenuShift) : 0u;
        }
        if (device.inUse) item.state = MenuItem::State::On;
    }
    if (shift) {
        item.tag = 1;
        item.hiddenWhileOpen = true;
    }
    return item;
}

std::int64_t intOf(const Value& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number()) return std::int64_t(v.get<double>());
    return 0;
}

}  // namespace

MenuModel modeMenuModel(const CameraMenuInput& device, const std::string& key) {
    MenuModel menu;
    std::int64_t previousHeight = 0;
    if (!device.formats.is_array()) return menu;
    for (const Value& format : device.formats) {
        if (!format.is_object()) continue;
        const std::int64_t height = intOf(format.value("height", Value(0)));
        if (height >= 720 && height > previousHeight) menu.push_back(MenuItem::separatorItem());
        previousHeight = height;
        const Value name = format.value("name", Value(""));
        const std::string title = name.is_string() ? name.get<std::string>() : std::string();
        const std::int64_t mode = intOf(format.value("key", Value(0)));
        menu.push_back(modeItem(title, device, mode, key, false));
        if (!key.empty()) menu.push_back(modeItem(title, device, mode, key, true));
    }
    return menu;
}

CameraMenu cameraMenuModel(const CameraMenuFacts& facts) {
    CameraMenu menu;
    MenuModel& items = menu.items;
    MenuModel switcher;
    menu.camIndex.assign(facts.inputs.size(), std::nullopt);

    if (!facts.hasInputs) {
        MenuItem none;
        none.title = "No Camera Found";
        items.push_back(none);
    }
    if (facts.simulateNoCam && facts.builtInCam) {
        MenuItem reEnable;
        reEnable.title = "Re-Enable Built-in Camera";
        reEnable.action = "enableBuiltin:";
        reEnable.target = "controller";
        items.push_back(reEnable);
    }

    int n = 1;
    for (std::size_t i = 0; i < facts.inputs.size(); ++i) {
        const CameraMenuInput& input = facts.inputs[i];
        if (input.name.empty()) continue;
        const bool idleSyphon = !input.inUse && input.inSwitcher && !input.newFrame && input.syphon;
        if (!idleSyphon) {
            MenuItem item;
            item.title = input.name;
            item.target = "controller";
            menu.camIndex[i] = std::uint32_t(n - 1);
            const bool keyed = n < 10 && input.inSwitcher;
            if (!input.supportsAuto) {
                std::string key;
                if (keyed) key = std::to_string(n++);
                item.submenuTitle = "Modes";
                item.submenu = modeMenuModel(input, key);
                if (input.inUse) item.state = MenuItem::State::Mixed;
                if (!facts.locked) item.action = "manualModePicked:";
                item.represented = input.saveName;
                item.mode = input.deckLinkMode;
                items.push_back(item);
            } else {
                item.represented = input.saveName;
                const bool silentRunning = !input.inUse && input.running && !input.newFrame;
                if (!facts.locked && !silentRunning) item.action = "cameraPicked:";
                if (input.inUse) item.state = MenuItem::State::On;
                if (keyed) item.keyEquivalent = std::to_string(n);
                items.push_back(item);
                if (keyed) {
                    MenuItem shifted = item;
                    shifted.modifiers = kMenuShift;
                    shifted.hiddenWhileOpen = true;
                    shifted.tag = 1;
                    items.push_back(shifted);
                    ++n;
                }
            }
        }
        MenuItem entry;
        entry.title = input.name;
        entry.represented = input.saveName;
        entry.target = "controller";
        entry.action = "cameraSwitcherPicked:";
        if (input.inSwitcher) entry.state = MenuItem::State::On;
        switcher.push_back(entry);
    }

    items.push_back(MenuItem::separatorItem());
    MenuItem selectAll;
    selectAll.title = "Select All Cameras";
    selectAll.keyEquivalent = "a";
    selectAll.modifiers = kMenuCommand | kMenuOption;
    selectAll.target = "stage";
    if (facts.multipleInputsAvailable) selectAll.action = "camOptionsSelectAllPicked:";
    items.push_back(selectAll);
    MenuItem swap;
    swap.title = "Swap Cameras";
    swap.keyEquivalent = "s";
    swap.modifiers = kMenuCommand | kMenuOption;
    swap.target = "stage";
    if (facts.moreThanOneInputSelected) swap.action = "camOptionsSwapPicked:";
    items.push_back(swap);
    if (!facts.hasSkypeInputs) {
        MenuItem guests;
        guests.title = "Add Skype Guests...";
        guests.target = "controller";
        guests.action = "_getVXHint";
        items.push_back(guests);
    }
    items.push_back(MenuItem::separatorItem());
    MenuItem include;
    include.title = "Include In Switcher";
    include.submenuTitle = "Camera Switcher";
    include.submenu = std::move(switcher);
    items.push_back(include);
    return menu;
}

}  // namespace hv
