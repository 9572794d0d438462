#pragma once
// What a destination that signs in through the shared sign-in sheet asks of
// the studio beyond the destination interface; a destination's own hooks add
// to these. An empty hook does nothing (answers NO).
#include <functional>
#include <string>

#include <QUrl>

#include "platform/foundation/Value.h"

namespace hv {

struct SignInHooks {
    std::function<void(const std::string& text, const std::string& button)> displayInlineWelcomeMessage;
    std::function<void(const std::string& title, const std::string& details, const std::string& button,
                       const std::string& link)>
        linkErrorHappened;
    std::function<void(const Value& dict, bool resuming, bool seamless)> startStreamWithDict;
    std::function<bool()> running;
    std::function<void(const Value& count)> setViewsButtonValue;
    std::function<void(const QUrl& page)> showLoginSheet;
    std::function<bool()> loginSheetShowing;
    std::function<void()> closeLoginSheet;
    // The sign-in sheet's cookies of the platform's hosts go at sign-out.
    std::function<void()> deleteSignInCookies;
    std::function<void(const std::string& url)> openURL;
    std::function<void(const std::string& text)> copyToClipboard;
    std::function<void()> updateCopyLinkMenus;
    // The comments window's entry field limit.
    std::function<void(int)> setFieldMaxLength;
};

}  // namespace hv
