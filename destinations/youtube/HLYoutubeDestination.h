#pragma once
// HLYoutubeDestination: the YouTube live destination. It signs in through
// HVYouTube (the browser and the keyring), answers the main window's
// capability questions, keeps the privacy pop-up, and goes live: a new
// broadcast (insert, its own RTMP stream inserted and bound, the category set)
// whose ingest address goes to the main window controller, or a remembered
// broadcast resumed. Auto-start takes a new broadcast live once its stream is
// active; at the end a live broadcast is moved to "complete".
//
// The requests' replies run on HVYouTube's serial "ytqueue"; set-up, sign-in
// and the pop-ups on the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QByteArray>
#include <QLocale>

#include "destinations/comments/CommentStore.h"
#include "destinations/youtube/HVYouTube.h"
#include "destinations/youtube/YouTubeChat.h"
#include "destinations/youtube/YouTubeHooks.h"
#include "engine/destination/HVDestination.h"
#include "engine/destination/HVPopupButton.h"

namespace hv {

class HLYoutubeDestination : public HVDestination {
public:
    static constexpr const char* kLastPrivacy = "last_youtube_privacy";
    static constexpr const char* kCurrentBroadcast = "current_yt_broadcast";
    static constexpr const char* kCurrentBroadcastAspect = "current_yt_broadcast_aspect";
    static constexpr const char* kDefaultTitle = "Vida Stream";
    static constexpr size_t kTitleLength = 100;

    HLYoutubeDestination(DestinationViewController* viewController, HVPopupButton* privacy, HVPopupButton* schedule,
                         std::shared_ptr<youtube::HVYouTube> youTube, youtube::YouTubeHooks hooks,
                         UserDefaults& defaults = UserDefaults::standard());
    ~HLYoutubeDestination() override;

    // ---- Set-up and account ----
    void setup() override;
    void doLogin() override;
    void dismissLoginView(int code) override;
    bool loggedIn() override { return mYouTube.isSignedIn(); }
    bool loginProcessCompleted() override { return loggedIn(); }
    bool readyToShowGoVidaButton() override { return loggedIn(); }
    bool readyToShowLoginButton() override { return mYouTube.doneSetup(); }
    std::string loginName() override { return mYouTube.signedInUsername().value_or(""); }
    bool respondsToDeauthorize() const override { return true; }
    // Revoking (the Log Out button) removes the keyring item; otherwise the
    // session is forgotten and the item stays.
    void deauthorize(bool revoke) override;

    // ---- Names and capabilities ----
    std::string destinationName() override { return "YouTube"; }
    std::string streamName() override { return titleString(); }
    std::string lastTitle() override { return mTitle; }
    std::string lastDescription() override { return mDesc; }
    bool hasTitle() override { return true; }
    bool requiresTitle() override { return true; }
    bool hasDescription() override { return true; }
    // YouTube's own limit for a video's description, in bytes.
    int descriptionMaxLength() override { return 5000; }
    bool hasLogin() override { return true; }
    bool hasResuming() override { return true; }
    bool hasPrivacyMenu() override { return true; }
    bool shouldShowPrivacyMenu() override { return !scheduledPicked(); }
    bool hasViewCount() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool scheduledPicked() override { return !selectedScheduledBroadcast().is_null(); }
    bool useHQAudio() override { return true; }
    bool isTesting() override { return mTesting; }
    // The account's running and upcoming broadcasts (a day around now) into
    // scheduledLives; the first list of a run while current asks about resuming.
    void checkLives() override;
    // The records of a broadcasts list for scheduledLives, added to `lives` by id.
    static void addToScheduledLives(const Value& broadcasts, double now, Value& lives);
    // A broadcast streamed before its scheduled start.
    bool isPreviewing() override;
    float waitSecondsAtEnd() override { return 5.0f; }
    bool hasStreamPage() override;
    // The title cut at 100 characters (never inside one), "Vida Stream" when empty.
    std::string titleString() const;
    // The description as YouTube takes it (YouTubeText.h).
    std::string descriptionString() const;
    static std::string truncatedTitle(const std::string& title);

    // ---- Privacy ----
    void createPrivacyMenu();
    void privacyMenuChanged(int tag);
    void destinationSelected() override;

