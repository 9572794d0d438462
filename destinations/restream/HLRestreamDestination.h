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
#include "destinations/restream/RestreamRules.h"
#include "destinations/signin/SheetSignInDestination.h"
#include "neighbours/AppDestinations.h"
#include "platform/net/WebSocketClient.h"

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

class HLRestreamDestination : public SheetSignInDestination, public AppRelayDestination {
public:
    HLRestreamDestination(DestinationViewController* viewController, RestreamHooks hooks,
                          UserDefaults& defaults = UserDefaults::standard());
    ~HLRestreamDestination() override;

    void setHooks(RestreamHooks hooks) { mHooks = std::move(hooks); }

    // ---- Account and sign-in (the rest in SheetSignInDestination) ----
    void setup() override;
    void setupLogin();
    void destinationSelected() override;
    bool showStreamNowButton() override { return loggedIn(); }
    // The Restream web site's home page ("" while its host is not set).
    std::string moreInfoURL() override;
    bool isSignInRedirect(const QUrl& url) const override;

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool startNewStream(bool seamless) override;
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
    bool hasComments() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool hasDelete() override { return false; }
    bool hasRoundAvatars() override { return false; }
    bool canMakeComments() override { return false; }
    bool readyToMakeComments() override { return false; }
    std::optional<std::string> savedBroadcastID() override { return std::string(); }
    Value theresAVidaInProgress() override { return ""; }

protected:
    PlatformHooks& platformHooks() override { return mHooks; }
    std::optional<QUrl> authorizePage(const std::string& state) const override;
    std::optional<std::string> redirectCode(const std::string& address, const std::string& state) const override;
    void signedIn() override;

private:
    using Answer = JsonAnswer;
    using Done = std::function<void(const Answer&)>;
    void get(const std::string& path, bool withToken, bool jsonContent, Done done);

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
