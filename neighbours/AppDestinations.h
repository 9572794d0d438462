#pragma once
// What the main window controller calls of the platform destinations beyond
// the destination base: YouTube's extras and its account holder, and the relay
// services' information page.
#include <functional>
#include <string>

namespace hv {

class AppYoutubeDestination {
public:
    virtual ~AppYoutubeDestination() = default;
    // Forgets the session without revoking the tokens.
    virtual void softLogout() = 0;
    virtual void doLogin() = 0;
    virtual bool loggedIn() = 0;
    // Opens the YouTube live dashboard in the browser.
    virtual void streamNowPicked() = 0;
    // Loads the video categories of the user's region into "yt_cats" and
    // refreshes the category menu.
    virtual void getCategories() = 0;
    virtual void getChannelInfo() = 0;
};

// The YouTube account and service holder (HVYouTube).
class AppYouTubeAccount {
public:
    virtual ~AppYouTubeAccount() = default;
    // Asks for title, description, privacy and made-for-kids of a recording to
    // upload (signing in first if needed); the block gets 1 to go ahead.
    virtual void getMovieInfoForFile(const std::string& title, const std::string& description,
                                     std::function<void(int)> completion) = 0;
    virtual void logout() = 0;
    // Uploads the movie with a progress window; -999 means the account must sign in again.
    virtual void uploadWithURL(const std::string& path, std::function<void(int)> completion) = 0;
};

// The relay services (Restream, Switchboard): the web page of the service,
// opened by the main window's "More Info" button.
class AppRelayDestination {
public:
    virtual ~AppRelayDestination() = default;
    virtual std::string moreInfoURL() = 0;
};

}  // namespace hv
