#pragma once
// What the Facebook destination asks of the studio beyond the main window
// controller's destination interface: the welcome banner, link errors, the
// stream start and its state, the resume question, the copy-link menus, the
// permission re-request, the browser, the clipboard, and the web sheet the
// sign-in dialog opens in. The application fills these from its controller
// and main window; tests record them. An empty hook does nothing (answers NO).
//
// Every hook may be called from any thread; the application's hooks move
// their work to the main queue themselves where they need it.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QUrl>

#include "platform/foundation/Value.h"

namespace hv::facebook {

struct FacebookHooks {
    std::function<void(const std::string& text, const std::string& button)> displayInlineWelcomeMessage;
    std::function<void(const std::string& title, const std::string& details, const std::string& button,
                       const std::string& link)>
        linkErrorHappened;
    std::function<void(const Value& dict, bool resuming, bool seamless)> startStreamWithDict;
    std::function<bool()> running, starting, earlyStart;
    std::function<void(bool checkLives, bool starting)> askAboutResuming;
    // The ambient-mode question on the main window; the answer is 1 "Go Vida",
    // 0 "Turn Off and Go Vida", -1 "Cancel".
    std::function<void(std::function<void(int answer)> answered)> askAmbientMode;
    // The sign-in sheet's cookies of Facebook's web hosts go at sign-out
    // (partial: only those that do not last; see deleteCookieAtSignOut).
    std::function<void(bool partial)> deleteSignInCookies;
    std::function<void()> updateCopyLinkMenus;
    std::function<void()> rerequest, rerequestForSSE;
    std::function<void(bool)> setFinishingBeforeQuitting;
    std::function<void(const std::string& url)> openURL;
    std::function<void(const std::string& text)> copyToClipboard;
    // The sign-in sheet: load the dialog in it and show it / close it / is it up.
    std::function<void(const QUrl& dialog)> showLoginSheet;
    std::function<void()> closeLoginSheet;
    std::function<bool()> loginSheetShowing;
    // The Alt key (the original's Option) is held: the sign-in goes to the browser.
    std::function<bool()> altKeyHeld;
    // The destination row's spinner while the Pages load.
    std::function<void()> showDestinationSpinner, hideDestinationSpinner;
    // A read failed without a connection; with `retry` the controller calls
    // tryStartingAgain once Facebook's host answers again.
    std::function<void(bool retry)> internetErrorHappened;
    // A read failed otherwise: the login button comes back.
    std::function<void()> showLoginButtonAfterFailure;
    // The preferences window's Facebook pane: its Page menu (id, name; the
    // selection), the Page it shows, its cross-posting list and its refresh.
    std::function<void(const std::vector<std::pair<std::string, std::string>>& pages,
                       const std::optional<std::string>& selected)>
        setPrefsPageMenu;
    std::function<std::string()> prefsPageID;
    std::function<void(const std::string& page, const Value& entries)> setPrefsCrossPostingPages;
    std::function<void()> updateFBPrefs;
    // The studio's short version ("1.2.0"), named by the maker's check-in.
    std::function<std::string()> appVersion;
    // The preferences' sponsor field forgets a Page's sponsor (Facebook refused it).
    std::function<void(const std::string& page)> clearPrefsSponsor;
    // The add-by-id sheet on the main window (true: an event).
    std::function<void(bool event)> showAddByIDSheet;
    // The place picker above the main window's location button, opened on a
    // place (none: the current location); it tags the post with setLocation.
    std::function<void(const std::optional<std::string>& placeID)> showMap;
    // The sponsor sheet on the preferences window for a Page (id, name).
    std::function<void(const std::string& pageID, const std::string& pageName)> showSponsorWindow;
};

}  // namespace hv::facebook
