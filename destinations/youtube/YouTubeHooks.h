#pragma once
// What the YouTube destination asks of the studio beyond the main window
// controller's destination interface. The application fills these from its
// controller; tests record them. An empty hook does nothing (answers NO).
// Every hook may be called from any thread.
#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv::youtube {

struct YouTubeHooks {
    std::function<void(const std::string& text, const std::string& button)> displayInlineWelcomeMessage;
    std::function<void(const std::string& title, const std::string& details, const std::string& button,
                       const std::string& link)>
        linkErrorHappened;
    std::function<void(const Value& dict, bool resuming, bool seamless)> startStreamWithDict;
    std::function<bool()> running, starting, stopping;
    // YES while an End is to be held back (the broadcast moves to testing).
    std::function<void(bool waiting)> setWaitingForYouTube;
    // The studio's offer to resume a broadcast in progress.
    std::function<void(bool check, bool starting)> askAboutResuming;
    std::function<void()> updateCopyLinkMenus;
    // Closes the main window's message panel (the end message).
    std::function<void()> messageOkClicked;
    // The category list ("yt_cats") changed or was read: the menu follows it.
    std::function<void()> updateCategoryMenu;
    // The engine's render height (latency "ultraLow" needs at most 1080 lines).
    std::function<int()> renderHeight;
    // A question on the main window with `button` and Cancel; `chosen` runs
    // when `button` is clicked.
    std::function<void(const std::string& title, const std::string& text, const std::string& button,
                       std::function<void()> chosen)>
        askOnMainWindow;
    // A desktop notification.
    std::function<void(const std::string& title, const std::string& text)> showNotification;
    // A reaction emoji floating up from the comments window.
    std::function<void(const std::string& emoji)> makeReactionAnimation;
    // The views button's number (null: none).
    std::function<void(const Value& count)> setViewsButtonValue;
    // Opens an https address in the user's browser.
    std::function<void(const std::string& url)> openURL;
    // Puts text on the clipboard, also as a link when `asURL`.
    std::function<void(const std::string& text, bool asURL)> copyToClipboard;
};

}  // namespace hv::youtube