    // ---- Going live ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    // The insert of a new broadcast starting now (the body the platform gets).
    // The insert of a new broadcast, starting now or at mStartDate.
    Value newBroadcastBody(bool now, bool mfk) const;
    void createNewBroadcast(bool now, bool mfk, std::function<void(int)> completion);
    // Streams to an existing broadcast. A scheduled one started (not
    // resuming) first gets auto-start and a bound RTMP stream when it lacks them.
    void resumeStream(const std::string& broadcastID, bool resuming, bool seamless, bool checkAutoStart = false,
                      bool checkBinding = false);
    std::optional<std::string> savedBroadcastID() override;
    void saveBroadcastID(const std::string& broadcastID) override;
    void saveBroadcastID() override;
    void clearSavedBroadcastInfo() override;
    // "stream_url": the ingestion address, one "/", the stream name; none without both.
    static std::optional<Value> streamStartDict(const Value& liveStream);
    void updateVideo(bool end) override;
    // Moves the broadcast once its stream is active ("live" goes through
    // "testing" from "ready"); a move asked for while one runs is dropped.
    void transitionToVidaOnceActive(const std::string& broadcastID) override;
    void transitionToTestingOnceActive(const std::string& broadcastID) override;
    bool transitionRunning() const { return mTransitionRunning; }
    // The broadcast's addresses (watch page, embed page and code, chat) from
    // its id; none without one. The copy-link menus follow.
    void setupCopyLink(const Value& broadcast) override;
    std::optional<std::string> postID();
    std::optional<std::string> embedURL();
    std::optional<std::string> embedHTML();

    // ---- Links and pages ----
    // Embedding and the chat page work for public and unlisted broadcasts
    // (not private ones) once the broadcast's addresses are known.
    bool copyURLMakesSense() override;
    bool copyHTMLMakesSense() override { return copyURLMakesSense(); }
    bool chatURLMakesSense() override { return copyURLMakesSense(); }
    void copyPostURLPicked() override;
    void copyStreamURLPicked() override;
    void copyStreamHTMLPicked() override;
    // The chat page of the broadcast, "[yourdomain]" left for the user to fill in.
    void copyChatURLPicked() override;
    void viewOnWebPicked() override;
    // The broadcast's live control room (its analytics page).
    void controlRoomPicked() override;
    // The studio's edit page of the scheduled broadcast picked.
    void gotoSettings() override;
    void gotoScheduledVida() override { viewOnWebPicked(); }
    // The channel's live dashboard.
    void streamNowPicked();
    // The API's privacy value of a menu title ("Public" -> "public").
    static std::string privacyStatus(const std::string& menuTitle);

    std::optional<std::string> lastStreamID();
    std::optional<std::string> liveChatID();
    // ---- Deleting ----
    // Deletes the broadcast; whatever the answer the lists are read again,
    // the message panel closes and the links go (and the chat, for the last one).
    void deletePostWithID(const std::string& broadcastID, bool lastOne = false);
    void deleteCurrentScheduledVida() override;
    void deleteLastVida() override;

    // ---- Scheduling and categories ----
    struct ScheduleRequest {
        double start = 0;  // seconds since 1970
        std::string title, description;
        std::optional<QByteArray> jpeg;        // the thumbnail
        std::optional<std::string> location;  // only logged
        int privacy = 1;                      // the sheet's tag: 2 unlisted, 3 private, else public
        bool mfk = false;
    };
    bool hasScheduling() override { return true; }
    // Creates the broadcast for later and, a while after, sets its thumbnail
    // (tried twice). `completion` (on "ytqueue") gets 0 once scheduled with
    // its image (or none), -1 when the image was refused twice (the broadcast
    // stays), the creation's own code when that failed.
    bool scheduleVida(const ScheduleRequest& request, std::function<void(int)> completion);
    // POST /thumbnails/set: 0 when taken (or nothing to send), -1 when refused.
    void uploadThumbnail(const std::optional<QByteArray>& jpeg, const std::string& videoID,
                         std::function<void(int, const std::string& why)> done);
    // The broadcast's video: category ("24" when none), title, description,
    // made for kids and embeddable; `done` gets the failure, if any.
    void updateVideoCategory(const std::optional<std::string>& category, const std::string& videoID, bool mfk,
                             std::function<void(const std::optional<youtube::YouTubeError>&)> done);
    // The assignable video categories of the user's region, once: the cached
    // "yt_cats" when there is one, else read and cached.
    void getCategories();
    Value categories();
    // The locale's country code, "US" when it names none.
    static std::string regionCode(const QLocale& locale);
    // The wait between the creation and the thumbnail (11 s; tests shorten it).
    void setThumbnailWait(double seconds) { mThumbnailWait = seconds; }

