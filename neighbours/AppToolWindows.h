#pragma once
// What the main window controller calls of the windows beside the main window,
// each window's own calls: the audio mixer, effects, terms, support chat, log
// sending, preferences, recents menus, text and web-widget editors. What it
// does with every tool window alike (showing, closing, arranging, levels) is
// ToolWindowController's (app/controller/ToolWindows.h); the list windows are
// the ScenesOutlineWindow family. They implement these; tests use the
// recording doubles of tests/support/AppFakeNeighbours.h.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"
#include "scenes/model/HVOutlineItem.h"

class QAction;
class QMenu;
class QWidget;

namespace hv {

class HVOverlay;

// The audio mixer window (AudioControlsWindowController).
class AppAudioControlsWindow {
public:
    virtual ~AppAudioControlsWindow() = default;
    virtual void updateAppAudioControls() = 0;
    virtual void updateSkypeControls() = 0;
    virtual void updateAudioWarnings() = 0;
    // Shows a bus's mute state.
    virtual void mute(bool muted, int bus) = 0;
    // Panel visibility.
    virtual void show2ndMicControls(bool show) = 0;
    virtual void showPlaythrough(bool show) = 0;
    virtual void showSkypeControls(bool show) = 0;
    virtual void showAppAudioControls(bool show) = 0;
    virtual bool echoCancelOutputAvailable() = 0;
    virtual void setEchoCancelOutputAvailable(bool available) = 0;
    virtual bool echoCancelInputAvailable() = 0;
    virtual void setEchoCancelInputAvailable(bool available) = 0;
    virtual void setEchoCancelChecked(bool checked) = 0;
    // Titles of the selected items of the two microphone pop-ups (none when none).
    virtual std::optional<std::string> selectedMicName() = 0;
    virtual std::optional<std::string> selectedMic2Name() = 0;
    virtual bool hasMic2() = 0;
    virtual bool hasSkypeControls() = 0;
    virtual bool hasAppAudioControls() = 0;
    virtual void setMicMenu(QMenu* menu, QAction* selected) = 0;
    virtual void setMicMenu2(QMenu* menu, QAction* selected) = 0;
    virtual void setOutputMenu1(QMenu* menu, QAction* selected) = 0;
    virtual void hideOutputMenu1() = 0;
    // The controller rebuilt its "Speakers" menu; the window shows it again.
    virtual void outputMenu1Changed() = 0;
    virtual void setupPlaythoughButton() = 0;
    // Moves the slider of bus 0, 1, 3, 4, 5 or 6; other buses are ignored.
    virtual void setSliderLevel(float level, int bus) = 0;
    // The call plays to the system's output (its audio would echo).
    virtual bool skypeUsingSystemAudio() = 0;
};

class AppEffectsWindow {
public:
    virtual ~AppEffectsWindow() = default;
    virtual void setupControls() = 0;
};

// The terms sheet (HVEULAWindowController): shown without blocking; agreeing stores "EULA_AGREED".
class AppEULAWindow {
public:
    virtual ~AppEULAWindow() = default;
    virtual void showEulaModalToWindow(QWidget* window) = 0;
};

// The support chat (HVIntercomWindowController).
class AppIntercomWindow {
public:
    virtual ~AppIntercomWindow() = default;
    virtual void showIntercomScreen() = 0;
    virtual void loadIntercom() = 0;
    virtual void setMuted(bool muted) = 0;
};

// The log-sending sheet (HVLogSubmitter).
class AppLogSubmitter {
public:
    virtual ~AppLogSubmitter() = default;
    virtual void sendLogsModalForWindow(QWidget* window, const Value& userInfo) = 0;
    // The text of the previous run's log file.
    virtual std::string secondMostRecentLog() = 0;
};

// The preferences window (HVPrefsWindowController).
class AppPrefsWindow {
public:
    virtual ~AppPrefsWindow() = default;
    virtual void showPrefs() = 0;
    virtual void showHidePrefs() = 0;
    // Stores "TRANSIENT_COMMENTS_SECONDS" / the sponsor id being edited.
    virtual void saveHideSeconds() = 0;
    virtual void saveSponsorID() = 0;
    virtual void updateFBPrefs() = 0;
    virtual void updateYTPrefs() = 0;
    virtual void updateVideoPrefs() = 0;
    virtual void updateAudioPrefs() = 0;
    virtual void updateStreamPrefs() = 0;
    // YES: the output settings are disabled with a note while streaming.
    virtual void setStreaming(bool streaming) = 0;
    // Its YouTube category menu, filled by the main window controller.
    virtual QMenu* prefsYTCatMenu() = 0;
};

// A recents menu backed by a user default of {path, date, thumb} entries
// (HVRecentsMenu; the movies' is HVVideoRecentsMenu on "recent_videos").
class AppRecentsMenu {
public:
    virtual ~AppRecentsMenu() = default;
    virtual void setupMenu() = 0;
    // Adds a file (no duplicates); removes one.
    virtual void addRecentItemAtPath(const std::string& path) = 0;
    virtual void removeItem(const std::string& path) = 0;
    virtual Value recentItems() = 0;
    // For pop-up lists: {"UUID": "", "title": "-Select an item-"} (or
    // "-No recent items-"), then the items newest first as {"UUID": path,
    // "title": file name}.
    virtual Value recentsArray() = 0;
};

// The text, ticker and countdown editor (HVTextBoxWindowController); its two
// text rules are in scenes/model/TextBoxRules.h.
class AppTextBoxWindow {
public:
    virtual ~AppTextBoxWindow() = default;
    virtual void setMainWindow(QWidget* window) = 0;
    // A new text when `overlay` is null.
    virtual void showTextBoxForOverlay(const std::shared_ptr<HVOverlay>& overlay, bool countdown) = 0;
    // Resets the sheet's background from the last comment background and
    // answers it when comment backgrounds are on, else the clear colour.
    virtual image::Color resetBkgndColor(bool comment) = 0;
};

// The web-widget editor (HVWebWindowController).
class AppWebWindow {
public:
    virtual ~AppWebWindow() = default;
    virtual void setMainWindow(QWidget* window) = 0;
    virtual void showWebSheetForOverlay(const std::shared_ptr<HVOverlay>& overlay) = 0;
};

// The scenes window's commands the main window controller sends
// (SceneWindowController, besides ScenesSceneWindow).
class AppSceneWindow {
public:
    virtual ~AppSceneWindow() = default;
    virtual void newScene() = 0;
    virtual void duplicateScene() = 0;
    // Writes scene bundles of the items into the folder (one file when a name
    // is given); answers the names of the files written.
    virtual std::vector<std::string> exportScenes(const HVOutlineItemList& items, const std::string& folder,
                                                  const std::optional<std::string>& singleFileNamed) = 0;
};

}  // namespace hv
