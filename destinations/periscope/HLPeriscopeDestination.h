#pragma once
// HLPeriscopeDestination: the Periscope live destination. The service was shut
// down, so its hosts are settings with no default and the destination answers
// not available until the user points them at a service (a mirror or a test
// stand-in). Until then it sends nothing.
//
// It signs the user in (the "/oauth" page in the web sheet with a state of
// ours, the code exchanged through the maker's exchange service), keeps the
// account and token, and at Go Vida asks the API for a region, creates and
// publishes a broadcast titled with the description and hands its ingest
// address to the main window controller; the broadcast's id and address stay
// in the keychain so an interrupted broadcast can be resumed without a
// request. End stops the broadcast on the service.
//
// State: account preferences "periscope_user_name", "periscope_user_id";
// keychain items "periscopelogin", "last_periscope_streamid",
// "last_periscope_streamurl"; user defaults "current_periscope_broadcast"
// and its aspect.
//
// Main thread: every call and every request's completion, except updateVideo
// (any thread), which moves its work to the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QUrl>

#include "destinations/common/JsonRequest.h"
#include "destinations/common/PlatformHooks.h"
#include "destinations/exchange/HVExchangeService.h"
#include "engine/destination/HVDestination.h"

class QNetworkAccessManager;

namespace hv {

// The studio's side: the hooks every platform shares, and the sign-out.
struct PeriscopeHooks : PlatformHooks {
    // Signs the studio out of Periscope (the permission was withdrawn).
    std::function<void()> logout;
};

class HLPeriscopeDestination : public HVDestination {
public:
    static constexpr const char* kStartTitle = "Unable To Start Streaming";

    explicit HLPeriscopeDestination(DestinationViewController* viewController, PeriscopeHooks hooks = {},
                                    UserDefaults& defaults = UserDefaults::standard());
    ~HLPeriscopeDestination() override;
    void setHooks(PeriscopeHooks hooks) { mHooks = std::move(hooks); }

    bool available() override;

    // ---- Account and sign-in ----
    void setup() override;
    void destinationSelected() override;
    void setupLogin();
    void saveLoginInfo();
    void doLogin() override;
    bool isSignInRedirect(const QUrl& url) const;
    void handleAuthToken(const std::string& address);
    void dismissLoginView(int code) override;
    void hideWebViewWithError(int code) override;
    bool loggedIn() override { return mAccessToken && mUserName && mUserID; }
    bool loginProcessCompleted() override { return loggedIn(); }
    std::string loginName() override { return mUserName.value_or(""); }
    bool readyToShowLoginButton() override { return mDoneSetup; }
    bool readyToShowGoVidaButton() override { return mAccessToken.has_value(); }
    bool respondsToDeauthorize() const override { return true; }
    void deauthorize(bool full) override;

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream();
    void resumeStream(const std::string& broadcastID, bool resuming, bool seamless);
    void updateVideo(bool end) override;
    std::string lastDescription() override { return mDesc; }

    // ---- Saved broadcast ----
    std::optional<std::string> savedBroadcastID() override;
    void saveBroadcastID() override;
    void saveBroadcastID(const std::string& broadcastID) override;
    bool savedBroadcastIDAspectMatchedCurrentAspect() override;
    void clearSavedBroadcastInfo() override;

    // ---- Copy link ----
    void setupCopyLink(const std::optional<std::string>& broadcastID);
    bool hasStreamPage() override { return !mStreamPageURL.empty(); }
    std::string streamPageURL() const { return mStreamPageURL; }
    void copyPostURLPicked() override;
    void viewOnWebPicked() override;

    // ---- Names and capabilities ----
    std::string destinationName() override { return "Periscope"; }
    std::string streamName() override { return destinationName(); }
    bool hasLogin() override { return true; }
    bool hasDescription() override { return true; }
    bool hasResuming() override { return true; }
    bool isViewableOnDestination() override { return true; }
    float fadeOutDuration() override { return 0.0f; }

private:
    using Done = std::function<void(const JsonAnswer&)>;
    void api(const QByteArray& verb, const std::string& path, const Value& body, Done done);
    void exchanged(const HVExchangeService::Reply& reply);
    void getProfilePhoto();
    void regionArrived(const JsonAnswer& answer);
    void createArrived(const JsonAnswer& answer);
    void startFailed(const std::string& details);
    void clearSavedDetails();
    void remember(const std::optional<std::string>& secret);

    PeriscopeHooks mHooks;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);

    std::optional<std::string> mUserID, mUserName, mAccessToken;
    std::string mState;
    std::string mLastRedirect;
    std::string mDesc;
    std::string mStreamPageURL;
};

}  // namespace hv