    // ---- Live chat ----
    bool hasComments() override { return true; }
    bool canMakeComments() override { return true; }
    // The video's likes (the reaction summary and the floating thumbs).
    bool hasReactions() override { return true; }
    // One chat poll when its time has come (the service's interval since the last).
    void checkComments(bool reactions) override;
    void checkCommentsInterval() override;
    // The chat's interval plus 0.25 s, never under 9.25 s.
    float checkCommentsIntervalSeconds() override;
    void setLastCommentCheck() override;
    int commentCount() override;
    void clearComments() override;
    void postComment(const std::string& text) override;
    // The viewer count for the views button, the likes for the reactions.
    void checkViews() override;
    // Logs the bound stream's health and the broadcast's status, for
    // diagnosis, at most once a minute in the whole process.
    void checkStreamHealth();
    CommentStore& comments() { return *mStore; }
    // The studio's one YouTube account and client (the upload uses it too).
    youtube::HVYouTube& youTube() { return mYouTube; }
    // The clock the chat's rhythm reads, seconds since 1970 (tests).
    void setClock(std::function<double()> now) { mNow = std::move(now); }

    // The main window controller's stop, on the main thread.
    void stop() override;

private:
    void signedInOrNot(std::optional<std::string> failure);
    void nameChanged();
    void insertFailed(const youtube::YouTubeError& error);
    void insertStream(const Value& broadcast, bool now, bool mfk, std::function<void(int)> completion);
    void bind(const Value& broadcast, const Value& stream, bool now, bool mfk, std::function<void(int)> completion);
    void thumbnailAfterCreation(std::optional<QByteArray> jpeg, std::function<void(int)> completion);
    void setAutoStart(const Value& broadcast);
    void createStreamFor(const std::string& broadcastID);
    void started(const Value& broadcast, const Value& stream, bool resuming, bool seamless, bool testing);
    void transitionTo(std::string requested, const std::string& id);
    void waitForActiveStream(const std::string& requested, const std::string& id, const std::string& streamID,
                             int attempt);
    void waitForTesting(const std::string& id, int attempt);
    // The studio holds back an End while a move to testing runs: the hold
    // starts once the stream is seen active and ends a few seconds after the
    // wait for "testing", so that a move to live asked within them is made.
    void holdEnd();
    void releaseEndAfterAFewSeconds();
    void updateStatus(const std::string& status, const std::string& id, std::function<void(bool)> done);
    // Merges chat messages into the store. A live poll's messages written
    // since the previous poll are held back and shown one by one across the
    // polling interval; the others (and the user's own) are listed at once.
    void mergeChat(const Value& items, bool live);
    void trickle(std::vector<Value> records);
    void _checkLives();
    bool idleForLives();
    void announcePaid(const youtube::ChatMessage& message);
    double now() const;
    void showError(const std::string& title, const std::string& details, const std::string& button = "",
                   const std::string& link = "");
    std::string webURL(const std::string& path) const;
    // One of the link fields, read under the lock.
    std::optional<std::string> linked(std::optional<std::string> HLYoutubeDestination::*address);
    void copy(const std::optional<std::string>& text, bool asURL);
    void open(const std::optional<std::string>& url);

    // Shared with the studio (the upload uses it too); kept while the destination lives.
    std::shared_ptr<youtube::HVYouTube> mYouTubeHolder;
    youtube::HVYouTube& mYouTube;
    youtube::YouTubeHooks mHooks;
    HVPopupButton* mPrivacyPopUp;
    std::string mTitle, mDesc, mPriv = "Private";
    std::optional<double> mStartDate;  // seconds since 1970; none: now
    double mThumbnailWait = 11.0;
    Value mCategories;  // under mLock; id -> title, null until loaded
    std::mutex mLock;  // the fields the replies write
    std::optional<std::string> mLastStreamID, mChatID, mStreamPageURL, mPostID, mEmbedURL, mEmbedHTML;
    std::atomic<bool> mTesting{false};
    std::atomic<bool> mTransitionRunning{false};
    std::atomic<bool> mCheckingLives{false}, mAskedAboutResuming{false};
    std::unique_ptr<CommentStore> mStore;
    std::function<double()> mNow;
    youtube::ChatAuthors mAuthors;
    std::atomic<double> mCheckInterval{0}, mLastCommentCheck{0};
    std::atomic<std::int64_t> mLikes{0};  // at the last viewer-count poll; kept from one broadcast to the next
    std::string mNextPageToken;  // under mLock; the chat's next page, empty at each start
    std::set<std::string> mTrickling;  // under mLock; ids held back to be shown one by one
    // Main thread: the held-back messages of an earlier broadcast (or of a
    // destination gone) are dropped when their time comes. Its weak copies
    // also tell other main-queue blocks that the destination is gone.
    std::shared_ptr<std::atomic<int>> mTrickleRound = std::make_shared<std::atomic<int>>(0);
};

}  // namespace hv
