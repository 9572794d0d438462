#pragma once
// HLRestreamDestination: going live through Restream, which relays one RTMP
// stream to the channels the user connected to the Restream account. It signs
// the user in (Restream's login page in the web sheet, the code exchanged for
// tokens through the maker's exchange service), keeps the tokens in the
// keychain, and at Go Vida asks the API for the server list, the user's ingest
// and stream key and hands "rtmpUrl/streamKey" to the main window controller.
// While live two sockets run (HLRestreamDestinationSockets.cpp): the updates
// socket's viewer counts add up over the channels on the views button, and
// the chat socket's events become comment records, each commenter's avatar
// badged with the logo of the channel's platform.
//
// State: the account's e-mail address (account preferences
// "restream_user_name", "restream_user_id"); the tokens (keychain items
// "restreamlogin" and "restreamrefresh" of service "HalvoVida").
//
// Main thread: every call, every request's completion and both sockets,
// except checkCommentsInterval (the comment-polling thread), which moves its
// work to the main queue.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include "destinations/comments/CommentStore.h"
#include "destinations/common/JsonRequest.h"
#include "destinations/common/PlatformHooks.h"
#include "destinations/exchange/HVExchangeService.h"
#include "destinations/restream/RestreamRules.h"
#include "engine/destination/HVDestination.h"
#include "platform/net/WebSocketClient.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace hv {

// The studio's side: the hooks every platform shares, the views button, the
// comments window's entry field limit, and Restream's own.
struct RestreamHooks : PlatformHooks {
    std::function<void(const Value& count)> setViewsButtonValue;
    std::function<void(int)> setFieldMaxLength;
    // A desktop notification (a paid chat message).
    std::function<void(const std::string& title, const std::string& text)> showNotification;
    // An emoji floating over the comments window.
    std::function<void(const std::string& emoji, image::Color colour)> makeReactionAnimation;
    // The Twitch destination's picture of a Twitch user (null when it has none).
    std::function<void(const std::string& login, std::function<void(const QImage&)> done)> twitchAvatar;
};

class HLRestreamDestination : public HVDestination {
public:
    static constexpr const char* kStartTitle = "Unable To Start Streaming";
    static constexpr const char* kTryAgain = "Please try again and contact support if the problem continues.";
    static constexpr const char* kTryLoggingIn = "Try logging in again and contact support if the problem continues.";

    HLRestreamDestination(DestinationViewController* viewController, RestreamHooks hooks,
                          UserDefaults& defaults = UserDefaults::standard());
    ~HLRestreamDestination() override;

    void setHooks(RestreamHooks hooks) { mHooks = std::move(hooks); }

    // ---- Account and sign-in ----
    void setup() override;
    void setupLogin();
    void saveLoginInfo();
    void destinationSelected() override;
    void doLogin() override;
    // The redirect the sheet caught (the whole address).
    void handleAuthToken(const std::string& address);
    void dismissLoginView(int code) override;
    void hideWebViewWithError(int code) override;
    bool loggedIn() override { return mAccessToken && mUserName && mUserID; }
    bool loginProcessCompleted() override { return loggedIn(); }
    bool showStreamNowButton() override { return loggedIn(); }
    std::string loginName() override { return mUserName.value_or(""); }
    bool readyToShowLoginButton() override { return mDoneSetup; }
    bool readyToShowGoVidaButton() override { return mAccessToken.has_value(); }
    bool respondsToDeauthorize() const override { return true; }
    void deauthorize(bool full) override;
    // Whether `url` is the sign-in's redirect (for the sheet's request watcher).
    bool isSignInRedirect(const QUrl& url) const;
    // A new token pair from the refresh token (a reply without a refresh
    // token keeps the old one); `then` once it is stored, or with why not.
    enum class Refresh { Refreshed, Refused, Unreachable };
    void refreshTokens(std::function<void(Refresh)> then);

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream(bool seamless);
    void checkCommentsInterval() override;
    float checkCommentsIntervalSeconds() override { return 2.0f; }

