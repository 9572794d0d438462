#pragma once
// HVYouTube: the studio's one YouTube sign-in and Data API client, shared by
// the YouTube destination and (later) the upload of recordings. It restores
// the kept sign-in at set-up, signs in through the browser, reads the
// channel's title (the name the main window shows), and signs out.
//
// Main thread, except the name, which the "ytqueue" replies write.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "destinations/youtube/YouTubeAccount.h"
#include "destinations/youtube/YouTubeService.h"

namespace hv::youtube {

class HVYouTube {
public:
    HVYouTube(UserDefaults& defaults, YouTubeAccount::OpenBrowser openBrowser,
              std::function<std::optional<std::string>()> keychainName, YouTubeAccount::Clock clock = {});

    YouTubeAccount& account() { return mAccount; }
    YouTubeService& service() { return mService; }

    // Restores the kept sign-in and reads the channel's name; `changed` runs
    // (on "ytqueue") once the name is known.
    void setupAuth(std::function<void()> changed);
    bool doneSetup() const { return mDoneSetup; }
    // The channel title, else the e-mail address while signed in; none signed out.
    std::optional<std::string> signedInUsername();
    bool isSignedIn() { return signedInUsername().has_value(); }
    void getChannelName(std::function<void()> changed);
    // Opens the browser; `done` runs on the main thread with the failure, if any.
    void signIn(std::function<void(std::optional<std::string> failure)> done);
    void softLogout();
    void logout();

private:
    YouTubeAccount mAccount;
    YouTubeService mService;
    bool mDoneSetup = false;
    std::mutex mNameLock;
    std::optional<std::string> mUserName;
};

}  // namespace hv::youtube
