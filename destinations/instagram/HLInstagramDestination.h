#pragma once
// HLInstagramDestination: goes live on Instagram through a start service of
// the user's choosing, which gets the user name and password encrypted with
// its public key and answers a broadcast id and the RTMP address to stream
// to; 3 s after the stream ends it is asked, the same way, to end that
// broadcast. The service's host and key are settings with no default: until
// both are set (and the key reads as an RSA public key) the destination
// answers not available and sends nothing.
//
// The password goes to that one service only: over https with the
// certificate checked, through no redirect, never to the maker's token
// service, into no log. The credentials are kept with the host they were
// typed for; once the host setting changes they no longer count, and Go Vida
// opens the sheet again instead of sending them. Nothing is sent when they
// cannot be encrypted.
//
// Main thread: every call and completion, except updateVideo (any thread),
// which moves its work to the main queue.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "destinations/common/PlatformHooks.h"
#include "destinations/exchange/HVExchangeService.h"
#include "destinations/instagram/HVUserPassWindowController.h"
#include "engine/destination/HVDestination.h"

class QNetworkAccessManager;

namespace hv {

// The studio's side: the hooks every platform shares.
struct InstagramHooks : PlatformHooks {};

class HLInstagramDestination : public HVDestination {
public:
    static constexpr const char* kStartTitle = "Unable To Start Streaming";
    static constexpr const char* kCheckLogin = "Check the login information.";
    static constexpr double kEndDelaySeconds = 3.0;

    explicit HLInstagramDestination(DestinationViewController* viewController, InstagramHooks hooks = {},
                                    UserDefaults& defaults = UserDefaults::standard());
    ~HLInstagramDestination() override;
    void setHooks(InstagramHooks hooks) { mHooks = std::move(hooks); }

    bool available() override;

    // ---- Credentials ----
    void doLogin() override;
    void destinationSelected() override;
    void setupLogin();
    bool loggedIn() override;
    bool loginProcessCompleted() override { return loggedIn(); }
    std::string loginName() override { return mUserID; }
    using HVDestination::deauthorize;
    void deauthorize() override;
    HVUserPassWindowController& userPassWindow() { return mUserPassWindow; }

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream(bool seamless);
    void updateVideo(bool end) override;
    std::optional<std::string> inProgressID() const;
    // Scales the 3 s before the end request (tests; 1 = as given).
    void setDelayScale(double scale) { mDelayScale = scale; }

    // ---- Copy link (a page the user sets; none by default) ----
    void setupCopyLink();
    bool hasStreamPage() override { return !mStreamPageURL.empty(); }
    void copyPostURLPicked() override;
    void viewOnWebPicked() override;

    // ---- Names and capabilities ----
    std::string destinationName() override { return "Instagram"; }
    std::string streamName() override { return destinationName(); }
    bool hasLogin() override { return true; }
    bool readyToShowGoVidaButton() override { return true; }
    bool readyToShowLoginButton() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool hasDelete() override { return false; }

private:
    void started(bool seamless, const HVExchangeService::Reply& reply);
    void endAfterDelay(const std::string& broadcastID);
    std::optional<std::string> encrypted(const std::string& plaintext) const;

    InstagramHooks mHooks;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
    instagram::InstagramCredentials mCredentials;
    HVUserPassWindowController mUserPassWindow;

    std::string mUserID, mPass;
    std::string mDesc;
    std::string mStreamPageURL;
    mutable std::mutex mLock;
    std::optional<std::string> mInProgressID;
    double mDelayScale = 1;
};

}  // namespace hv