    // ---- Copy link and pages ----
    void setupCopyLink();
    bool hasStreamPage() override { return !mStreamPageURLs.is_null(); }
    Value pageURLs() override { return mStreamPageURLs; }
    Value embedURLs() override { return mEmbedURLs; }
    void viewOnWebPicked() override;
    bool copyURLMakesSense() override { return true; }

    // ---- Sockets and comments (HLRestreamDestinationSockets.cpp) ----
    void startSSE() override;
    void stopSSE() override;
    bool hasViewCount() override { return mHasViewers; }
    bool commentsError() override { return mCommentsError; }
    int commentCount() override { return int(mComments.count()); }
    void clearComments() override;
    CommentStore& comments() { return mComments; }
    // One socket message (an updates or chat text), as the sockets hand it on.
    void handleSocketText(const QString& text);
    // Shortens the sockets' 5 s waits and the release steps (tests; 1 = as given).
    void setTimeScale(double scale) { mTimeScale = scale; }

    // ---- Names and capabilities ----
    std::string destinationName() override;
    std::string streamName() override { return destinationName(); }
    QImage startButtonIcon() override;
    bool hasLogin() override { return true; }
    bool hasComments() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool hasDelete() override { return false; }
    bool hasRoundAvatars() override { return false; }
    bool canMakeComments() override { return false; }
    bool readyToMakeComments() override { return false; }
    std::optional<std::string> savedBroadcastID() override { return std::string(); }
    Value theresAVidaInProgress() override { return ""; }

private:
    using Answer = JsonAnswer;
    using Done = std::function<void(const Answer&)>;
    void get(const std::string& path, bool withToken, bool jsonContent, Done done);
    void remember(const std::optional<std::string>& secret);

    void exchanged(const HVExchangeService::Reply& reply);
    void getLoginName();
    void getPlatformImageURLs();
    void readIngest(bool seamless, std::map<std::string, std::string> servers);
    void readStreamKey(bool seamless, const std::map<std::string, std::string>& servers, const std::string& ingest);
    void startFailed(const std::string& details);
    void triedAndFailed();

    // Sockets
    void startWSS();
    void stopWSS();
    void socketFailed(const net::WebSocketFailure& failure);
    void socketClosed(const net::WebSocketClose& close);
    void handleChatMessage(const Value& payload);
    void eventWithPictures(const restream::ChatEvent& event);
    void flushReadyComments();
    void avatarStep(const restream::ChatEvent& event);
    void platformImage(const std::string& url, std::function<void(const QImage*, bool loading)> done);
    void updateComments();
    void releaseComment(const std::string& id);

    RestreamHooks mHooks;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);

    std::optional<std::string> mUserID, mUserName, mAccessToken, mRefreshToken;
    bool mTriedRefresh = false;
    std::string mLastRedirect;
    std::map<std::string, std::string> mPlatformImageURLs;
    Value mStreamPageURLs, mEmbedURLs;  // null until the first start's channels are read

    // Sockets and comments
    std::unique_ptr<net::WebSocketClient> mUpdates, mChat;
    bool mSSEStarted = false;  // startSSE armed the opening (until stopSSE)
    int mSocketGeneration = 0;  // waits of an earlier generation do nothing
    double mTimeScale = 1;
    restream::ViewerCounts mViewers;
    bool mHasViewers = false;
    bool mCommentsError = false;
    CommentStore mComments;
    struct Pending {
        Value record;
        bool ready = false;  // its pictures arrived or failed
    };
    std::deque<std::shared_ptr<Pending>> mPending;
    std::map<std::string, Value> mHeld;        // records not yet released, by id
    std::vector<std::string> mNewComments;     // arrived since the last release
    std::set<std::string> mKnownEvents;        // every event identifier of the broadcast
    bool mCommentsNeedUpdating = false;
    // Logos by address: a picture, or none while loading and after a failure.
    std::map<std::string, std::optional<QImage>> mPlatformImages;
};

}  // namespace hv
