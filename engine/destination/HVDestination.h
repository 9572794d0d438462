#pragma once
// HVDestination: the base of every streaming destination.
//
// The main window controller creates each destination once, calls setup() and
// drives the current one only through the operations below. The base answers
// every operation with a neutral default, so a destination overrides exactly
// what its platform offers; the capability flags tell the main window which
// controls and menus to show. The base also owns the menu of scheduled and
// running broadcasts that destinations with scheduling share, the resume
// question for a running broadcast picked from it, clearing of comments and
// reactions, sign-out forwarding, the network time-outs used at quit and the
// error shown when a login page fails to load.
//
// A plain HVDestination with recordOnly() set is the record-only destination.
//
// Records:
// - live record (a value of scheduledLives): "id" (text), "title" (text,
//   optional), "start" (seconds since 1970), "created" (seconds since 1970;
//   present when the broadcast already exists on the platform).
// - the key "error" in scheduledLives: the platform refused to list broadcasts.
//
// Everything runs on the main thread except checkCommentsInterval() (the
// comment-polling thread) and reads of scheduledLives, which take its lock.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "engine/destination/ImageFetcher.h"
#include "engine/destination/CommentWindow.h"
#include "engine/destination/HVPopupButton.h"
#include "engine/destination/MyWebViewDelegate.h"
#include "engine/destination/DestinationViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;

namespace hv {

// The request and resource time-outs of a destination's network requests.
struct HVSessionConfig {
    double timeoutIntervalForRequest = 60.0;
    double timeoutIntervalForResource = 7.0 * 24 * 3600;
};

class HVDestination : public MyWebViewDelegate {
public:
    static constexpr const char* kLastSchedulePrefix = "last_schedule_";
    static constexpr const char* kErrorKey = "error";

    explicit HVDestination(DestinationViewController* viewController,
                           UserDefaults& defaults = UserDefaults::standard());
    ~HVDestination() override;
    HVDestination(const HVDestination&) = delete;
    HVDestination& operator=(const HVDestination&) = delete;

    // The record-only destination: recording without streaming.
    static std::unique_ptr<HVDestination> makeRecordOnly(DestinationViewController* viewController,
                                                         UserDefaults& defaults = UserDefaults::standard());

    // ---- Set-up, sign-in and network ----
    virtual void setTimeoutForRequests(double requests, double resources);
    std::optional<HVSessionConfig> sessionConfig() const;
    virtual void dismissLoginView(int /*code*/) {}
    virtual bool loginProcessCompleted() { return !hasLogin(); }
    virtual void doLogin() {}
    virtual void setup() {}
    virtual bool loggedIn() { return false; }
    virtual std::string loginName() { return ""; }
    // Full sign-out (revokes tokens) / sign-out keeping the tokens. A destination
    // that signs in overrides respondsToDeauthorize() and deauthorize(bool).
    virtual void deauthorize();
    virtual void softLogout();
    virtual bool respondsToDeauthorize() const { return false; }
    virtual void deauthorize(bool /*revoke*/) {}

    // ---- Going live ----
    virtual bool startWithTitle(const std::string& /*title*/, const std::string& /*desc*/, bool /*seamless*/) {
        return false;
    }
    virtual bool readyToShowGoVidaButton() { return false; }
    virtual std::optional<std::string> savedBroadcastID() { return std::nullopt; }
    virtual bool savedBroadcastIDAspectMatchedCurrentAspect() { return true; }
    virtual void saveBroadcastID(const std::string& /*broadcastID*/) {}
    virtual void saveBroadcastID() {}
    virtual void clearSavedBroadcastInfo() {}
    // The id of a scheduled live already created on the platform (the first
    // in scheduledLives with a "created" time), or null.
    virtual Value theresAVidaInProgress();
    virtual bool scheduledPicked() { return false; }
    virtual bool isPreviewing() { return false; }
    virtual bool isTesting() { return false; }
    virtual bool isViewableOnDestination() { return false; }
    virtual void tryStartingAgain() {}
    virtual void updateVideo(bool /*end*/) {}
    virtual void videoErrors(bool /*flag*/) {}
    virtual void transitionToVidaOnceActive(const std::string& /*broadcastID*/) {}
    virtual void transitionToTestingOnceActive(const std::string& /*broadcastID*/) {}
    // Ends the stream from the destination's side.
    virtual void stop();
    virtual std::optional<std::string> broadcastID() { return mBroadcastID; }

