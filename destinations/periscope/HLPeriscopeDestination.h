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
// request; when the studio starts with such a broadcast still running on the
// service, it offers once per run to resume it. End stops the broadcast on
// the service; Delete removes it.
//
// While live, the chat socket (HLPeriscopeDestinationChat.cpp) brings chat
// messages as comment records painted in their colours, hearts into the
// reaction summary, the viewer count onto the views button and notes of
// viewers joining or sending Super Hearts onto the stage; the user's own
// messages go out on it.
//
// State: account preferences "periscope_user_name", "periscope_user_id";
// keychain items "periscopelogin", "last_periscope_streamid",
// "last_periscope_streamurl"; user defaults "current_periscope_broadcast"
// and its aspect.
//
// Main thread: every call, every request's completion and the chat socket,
// except updateVideo (any thread), which moves its work to the main queue.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "destinations/comments/CommentStore.h"
#include "destinations/common/JsonRequest.h"
#include "destinations/common/PlatformHooks.h"
#include "destinations/exchange/HVExchangeService.h"
#include "engine/destination/HVDestination.h"
#include "platform/image/Geometry.h"
#include "platform/net/WebSocketClient.h"

class QNetworkAccessManager;

namespace hv {

// The studio's side: the hooks every platform shares, and Periscope's own.
struct PeriscopeHooks : PlatformHooks {
    // Signs the studio out of Periscope (the permission was withdrawn).
    std::function<void()> logout;
    // A go-live start or a stop is under way (no live check meanwhile).
    std::function<bool()> startingOrStopping;
    // The offer to resume the broadcast found running.
    std::function<void(bool check, bool starting)> askAboutResuming;
    // Dismisses the message shown at the end of a broadcast (after Delete).
    std::function<void()> messageOkClicked;
    // The views button's number (null: keep it).
    std::function<void(const Value& count)> setViewsButtonValue;
    // An emoji floating over the comments window, and its entry field's limit.
    std::function<void(const std::string& emoji, image::Color colour)> makeReactionAnimation;
    std::function<void(int)> setFieldMaxLength;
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

    // ---- Saved broadcast and the live check ----
    std::optional<std::string> savedBroadcastID() override;
    void saveBroadcastID() override;
    void saveBroadcastID(const std::string& broadcastID) override;
    bool savedBroadcastIDAspectMatchedCurrentAspect() override;
    void clearSavedBroadcastInfo() override;
    // Asks the service whether the saved broadcast still runs; when it does,
    // it is the broadcast in progress and, the first time in this run, the
    // studio offers to resume it.
    void checkLives() override;
    void _checkLives();
    Value theresAVidaInProgress() override;

    // ---- Delete ----
    void deleteLastVida() override;
    void deletePostWithID(const std::string& broadcastID);

    // ---- Copy link ----
    void setupCopyLink(const std::optional<std::string>& broadcastID);
    bool hasStreamPage() override { return !mStreamPageURL.empty(); }
    std::string streamPageURL() const { return mStreamPageURL; }
    void copyPostURLPicked() override;
    void viewOnWebPicked() override;

    // ---- Chat (HLPeriscopeDestinationChat.cpp) ----
    // Opens the socket 3 s later (once until stopSSE); _startSSE opens it now.
    void startSSE() override;
    void _startSSE();
    void stopSSE() override;
    void postComment(const std::string& text) override;
    void clearComments() override;
    // One text the socket brought.
    void handleSocketText(const QString& text);
    // The heart summary, also handed to the main window ("" for none).
    std::string reactionSummaryString();
    int commentCount() override { return int(mComments.count()); }
    CommentStore& comments() { return mComments; }
    bool readyToMakeComments() override { return mSocket && mSocket->isOpen(); }
    bool canMakeComments() override { return true; }
    bool hasComments() override { return true; }
    bool hasReactions() override { return true; }
    bool hasViewCount() override { return true; }
    // Shortens the socket's 3 s wait (tests; 1 = as given).
    void setTimeScale(double scale) { mTimeScale = scale; }

    // The colour of a colour text ("#FF0000", "ff0000"): black when none can be read.
    static image::Color colorWithHexColorString(const std::optional<std::string>& text);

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
    void liveChecked(const std::string& broadcastID, const std::string& streamURL, const JsonAnswer& answer);
    // Chat
    void socketEnded();
    void chatMessage(const Value& message);
    void heartDisplay(const std::vector<const char*>& emoji, image::Color colour);

    PeriscopeHooks mHooks;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);

    std::optional<std::string> mUserID, mUserName, mAccessToken;
    std::string mState;
    std::string mLastRedirect;
    std::string mDesc;
    std::string mStreamPageURL;

    // The broadcast the live check found running, and its address.
    std::optional<std::string> mInProgressID, mInProgressStreamURL;
    bool mAskedAboutResuming = false;  // the resume was offered in this run
    bool mCheckingLives = false;       // a live check's request is under way

    // Chat
    std::unique_ptr<net::WebSocketClient> mSocket;
    bool mSSEArmed = false;     // startSSE armed the opening (until stopSSE)
    int mSocketGeneration = 0;  // waits of an earlier generation do nothing
    double mTimeScale = 1;
    std::atomic<long long> mHearts{0};  // since the socket last opened
    CommentStore mComments;
};

}  // namespace hv
