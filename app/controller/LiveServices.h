#pragma once
// What going live, the recording controls and the link menus ask of the rest
// of the studio and of the desktop: the level meters, idle sleep, the caption
// file, the stage view, the floating control window, the clipboard, the file
// manager, desktop notifications, the folder picker and the YouTube service
// holder. The running studio implements it in app/shell (StudioLiveServices,
// on the desktop calls of DesktopLiveServices); tests use the recording
// double of tests/support/LiveFakes.h.
//
// Unless noted, calls come on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/MenuItem.h"

namespace hv {

// The application menu's link items (see LinkMenus.h).
struct LinkMenuModel;

// The end message panel: its headline and which of its parts show.
struct EndMessage {
    std::string headline;  // with its full stop
    std::string text;      // "The video is now a post on …", or empty
    bool showPost = false, showRecording = false, showYouTubeButton = false, showDeleteButton = false;
    bool operator==(const EndMessage&) const = default;
};

// The YouTube service holder: asks for a video's details and uploads.
class YouTubeHolder {
public:
    virtual ~YouTubeHolder() = default;
    // Asks for title and description; `done` gets 1 when the user confirms.
    virtual void getMovieInfoForFile(const std::string& title, const std::string& desc,
                                     std::function<void(int)> done) = 0;
    // Uploads the file; `done` gets the result code (0 success, -999 the
    // account must sign in again). May call back on any thread.
    virtual void uploadWithURL(const std::string& fileURL, std::function<void(int)> done) = 0;
    virtual void logout() = 0;
};

// The destination pop-up: items in order, each representing its
// destination's identifier; one that is not available is greyed, with the
// tool tip saying why.
struct DestinationMenu {
    MenuModel items;
    std::string buttonTitle;  // the title on the button
    std::string checked;      // identifier of the item with the check mark, or empty
    bool buttonAvailable = true;  // else the button's title is greyed
};

class LiveServices {
public:
    virtual ~LiveServices() = default;

    // ---- Going live ----
    // An input device for the main microphone exists.
    virtual bool hasAMic() = 0;
    virtual void startLevelsThread() = 0;
    // The program's overlay list auto-plays its saved items.
    virtual void autoPlayOverlays() = 0;
    virtual void hideJoinNote() = 0;
    virtual void hideStageControls() = 0;
    virtual void closeHint() = 0;
    virtual void playMovieSource() = 0;
    virtual void playSceneSound() = 0;
    // The main window's title and description fields.
    virtual std::string titleFieldText() = 0;
    virtual std::string descFieldText() = 0;
    virtual void setDescFieldText(const std::string& text) = 0;
    // The description field's longest text in characters (negative: none).
    virtual void setDescFieldMaxLength(int length) = 0;
    virtual void showDestinationMenu(const DestinationMenu& menu) = 0;
    // Opens the custom stream-key sheet (the destination's streamKeyPicked).
    virtual void openStreamKeySheet() = 0;
    virtual void saveSponsorID() = 0;
    virtual void showEndMessage(const EndMessage& message) = 0;
    virtual void showControlWindow(float aspect) = 0;
    virtual void closeControlWindow() = 0;

    // ---- Recording controls and desktop ----
    // Shows `path` selected in the file manager (false when it could not).
    virtual bool revealFile(const std::string& path) = 0;
    virtual void openFolder(const std::string& path) = 0;
    // Asks for a folder, starting in `start`; `done` gets the folder, or none
    // when cancelled.
    virtual void chooseFolder(const std::string& start, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void showNotification(const std::string& title, const std::string& text) = 0;
    virtual void setHDState(bool on, const std::string& toolTip) = 0;
    // Puts `text` on the clipboard, as plain text and as a URL.
    virtual void copyURL(const std::string& text) = 0;
    virtual void applyLinkMenus(const LinkMenuModel& model) = 0;
    // Null while no YouTube account is signed in.
    virtual YouTubeHolder* youTube() = 0;
};

}  // namespace hv
