// Tool windows, panels and hot keys: showing, toggling, arranging and
// raising the tool windows, and the main window's keyboard shortcuts (the
// sound library's hot keys, Page Up and Page Down for the scenes).
#include "app/controller/ViewController.h"

#include <QKeyEvent>

#include "engine/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/sounds/GlobalShortcuts.h"
#include "scenes/sounds/HVSoundController.h"

namespace hv {

const char* toolWindowDefaultsKey(ToolWindow window) {
    switch (window) {
    case ToolWindow::Overlays:
        return kShowOverlayKey.text();
    case ToolWindow::Scenes:
        return kShowSceneKey.text();
    case ToolWindow::Sounds:
        return kShowSoundKey.text();
    case ToolWindow::AudioLevels:
        return kShowLevelsKey.text();
    case ToolWindow::Effects:
        return kShowEffectsKey.text();
    case ToolWindow::Comments:
        return kShowCommentsKey.text();
    case ToolWindow::Bandwidth:
        return kShowBandwidthKey.text();
    }
    return "";
}

HUDWindowLevel hudWindowLevel(int requested, bool windowsTopmost, bool running, bool stopping, bool fullScreen) {
    int level = requested;
    if (requested == kFloatingWindowLevel)
        level = (windowsTopmost && running && !stopping) || fullScreen ? kFloatingWindowLevel : kNormalWindowLevel;
    constexpr std::uint32_t floating = kFullScreenAuxiliary | kTransient | kCanJoinAllSpaces;
    HUDWindowLevel result;
    result.level = level;
    result.set = level != kNormalWindowLevel ? floating : kManaged;
    result.cleared = level != kNormalWindowLevel ? kManaged : floating;
    return result;
}

namespace {

// The order in which each of the window-wide operations walks the windows.
constexpr ToolWindow kLevelOrder[] = {ToolWindow::Bandwidth, ToolWindow::Scenes,      ToolWindow::Overlays,
                                      ToolWindow::Comments,  ToolWindow::AudioLevels, ToolWindow::Effects,
                                      ToolWindow::Sounds};
constexpr ToolWindow kBehaviourOrder[] = {ToolWindow::Scenes,      ToolWindow::Overlays, ToolWindow::Comments,
                                          ToolWindow::AudioLevels, ToolWindow::Effects,  ToolWindow::Bandwidth,
                                          ToolWindow::Sounds};
constexpr ToolWindow kHideOrder[] = {ToolWindow::Overlays, ToolWindow::Scenes,    ToolWindow::Sounds,
                                     ToolWindow::Effects,  ToolWindow::Bandwidth, ToolWindow::AudioLevels,
                                     ToolWindow::Comments};
constexpr ToolWindow kArrangeOrder[] = {ToolWindow::Scenes,  ToolWindow::Overlays, ToolWindow::AudioLevels,
                                        ToolWindow::Effects, ToolWindow::Sounds,   ToolWindow::Bandwidth,
                                        ToolWindow::Comments};

// The main window's frame when the windows are arranged: 997 × 561, centred
// on the visible part of the main screen.
constexpr double kArrangedWidth = 997, kArrangedHeight = 561;

// Page Up and Page Down in the key codes the stored hot keys use (keyPressForEvent).
constexpr int kPageUpKeyCode = 116, kPageDownKeyCode = 121;

}  // namespace

ToolWindowController* ViewController::toolWindow(ToolWindow window) { return services().toolWindow(window); }

// ---- Showing ----

namespace {

void orderFrontRemembered(ViewController& c, ToolWindow which) {
    ToolWindowController* window = c.toolWindow(which);
    if (window) window->orderFront();
    c.defaults().setBool(toolWindowDefaultsKey(which), true);
}

}  // namespace

void ViewController::showOverlays() { orderFrontRemembered(*this, ToolWindow::Overlays); }

void ViewController::showSounds() { orderFrontRemembered(*this, ToolWindow::Sounds); }

void ViewController::showAudioControls() {
    if (ToolWindowController* window = toolWindow(ToolWindow::AudioLevels)) window->startMetering();
    orderFrontRemembered(*this, ToolWindow::AudioLevels);
}

void ViewController::showEffectsControls() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Effects)) window->maybeStartUpdatingPositionSelector();
    orderFrontRemembered(*this, ToolWindow::Effects);
}

// An input's state changed (its resolution, frame rate or detected format):
// the effects window shows it again.
void ViewController::updateCamInfo() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Effects)) window->setupControls();
}

void ViewController::showComments(bool fromMainWindow) {
    orderFrontRemembered(*this, ToolWindow::Comments);
    if (!fromMainWindow) return;
    hideComment();
    if (ToolWindowController* window = toolWindow(ToolWindow::Comments)) window->scrollToEnd();
}

void ViewController::showBandwidthWindow() { orderFrontRemembered(*this, ToolWindow::Bandwidth); }

void ViewController::justShowScenesWindow() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Scenes)) window->makeKeyAndOrderFront();
    mDefaults->setBool(toolWindowDefaultsKey(ToolWindow::Scenes), true);
}

void ViewController::showScenes() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Scenes)) window->selectCurrentScene();
    justShowScenesWindow();
}

