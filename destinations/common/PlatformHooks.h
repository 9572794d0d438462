#pragma once
// What a platform destination asks of the studio beyond the destination
// interface, for the hooks every signed-in platform shares: the welcome
// banner, link errors, the stream start, the running state, the sign-in
// sheet, the browser, the clipboard and the copy-link menus. A platform's own
// hook structure adds its few others. An empty hook does nothing (answers NO).
#include <functional>
#include <string>

#include <QUrl>

#include "platform/foundation/Value.h"

namespace hv {

struct PlatformHooks {
    std::function<void(const std::string& text, const std::string& button)> displayInlineWelcomeMessage;
    std::function<void(const std::string& title, const std::string& details, const std::string& button,
                       const std::string& link)>
        linkErrorHappened;
    std::function<void(const Value& dict, bool resuming, bool seamless)> startStreamWithDict;
    std::function<bool()> running;
    std::function<void(const QUrl& page)> showLoginSheet;
    std::function<bool()> loginSheetShowing;
    std::function<void()> closeLoginSheet;
    // The sign-in sheet's cookies of the platform's hosts go at sign-out.
    std::function<void()> deleteSignInCookies;
    std::function<void(const std::string& url)> openURL;
    std::function<void(const std::string& text)> copyToClipboard;
    std::function<void()> updateCopyLinkMenus;
};

}  // namespace hv
