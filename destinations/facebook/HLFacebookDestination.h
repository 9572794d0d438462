#pragma once
// HLFacebookDestination: the Facebook live destination. It restores a stored
// account at launch, signs the user in (the dialog in the web sheet, the code
// exchanged for a user token through the maker's exchange service), answers
// the capability questions of the main window, keeps per-Page sponsor IDs,
// and builds the profile entries of the post-target menus (the user's own
// timeline with its three audiences, the Pages, the events added by id).
//
// State: the user's id, name and token (account preferences "user_name",
// "user_id", keychain item "main" of service "HalvoVida"), the token table by
// target id. Locks, when two are taken: Pages, then groups, then tokens.
//
// Main thread, except the capability answers the comment-polling thread reads
// and the Graph requests, which run on background queues.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>

#include "neighbours/AppComments.h"
#include "destinations/exchange/HVExchangeService.h"
#include "destinations/facebook/FacebookComments.h"
#include "destinations/facebook/FacebookGraph.h"
#include "destinations/facebook/FacebookHooks.h"
#include "destinations/facebook/FacebookLive.h"
#include "destinations/facebook/FacebookLogin.h"
#include "engine/destination/HVDestination.h"
#include "platform/foundation/WorkGate.h"

class QNetworkAccessManager;

namespace hv {

class HLFacebookDestination : public HVDestination {
public:
    static constexpr const char* kKeychainAccount = "main";
    static constexpr const char* kUserName = "user_name";
    static constexpr const char* kUserIDKey = "user_id";
    static constexpr const char* kSponsorIDs = "sponsorIDs";
    static constexpr const char* kLastPrivacy = "last_privacy";
    static constexpr const char* kLastPageGroups = "last_page_groups";
    static constexpr const char* kLastPlace = "last_place";
    // The ids of the live videos the studio made on the user's profile, the
    // newest last: a profile's live_videos edge cannot be read, each video can.
    static constexpr const char* kProfileLives = "fb_profile_lives";
    static constexpr size_t kProfileLivesKept = 20;
    // The maker's check-in page, called once per run on the first Pages read.
    static constexpr const char* kCheckInPath = "/cgi-bin/checkingin";
    // Another run begins (a test's): the next Pages read checks in again.
    static void startNewRunForCheckIn();
    static constexpr const char* kPlaceholderTitle = "halvo";

    HLFacebookDestination(DestinationViewController* viewController, HVPopupButton* postWhere, HVPopupButton* postAs,
                          HVPopupButton* privacy, HVPopupButton* schedule, facebook::FacebookHooks hooks,
                          UserDefaults& defaults = UserDefaults::standard());
    ~HLFacebookDestination() override;

    // The studio's calls into Facebook (comments, places, sponsors, sign-in hand-off).
    AppFacebookDestination& neighbour();
    // The studio's hooks, set once after creation.
    void setHooks(facebook::FacebookHooks hooks) { mHooks = std::move(hooks); }

    // ---- Set-up and account ----
    void setup() override;
    void setupLogin();
    std::string loginName() override { return mUserName.value_or(""); }
    std::optional<std::string> userName() const { return mUserName; }
    std::optional<std::string> userID() const { return mUserID; }
    bool loggedIn() override { return mAccessToken && mUserName && mUserID; }
    std::optional<std::string> userAccessToken();
    bool readyToShowGoVidaButton() override;
    bool readyToShowLoginButton() override { return mDoneSetup; }
    bool loginProcessCompleted() override { return mGotPages && mGotGroups; }
    const std::string& script() const { return vidaScript; }

    // ---- Sign-in ----
    void doLogin() override;
    void handleAuthToken(const std::string& address);
    void dismissLoginView(int code) override;
    void hideWebViewWithError(int code) override;
    void saveLoginInfo();
    bool respondsToDeauthorize() const override { return true; }
    void deauthorize(bool save) override { deauthorize(save, false); }
    void deauthorize(bool save, bool partial);
    void setRequesting() { mRequesting = true; }
    void rerequestForSSE() { mRequestingForSSE = true; }
    void rerequestEvent() { mRequestingForEvents = true; }
    bool requesting() const { return mRequesting; }
    // The user's permissions as Graph reported them.
    bool permissionGranted(const std::string& name);
    bool permissionDenied(const std::string& name);
    void setPermissions(Value permissions);
    // Reads the granted permissions (background queue): asks again for
    // publish_video when it is missing, for user_videos when it was never
    // answered, and, once per run, signs out partly when the maker's service
    // reports the token's data access expired.
    bool getPermissons();
    std::optional<std::string> whichAccessToken();
    bool isPreviewing() override;
    bool isExpired();
    // The clock isPreviewing and isExpired read (tests).
    void setClock(std::function<double()> now) { mNow = std::move(now); }

