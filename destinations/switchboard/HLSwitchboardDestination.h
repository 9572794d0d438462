#pragma once
// HLSwitchboardDestination: streams to a Switchboard Cloud workflow, which
// relays the one stream to the platforms the user set up there. It signs the
// user in (the accounts site's authorize page in the web sheet, the code
// exchanged for tokens through the maker's exchange service), names the
// account, lists its source streams in the main window's post-as pop-up, and
// at Go Vida asks for the picked stream's ingest address and key. No chat, no
// viewer count, nothing to do at End.
//
// The service documents no public API, so its hosts are settings with no
// default and the destination answers not available, sending nothing, until
// the user sets them.
//
// State: customer name and id, the last picked stream (account preferences
// "switchboard_user_name", "switchboard_user_id", "last_sw"); access and
// refresh tokens (keychain items "switchboardlogin", "switchboardrefresh" of
// service "HalvoVida").
//
// Main thread: every call and every request's completion.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "destinations/common/JsonRequest.h"
#include "destinations/common/PlatformHooks.h"
#include "destinations/signin/SheetSignInDestination.h"
#include "neighbours/AppDestinations.h"
#include "destinations/switchboard/SwitchboardRules.h"
#include "engine/destination/HVPopupButton.h"

namespace hv {

// The studio's side: the hooks every platform shares.
struct SwitchboardHooks : PlatformHooks {};

class HLSwitchboardDestination : public SheetSignInDestination, public AppRelayDestination {
public:
    HLSwitchboardDestination(DestinationViewController* viewController, HVPopupButton* postAsPopUp,
                             SwitchboardHooks hooks, UserDefaults& defaults = UserDefaults::standard());
    ~HLSwitchboardDestination() override;

    void setHooks(SwitchboardHooks hooks) { mHooks = std::move(hooks); }
    bool available() override;

    // ---- Account and sign-in (the rest in SheetSignInDestination) ----
    void setup() override;
    void destinationSelected() override;
    void setupLogin();
    bool isSignInRedirect(const QUrl& url) const override;
    bool loginProcessCompleted() override { return loggedIn() && mGotStreams; }
    bool readyToShowGoVidaButton() override { return !mBuildingMenus && mAccessToken.has_value(); }
    bool buildingMenus() const { return mBuildingMenus; }
    void deauthorize(bool full) override;
    // New tokens from the refresh token; `then` learns whether both are held.
    void refreshToken(std::function<void(bool)> then);

    // ---- The stream list in the post-as pop-up ----
    void setupStreamList();
    void getStreams();
    void updateStreamsPopup();
    void streamPicked(HVMenuItem& item);

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream(bool seamless) override;

    // ---- Copy link ----
    void setupCopyLink();
    bool hasStreamPage() override { return !mStreamPageURL.empty(); }
    std::string streamPageURL() const { return mStreamPageURL; }
    void copyPostURLPicked() override;
    void viewOnWebPicked() override;

    // ---- Names and capabilities ----
    std::string destinationName() override { return "Switchboard"; }
    // The Switchboard web site, marked as coming from the studio ("" while its host is not set).
    std::string moreInfoURL() override;
    std::string streamName() override { return "Switchboard Cloud"; }
    std::string streamNameForEndMessage() override { return "Switchboard Vida"; }
    bool postAs() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool hasDelete() override { return false; }

protected:
    PlatformHooks& platformHooks() override { return mHooks; }
    std::optional<QUrl> authorizePage(const std::string& state) const override;
    std::optional<std::string> redirectCode(const std::string& address, const std::string& state) const override;
    void signedIn() override { getLoginName(); }

private:
    using Done = std::function<void(const JsonAnswer&)>;
    void cloud(const std::string& path, bool json, Done done);
    void startStreamList();
    void getLoginName();
    void streamsArrived(const JsonAnswer& answer);
    void streamKeyArrived(bool seamless, const JsonAnswer& answer);
    std::string selectedStreamID() const;

    SwitchboardHooks mHooks;
    HVPopupButton* mPostAsPopUp;
    std::string mDesc;
    std::string mStreamPageURL;

    std::mutex mStreamsLock;
    std::vector<switchboard::StreamItem> mStreams;  // sorted as the pop-up shows them
    bool mGotStreams = false;
    bool mBuildingMenus = false;
};

}  // namespace hv
