#pragma once
// HLTwitchDestination: going live on a Twitch channel. It signs the user in
// (the authorize page in the web sheet, the code exchanged for tokens through
// the maker's exchange service), keeps the tokens in the keychain, and at Go
// Vida asks Helix for the channel's stream key, sets the channel's title to
// the description and hands the chosen ingest server's address to the main
// window controller. While live it polls the viewer count and runs the chat
// (IRC over a WebSocket): messages become comment records with their emote
// pictures, and the user's posts go to the channel.
//
// State: login name, display name, channel id, tokens (account preferences
// "twitch_user_name", "twitch_user_id"; keychain items "twitchlogin" and
// "twitchrefresh" of service "HalvoVida").
//
// Main thread: every call, every request's completion and the chat socket,
// except checkCommentsInterval (the comment-polling thread), which moves its
// work to the main queue.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QUrl>

#include "destinations/comments/CommentStore.h"
#include "destinations/common/JsonRequest.h"
#include "destinations/common/PlatformHooks.h"
#include "destinations/signin/SheetSignInDestination.h"
#include "destinations/twitch/TwitchChatLines.h"
#include "destinations/twitch/TwitchConstants.h"
#include "destinations/twitch/TwitchHelix.h"
#include "platform/net/WebSocketClient.h"

class QNetworkRequest;

namespace hv {

// The studio's side: the hooks every platform shares, the views button and
// the comments window's entry field limit.
struct TwitchHooks : PlatformHooks {
    std::function<void(const Value& count)> setViewsButtonValue;
    std::function<void(int)> setFieldMaxLength;
};

class HLTwitchDestination : public SheetSignInDestination {
public:
    HLTwitchDestination(DestinationViewController* viewController, TwitchHooks hooks,
                        UserDefaults& defaults = UserDefaults::standard());
    ~HLTwitchDestination() override;

    void setHooks(TwitchHooks hooks) { mHooks = std::move(hooks); }

    // ---- Account and sign-in (the rest in SheetSignInDestination) ----
    void setup() override;
    void setupLogin();
    void destinationSelected() override;
    void deauthorize(bool full) override;
    // A new access token from the refresh token; `then` runs once it is stored.
    void refreshToken(std::function<void()> then);
    bool isSignInRedirect(const QUrl& url) const override;
    // Checks the access token with Twitch (at sign-in, when a stored account
    // is restored, then every hour while signed in); a refused one is
    // refreshed once, and a refused refresh signs the user out. `then` runs
    // once the token is known good, or could not be checked.
    void validateToken(std::function<void()> then = nullptr);
    // How long until the next check (tests shorten it).
    void setValidationInterval(double seconds) { mValidationInterval = seconds; }

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream(bool seamless) override;
    void checkCommentsInterval() override;
    void checkViews() override;
    std::string lastTitle() override { return mDesc; }
    std::string lastDescription() override { return mDesc; }
    std::string channelID() const { return mChannelID; }
    std::string channelName() const { return mChannelName; }

    // ---- Copy link ----
    void setupCopyLink();
    bool hasStreamPage() override { return !mStreamPageURL.empty(); }
    void copyPostURLPicked() override;
    void viewOnWebPicked() override;

    // ---- Chat (HLTwitchDestinationChat.cpp) ----
    void startSSE() override;
    void stopSSE() override;
    bool readyToMakeComments() override { return mChatWelcomed; }
    void postComment(const std::string& text) override;
    void clearComments() override;
    int commentCount() override { return int(mComments.count()); }
    CommentStore& comments() { return mComments; }
    // The profile picture of a Twitch user (null while signed out or on failure).
    void avatarForUser(const std::string& login, std::function<void(const QImage&)> done);
    // How long a chat reconnection waits (tests shorten it; 1 = as given).
    void setReconnectionScale(double scale) { mReconnectionScale = scale; }

    // ---- Names and capabilities ----
    std::string destinationName() override { return "Twitch"; }
    std::string streamName() override { return destinationName(); }
    QImage startButtonIcon() override;
    int descriptionMaxLength() override { return 140; }
    bool hasDescription() override { return true; }
    bool hasComments() override { return true; }
    bool hasViewCount() override { return true; }
    bool canMakeComments() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool hasDelete() override { return false; }
    bool hasRoundAvatars() override { return false; }

protected:
    PlatformHooks& platformHooks() override { return mHooks; }
    std::optional<QUrl> authorizePage(const std::string& state) const override;
    void signedIn() override;

private:
    using Answer = JsonAnswer;
    using Done = std::function<void(const Answer&)>;
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body, Done done);
    void helix(const QByteArray& verb, const std::string& pathAndQuery, const QByteArray& body, Done done);

    void getLoginName();
    void scheduleValidation();
    void getProfilePhoto(const std::string& url);
    void chooseIngestThenChannel(bool seamless, const Value& reply);
    void readChannel(bool seamless, const twitch::Ingest& ingest);
    void readStreamKey(bool seamless, const twitch::Ingest& ingest);
    void setTitleThenStart(bool seamless, const twitch::Ingest& ingest, const std::string& key);
    void noStreamKey(bool seamless, const std::string& message);
    void startFailed(const std::string& details);

    // Chat
    void chatOpened();
    void chatText(const QString& frame);
    void chatLine(const QString& line);
    void chatEnded(const std::string& why);
    void send(const QString& line);
    void chatMessage(const twitch::ChatMessage& message);
    void flushReadyComments();
    Value ownRecord(const std::string& text);

    TwitchHooks mHooks;
    std::string mDesc;
    std::string mChannelID, mChannelName;
    std::string mStreamPageURL;
    int mValidation = 0;  // a check or a scheduled one of an earlier number does nothing
    double mValidationInterval = twitch::kValidationIntervalSeconds;

    // Chat
    CommentStore mComments;
    std::unique_ptr<net::WebSocketClient> mChat;
    bool mChatWanted = false;    // a broadcast wants the chat (until stopSSE)
    bool mChatWelcomed = false;  // the server welcomed the login
    bool mReconnectPending = false;
    int mChatGeneration = 0;  // a pending reconnection of an earlier generation does nothing
    double mReconnectionScale = 1;
    twitch::ChatReconnection mSpacing;
    // Messages in arrival order, each until its emote pictures arrived or failed.
    struct Pending {
        Value record;
        int picturesLeft = 0;
        bool ready = false;  // its text is whole
    };
    std::deque<std::shared_ptr<Pending>> mPending;
};

}  // namespace hv