    // ---- Post targets (HLFacebookDestinationTargets.cpp) ----
    // The identity menu (shown as Post as) holds the profile and the Pages; the
    // target menu the profile's timeline audiences or the Page's timeline.
    // Facebook ended posting to groups: no group is read, the menus say so.
    void setupPagesList();
    void _setupPagesList();
    void getPages();
    void tryStartingAgain() override { getPages(); }
    void getPagesOnThread();
    void getGroups();
    void getPageGroups();
    // `identity`: the page or profile posted as, read on the main thread
    // (the pop-ups' items belong to it).
    void getPageGroupsOnThread(const std::string& identity);
    // The stored events ("events", true) or groups ("custom_groups"), read
    // from Graph; ids Graph no longer finds and events ended more than 30
    // days ago leave the stored list. Events are kept for `identity`.
    Value getCustomGroups(bool events, const std::string& identity);
    // The group's or event's details; none when Graph says it is not there or
    // when no answer came (`unanswered` then says so).
    std::optional<Value> getGroupInfo(const std::string& id, bool event, bool* unanswered = nullptr);
    void removeGroup(const std::string& id, bool event);
    void addGroupToList(const std::string& id, const std::string& key);
    bool validateAndAddGroup(const std::string& id, bool event);
    // Opt-in of groups and events with the maker's service (none set: all opted in).
    std::optional<std::vector<std::string>> optedInList(const std::string& ids);
    bool optedIn(const std::string& id);
    void showOptInError();
    void getGroupCode(const Value& post);

    std::string whichID() override;
    // The id of the identity picked in the Post as menu (the user's or a Page's).
    std::string whichIdentity();
    bool isPage();
    bool profileStream() override { return !whichID().empty() && mUserID && whichID() == *mUserID; }
    bool privateStream() override;
    bool friendsStream() override;
    bool groupStream();
    // A group target (not an event) says groups are not available and sends nothing.
    bool groupsUnavailableFor(const std::string& id);
    bool userIsInGroup(const std::string& groupID = "");
    bool ownedGroupStream();
    std::optional<std::string> pageEvent();
    std::optional<std::string> pageEventId();
    std::optional<std::string> groupLinkedPage() { return std::nullopt; }
    std::optional<std::string> groupLinkedPageId() { return std::nullopt; }
    bool eventWithPageToken() { return pageEventId() && *pageEventId() == whichID(); }
    bool pageLinkedGroupWithPageToken() { return false; }
    Value getPostAsForGroup(const std::string& groupID);
    void setPostAs(const Value& value, const std::string& groupID);
    // The place tagged on the post.
    void setLocation(const Value& place);
    std::optional<std::string> locationId() const;
    std::optional<std::string> locationName() const;
    // The place named on the post: a picked scheduled video's own, else the tagged one.
    std::optional<std::string> theLocationName();
    // The place the picker opens on: the tagged one, else the picked Page's
    // own when it has a location; none: the current location.
    std::optional<std::string> placeToShow();
    // The place picker above the main window's location button.
    void showMap();

    // ---- The menus ----
    void updatePagesPopup();
    void updatePageGroupMenu();
    void updatePageGroupMenuFor(const std::string& pageID);
    void setupPageGroups();
    void pagePicked(HVMenuItem& item);
    void groupPicked(HVMenuItem& item);
    void postAsPicked(HVMenuItem& item);
    void privacyPicked(int privacy);
    void updatePrefsPages();
    bool buildingMenus() const { return mBuildingMenus; }
    void addAGroup();
    void addAnEvent();
    int crossPostingForID(const std::string& pageID) override;
    // The first target item of a Page: its timeline, with "+ Crosspost" when it cross-posts.
    std::string pageTimelineTitle(const std::string& pageID);
    void getCrossPostingForPage(const std::string& pageID);
    void getCrossPostingPagesOnThread(const std::string& pageID);
    // The create request's cross-posting actions for a Page target (null for none).
    Value crossPostingActionsFor(const std::string& pageID);
    // The Pages as loaded: id to name (tests and the preferences).
    Value pageIDs();
    Value eventIDs();

    // ---- Sponsors ----
    std::optional<std::string> getSponsorID(const std::string& pageID);
    void setSponsorID(const std::optional<std::string>& sponsorID, const std::string& pageID);
    void removeSponsorIDForPage(const std::string& pageID);
    // Sends the sponsor IDs with an update while the studio streams.
    void setSponsors();
    // The sponsor sheet for the Page the preferences window shows.
    void showSponsorWindow();
    void loadSponsorIDs();