    // ---- Names and texts ----
    virtual std::string destinationName() { return ""; }
    virtual std::string streamNameForEndMessage() { return destinationName(); }
    virtual std::string streamName() { return "Halvo Vida Recording"; }
    virtual std::string whereString() { return destinationName(); }
    virtual std::string lastTitle() { return ""; }
    virtual std::string lastDescription() { return ""; }
    virtual int descriptionMaxLength() { return 10000; }
    virtual void setDescText(const std::string& text);
    virtual QImage startButtonIcon() { return QImage(); }  // null: none
    virtual std::string whichID() { return ""; }
    virtual int crossPostingForID(const std::string& /*postTargetID*/) { return 0; }

    // ---- Capability flags ----
    // NO while a host or key the destination needs is not set: the pop-up then
    // greys its item, and as the current destination it offers no sign-in and
    // no Go Vida and sends nothing.
    virtual bool available() { return true; }
    virtual bool hasTitle() { return false; }
    virtual bool requiresTitle() { return false; }
    virtual bool hasDescription() { return false; }
    virtual bool showStreamNowButton() { return false; }
    virtual bool hasComments() { return false; }
    virtual bool hasReactions() { return false; }
    virtual bool hasScheduling() { return false; }
    virtual bool hasLogin() { return false; }
    virtual bool hasResuming() { return false; }
    virtual bool hasWhereMenu() { return false; }
    virtual bool hasPrivacyMenu() { return false; }
    virtual bool shouldShowPrivacyMenu() { return false; }
    virtual bool hasLocation() { return false; }
    virtual bool hasViewCount() { return false; }
    virtual bool hasDelete() { return true; }
    virtual bool deleteable() { return true; }
    virtual bool hasStreamPage() { return false; }
    virtual bool hasSponsoring() { return false; }
    virtual bool hasRoundAvatars() { return true; }
    virtual bool copyURLMakesSense() { return false; }
    virtual bool chatURLMakesSense() { return false; }
    virtual bool copyHTMLMakesSense() { return false; }
    virtual bool canLikeComments() { return false; }
    virtual bool canMakeComments() { return false; }
    virtual bool profileStream() { return false; }
    virtual bool privateStream() { return false; }
    virtual bool friendsStream() { return false; }
    virtual bool postAs() { return false; }
    virtual bool readyToMakeComments() { return true; }
    virtual bool readyToShowLoginButton() { return true; }
    virtual bool useHQAudio() { return false; }
    // YouTube: the signed-in channel is made for kids.
    virtual bool mfk() { return false; }
    virtual float waitSecondsAtEnd() { return 0.0f; }
    virtual float fadeOutDuration() { return 0.5f; }

    // ---- Comments, reactions and views ----
    virtual void checkComments(bool /*flag*/) {}
    virtual void checkViews() {}
    virtual void updateComments() {}
    virtual void checkCommentsInterval() {}
    virtual float checkCommentsIntervalSeconds() { return 10.0f; }
    virtual void setLastCommentCheck() {}
    virtual int commentCount() { return 0; }
    virtual bool commentsError() { return false; }
    virtual Value getReactions() { return Value::array(); }
    virtual std::string emojiForReaction(const std::string& /*reactionType*/) { return ""; }
    virtual void postComment(const std::string& /*text*/) {}
    virtual void likeComment(const Value& /*comment*/, bool /*like*/) {}
    virtual void startSSE() {}
    virtual void stopSSE() {}
    // Clears the reaction summary in the main window and the comments window.
    virtual void clearReactions();
    // clearReactions, then empties the comments window.
    virtual void clearComments();

    // ---- Links and pages ----
    virtual Value pageURLs() { return nullptr; }  // dictionary URL -> title, or null
    virtual Value embedURLs() { return nullptr; }
    virtual void copyChatURLPicked() {}
    virtual void copyPostURLPicked() {}
    virtual void copyStreamURLPicked() {}
    virtual void copyStreamHTMLPicked() {}
    virtual void viewOnWebPicked() {}
    virtual void gotoSettings() {}
    virtual void gotoScheduledVida() {}
    virtual void controlRoomPicked() {}
    virtual void setupCopyLink(const Value& /*liveRecord*/) {}
    virtual void setupSponsorMenu() {}
    virtual void destinationSelected() {}