void ViewController::showMainWindow() { view().orderMainWindowFrontAsKey(); }

// ---- Toggling ----

namespace {

// Open and at least partly visible: the toggle closes it.
bool shownNow(ViewController& c, ToolWindow which) {
    ToolWindowController* window = c.toolWindow(which);
    return window && c.defaults().boolForKey(toolWindowDefaultsKey(which)) && window->visibleOnScreen();
}

void close(ViewController& c, ToolWindow which) {
    if (ToolWindowController* window = c.toolWindow(which)) window->performClose();
}

}  // namespace

void ViewController::showHideOverlayControls() {
    shownNow(*this, ToolWindow::Overlays) ? close(*this, ToolWindow::Overlays) : showOverlays();
}

void ViewController::showHideSoundEffectsControls() {
    shownNow(*this, ToolWindow::Sounds) ? close(*this, ToolWindow::Sounds) : showSounds();
}

void ViewController::showHideAudioControls() {
    shownNow(*this, ToolWindow::AudioLevels) ? close(*this, ToolWindow::AudioLevels) : showAudioControls();
}

void ViewController::showHideEffectsControls() {
    shownNow(*this, ToolWindow::Effects) ? hideEffectsControls() : showEffectsControls();
}

void ViewController::showHideComments() {
    shownNow(*this, ToolWindow::Comments) ? close(*this, ToolWindow::Comments) : showComments();
}

void ViewController::hideEffectsControls() { close(*this, ToolWindow::Effects); }

// ---- All at once ----

void ViewController::showAllWindows(bool evenExtras) {
    showOverlays();
    justShowScenesWindow();
    showAudioControls();
    if (!evenExtras) return;
    showComments();
    showEffectsControls();
    showSounds();
}

void ViewController::hideAllWindows() {
    for (ToolWindow which : kHideOrder) close(*this, which);
}

void ViewController::arrangeAllWindows() {
    const image::Rect visible = view().mainScreenVisibleFrame();
    view().setMainWindowFrame(
        {visible.x + visible.width / 2 - 498, visible.y + visible.height / 2 - 280, kArrangedWidth, kArrangedHeight});
    for (ToolWindow which : kArrangeOrder)
        if (ToolWindowController* window = toolWindow(which)) window->setToDefaultPosition();
    close(*this, ToolWindow::Bandwidth);
    ToolWindowController* sounds = toolWindow(ToolWindow::Sounds);
    ToolWindowController* overlays = toolWindow(ToolWindow::Overlays);
    const image::Rect soundsFrame = sounds ? sounds->frame() : image::Rect{};
    positionMainWindow();
    // A small screen: the sound effects would reach the overlays window.
    if (sounds && overlays && soundsFrame.y + soundsFrame.height > overlays->frame().y - 25) sounds->performClose();
}

// ---- Levels ----

void ViewController::setHUDWindowLevels(int level) {
    const HUDWindowLevel resolved =
        hudWindowLevel(level, mDefaults->boolForKey(kWindowsTopmostKey), running(), stopping(), fullScreenMode());
    for (ToolWindow which : kLevelOrder) {
        ToolWindowController* window = toolWindow(which);
        if (!window) continue;
        window->setCollectionBehavior((window->collectionBehavior() | resolved.set) & ~resolved.cleared);
        window->setLevel(resolved.level);
    }
    // The windows the shell keeps besides the tool windows follow.
    services().setHUDWindowLevels(resolved.level);
}

void ViewController::setCollectionBehaviors(std::uint32_t bits, bool set) {
    for (ToolWindow which : kBehaviourOrder) {
        ToolWindowController* window = toolWindow(which);
        if (!window) continue;
        const std::uint32_t now = window->collectionBehavior();
        window->setCollectionBehavior(set ? now | bits : now & ~bits);
    }
}

// ---- Hot keys ----

bool ViewController::handleHotKeys(const QKeyEvent& event) {
    const HVKeyPress press = keyPressForEvent(event);
    if (!press.keyCode) return false;
    const bool plainOrShift = (press.modifierFlags & ~kShortcutShiftFlag) == 0 && !press.keypad && !press.functionKey;
    if (plainOrShift && _handleKeys(*press.keyCode, press.modifierFlags & kShortcutShiftFlag)) return true;
    // Scene paging works with any modifiers.
    if (*press.keyCode == kPageUpKeyCode) {
        prevScene();
        return true;
    }
    if (*press.keyCode == kPageDownKeyCode) {
        nextScene();
        return true;
    }
    return false;
}

bool ViewController::_handleKeys(int keyCode, bool shift) {
    HVSoundController* sounds = HVSoundController::sharedController();
    if (!sounds || !sounds->soundEffectPlayer()) return false;
    const std::string key = (shift ? "shift" : "") + std::to_string(keyCode);
    const std::map<std::string, std::string> table = sounds->soundKeys();
    const auto found = table.find(key);
    if (found == table.end()) return false;
    HVOutlineItemRef sound = sounds->itemWithUUID(found->second);
    if (!sound) return false;
    HalvoLog("hot key %s plays %s", key.c_str(), sound->title().c_str());
    sounds->soundEffectPlayer()->playSound(sound);
    return true;
}

}  // namespace hv