    // ---- Names and capabilities ----
    std::string destinationName() override { return "Facebook"; }
    std::string streamName() override;
    std::string streamNameForEndMessage() override;
    std::string whereString() override { return streamName(); }
    std::string lastTitle() override { return mTitle; }
    std::string lastDescription() override { return mDesc; }
    QImage startButtonIcon() override;
    bool hasTitle() override { return true; }
    bool hasDescription() override { return true; }
    bool hasComments() override { return true; }
    bool hasReactions() override { return true; }
    bool hasScheduling() override { return true; }
    bool hasResuming() override { return true; }
    bool hasLogin() override { return true; }
    bool hasWhereMenu() override { return true; }
    bool hasPrivacyMenu() override { return true; }
    bool hasViewCount() override { return true; }
    bool hasLocation() override { return true; }
    bool postAs() override { return true; }
    bool isViewableOnDestination() override { return true; }
    bool canLikeComments() override { return isPage(); }
    bool canMakeComments() override { return isPage(); }
    bool hasSponsoring() override { return isPage(); }
    bool deleteable() override { return !(profileStream() || groupStream()); }
    bool scheduledPicked() override { return !selectedScheduledBroadcast().is_null(); }
    float checkCommentsIntervalSeconds() override { return 10.0f; }
    void destinationSelected() override;

    // ---- Going live (HLFacebookDestinationLive.cpp) ----
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override;
    bool _startWithTitle(const std::string& title, const std::string& desc, bool seamless);
    void resumeStream(const std::string& videoID, bool resuming, bool seamless);
    bool startNewStream(bool retry);
    std::optional<std::string> savedBroadcastID() override;
    void saveBroadcastID(const std::string& broadcastID) override;
    void saveBroadcastID() override;
    void clearSavedBroadcastInfo() override;
    bool savedBroadcastIDAspectMatchedCurrentAspect() override;
    void setLastCommentCheck() override;
    void checkLives() override;
    // What a list of the live videos reads: the picked target, its token and
    // whether it is the user's own timeline. Read from the menus, so on the
    // main thread only.
    struct LiveCheckTarget {
        std::string id;
        std::optional<std::string> token;
        bool profile = false;
    };
    LiveCheckTarget liveCheckTarget();
    // Lists the target's live videos (a blocking read: not on the main thread).
    void _checkLives(const LiveCheckTarget& target);
    // The profile's live videos read one by one (on the global queue); the
    // ones Facebook no longer has are forgotten.
    facebook::PagedRead readProfileLives(const std::string& token);
    void rememberProfileLive(const std::string& videoID);
    void checkIn();

    // ---- The live video while live and at its end ----
    void updateVideo(bool end) override { updateVideoWithDescription(std::nullopt, end); }
    void transitionToVidaOnceActive(const std::string&) override { updateVideo(false); }
    void updateVideoWithDescription(const std::optional<std::string>& description, bool end);
    void videoErrorsFor(const std::optional<std::string>& videoID);
    std::optional<std::string> endedBroadcast();
    void setupCopyLink(const Value& video) override;
    bool hasStreamPage() override;
    bool copyURLMakesSense() override;
    bool copyHTMLMakesSense() override { return copyURLMakesSense(); }
    void copyPostURLPicked() override;
    void copyStreamURLPicked() override;
    void copyStreamHTMLPicked() override;
    void viewOnWebPicked() override;
    void deleteLastVida() override;
    void deleteCurrentScheduledVida() override;
    void deletePostWithID(const std::string& postID);
    // The copy-link values (empty when unset).
    std::string streamPageURL();

    // ---- Scheduling (HLFacebookDestinationSchedule.cpp) ----
    struct ScheduleRequest {
        double start = 0;  // seconds since 1970
        std::string title, description;
        std::optional<QByteArray> image;  // JPEG
        std::optional<std::string> place;
        int privacy = 0;  // the sheet's privacy tag (1 public ... 4 only me)
    };
    // Creates a scheduled live video on the target; false (and -1 to the
    // completion) when there is no target or token. The completion gets 0 or -1 once.
    bool scheduleVidaFor(const ScheduleRequest& request, bool retry, std::function<void(int)> completion);
    void updateScheduledVideo(const std::string& videoID, const std::optional<std::string>& privacy,
                              const std::optional<std::string>& description, const std::optional<std::string>& place);
    void gotoScheduledVida() override;
    void setDescText(const std::string& text) override;
    std::string descriptionForPost(const std::optional<std::string>& text);
    void updateDescription();
    // The ambient-mode question before a start, answered by the studio:
    // 1 go live, 0 turn ambient mode off and go live, -1 cancel.
    void ambientModeAnswered(int answer, const std::string& title, const std::string& desc, bool seamless);