    // ---- Scheduled broadcasts ----
    virtual void checkLives() {}
    virtual void deleteCurrentScheduledVida() {}
    virtual void deleteLastVida() {}
    // Rebuilds the schedule menu and opens the scheduling sheet.
    virtual void newSchedulePicked();
    // Asks the platform to schedule a broadcast (called by the scheduling sheet).
    virtual bool scheduleVidaFor(double /*start*/, const std::string& /*title*/, const std::string& /*description*/,
                                 const QImage& /*image*/, const Value& /*location*/, const Value& /*privacy*/,
                                 const Value& /*mfk*/, std::function<void(const Value&)> /*completionBlock*/) {
        return true;
    }

    // The ids of scheduledLives sorted by their records' "start" (ascending).
    std::vector<std::string> sortedLives();
    // The scheduled (not running) broadcast chosen in the menu / remembered in
    // the account preference; null for the custom RTMP and record-only cases.
    Value selectedScheduledBroadcast();
    Value rememberedScheduledBroadcast();
    // vidaStartTime from the record of the id (or the selected broadcast).
    void cacheStartTime(const std::optional<std::string>& broadcastID);
    // Menu actions.
    void schedulePicked(HVMenuItem& item);
    void askAboutResumingFromMenu(HVMenuItem& item);
    // Rebuilds the schedule pop-up's menu from scheduledLives.
    void _updateScheduleMenu();
    // The menu title of a live record ("Dec 13, 3:30 PM (Morning Show)",
    // "In Progress (Morning Show)"), in the current locale and time zone.
    static std::string scheduleMenuTitle(const Value& liveRecord);

    // ---- Login web sheet ----
    // The base shows nothing of its own; destinations that use the sheet pass
    // the code on to the main window controller.
    void hideWebViewWithError(int /*code*/) override {}
    // A page of the login sheet failed to load: an error for everything but a
    // cancelled load (-999) or code 0.
    void webView(const HVWebLoadError& error) override;

    // ---- Fields ----
    DestinationViewController* viewController() const { return mViewController; }
    bool recordOnly() const { return mRecordOnly; }
    void setRecordOnly(bool recordOnly) { mRecordOnly = recordOnly; }
    HVPopupButton* schedulePopUp() const { return mSchedulePopUp; }
    void setSchedulePopUp(HVPopupButton* popUp) { mSchedulePopUp = popUp; }

    // scheduledLives: id -> live record (null: none yet). Readers and the
    // subclass replacing records hold scheduledLivesLock().
    Value scheduledLives() const;
    void setScheduledLives(Value lives);
    std::recursive_mutex& scheduledLivesLock() const { return mScheduledLivesLock; }

    std::optional<double> vidaStartTime() const;
    void setVidaStartTime(std::optional<double> start);
    std::optional<double> previewStartTime() const;
    void setPreviewStartTime(std::optional<double> start);

    std::shared_ptr<SchedulingWindow> schedulingWindow() const;
    void setSchedulingWindow(std::shared_ptr<SchedulingWindow> window);

    // Commenters' avatars by commenter id: a bounded cache that also fetches
    // them (only over https, with size limits). A picture that failed is not
    // fetched again until the comments are cleared. Fetches start on the main thread.
    QImage avatarFor(const std::string& commenterID) const;
    void setAvatar(const std::string& commenterID, const QImage& avatar);
    ImageFetcher& avatars() const;

protected:
    UserDefaults& defaults() const { return mDefaults; }
    std::string lastScheduleKey() { return kLastSchedulePrefix + destinationName(); }
    // Forgets the remembered broadcast (and its copy links) when one is remembered.
    void forgetRememberedSchedule();

    std::optional<std::string> mBroadcastID;
    std::string vidaScript;
    bool mDoneSetup = false;

private:
    DestinationViewController* mViewController;
    UserDefaults& mDefaults;
    bool mRecordOnly = false;
    HVPopupButton* mSchedulePopUp = nullptr;

    mutable std::recursive_mutex mScheduledLivesLock;
    Value mScheduledLives;  // null until the subclass fills it

    mutable std::mutex mPropertyLock;
    std::optional<double> mVidaStartTime;
    std::optional<double> mPreviewStartTime;
    std::optional<HVSessionConfig> mSessionConfig;
    std::shared_ptr<SchedulingWindow> mSchedulingWindow;
    mutable std::unique_ptr<QNetworkAccessManager> mAvatarNetwork;
    mutable std::unique_ptr<ImageFetcher> mAvatars;
};

}  // namespace hv