    facebook::FacebookGraph& graph() { return *mGraph; }

    // ---- The audience (HLFacebookDestinationComments.cpp) ----
    facebook::FacebookComments& audience();
    void setCommentHooks(facebook::FacebookCommentHooks hooks);
    void checkComments(bool reactions) override;
    void checkCommentsInterval() override;
    void checkViews() override;
    void startSSE() override;
    void stopSSE() override;
    void clearComments() override;
    int commentCount() override;
    // Who reacted, from the last reactions poll: the reactions popover's rows.
    Value getReactions() override;
    std::string emojiForReaction(const std::string& type) override;
    void postComment(const std::string& text) override;
    void likeComment(const Value& comment, bool like) override;

private:
    class Neighbour;
    // Work on the global or main queue that runs only while the destination lives.
    void onGlobal(std::function<void()> work);
    void onMain(std::function<void()> work);
    void startExchange(const std::string& code, const std::string& subdomain);
    void finishLogin(const std::string& code, const std::string& subdomain, long j, const std::string& challenge);
    void signedIn(const facebook::ExchangeStep& step);
    Value accountPref(const std::string& key) const;
    void setAccountPref(const Value& value, const std::string& key);
    double now() const;
    // A Graph request on a background queue; `done` runs there with the reply.
    void graphCall(const char* method, const std::string& path, const facebook::QueryFields& query,
                   const std::optional<std::string>& token, const Value& body,
                   std::function<void(const facebook::GraphReply&)> done);
    facebook::Target target();
    void scheduleReplied(const facebook::GraphReply& reply, const facebook::ScheduleContext& context,
                         const ScheduleRequest& request, const std::optional<std::string>& privacy,
                         const std::function<void(int)>& completion);
    std::string webBase();
    void showError(const std::string& title, const std::string& details, const std::string& button = "",
                   const std::string& link = "");

    facebook::FacebookHooks mHooks;
    HVPopupButton* mPostWherePopUp;
    HVPopupButton* mPostAsPopUp;
    HVPopupButton* mPrivacyPopUp;
    std::unique_ptr<Neighbour> mNeighbour;
    std::unique_ptr<QNetworkAccessManager> mNetwork;
    std::unique_ptr<HVExchangeService> mExchange;
    std::unique_ptr<facebook::FacebookGraph> mGraph;
    std::unique_ptr<facebook::FacebookComments> mAudience;
    std::function<double()> mNow;
    std::shared_ptr<WorkGate> mGate = std::make_shared<WorkGate>();

    std::optional<std::string> mUserID, mUserName, mAccessToken;
    std::recursive_mutex mPageIDsLock, mGroupIDsLock, mAccessTokensLock;
    Value mPageIDs = Value::object();
    Value mGroupIDs = Value::object();
    Value mAccessTokens = Value::object();
    std::mutex mPermissionsLock;
    Value mPermissions = Value::array();
    std::mutex mSponsorLock;
    Value mSponsorIds = Value::object();
    Value mPageLocations = Value::object();
    Value mPageGroupIDs = Value::object();
    Value mOwnedGroupIDs = Value::array();
    Value mEventIDs = Value::object();
    Value mEventOwners = Value::object();
    std::mutex mCrossPostingLock;
    Value mCrossPosting = Value::array();
    mutable std::mutex mLocationLock;
    std::optional<std::string> mLocationId, mLocationName;
    std::atomic<int> mPagesAttempts{0};
    std::atomic<bool> mGotPages{false}, mGotGroups{false};
    std::atomic<bool> mRequesting{false}, mRequestingForEvents{false}, mRequestingForSSE{false};
    std::atomic<bool> mBuildingMenus{false};
    std::string mTitle, mDesc;
    std::string mGroupCode;  // the maker's code of an administered group (groups are not built: none)
    std::string mPendingState;  // the state of the sign-in the sheet shows
    std::string mLastRedirect;  // the redirect last handled
    std::atomic<bool> mCheckingLives{false};
    std::atomic<bool> mCheckLivesAgain{false};
    std::atomic<bool> mAskedAboutResuming{false};
    std::atomic<bool> mCheckedDataExpiry{false};
    std::atomic<double> mLastCommentCheck{0};
    std::mutex mLinksLock;  // the copy links and the ended broadcast
    facebook::CopyLinks mLinks;
    std::optional<std::string> mEndedBroadcast;
};

}  // namespace hv
