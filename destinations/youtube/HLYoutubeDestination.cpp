/*
 * Takes a YouTube broadcast from sign-in to its end. startWithTitle() picks one of three ways:
 * resume the saved broadcast, start the scheduled one picked, or create a new one through
 * createNewBroadcast(), insertStream() and bind(). Successful live starts meet in started(), which
 * records the broadcast and chat ids and hands the ingest address to the main window's hook. Each
 * step runs in the reply to the request before it, so failures surface through showError(), and
 * stop() or a completion code, not a return value. Fields the replies share with other threads are
 * guarded by mLock, and UI work is passed to the main thread.
 */
#include "destinations/youtube/HLYoutubeDestination.h"

#include <cmath>

#include <QDateTime>
#include <QString>
#include <QTextBoundaryFinder>

#include "destinations/SettingsKeys.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "destinations/youtube/YouTubeText.h"
#include "engine/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/mainthread/MainThread.h"

namespace hv {

using youtube::YouTubeCall;
using youtube::YouTubeError;
using youtube::YouTubeReply;

namespace {

// Walks nested objects key by key and gives "" when a step is absent, a parent is not an object or
// the last value is not a string. Callers therefore test for empty and need no separate check of
// the reply's shape.
std::string member(const Value& object, std::initializer_list<const char*> path) {
    const Value* at = &object;
    for (const char* key : path) {
        // The test comes before the indexing because the value is const: a lookup here cannot
        // create a missing key.
        if (!at->is_object() || !at->contains(key)) return "";
        at = &(*at)[key];
    }
    return at->is_string() ? at->get<std::string>() : "";
}

// A time (now when none) as a date-time with the system time zone's offset in whole minutes.
std::string withOffset(std::optional<double> secondsSince1970) {
    // Rounding to the nearest millisecond keeps a fraction of a second from being cut by the
    // conversion to an integer.
    const QDateTime when = secondsSince1970
                               ? QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*secondsSince1970 * 1000.0)))
                               : QDateTime::currentDateTime();
    // offsetFromUtc() is in seconds, so 19800 becomes 330 minutes and is turned back into 19800
    // below. Converting to a fixed offset is what makes Qt::ISODate write "+05:30"; a plain local
    // time is printed without an offset.
    const int minutes = when.offsetFromUtc() / 60;
    return when.toOffsetFromUtc(minutes * 60).toString(Qt::ISODate).toStdString();
}

}  // namespace

// youTube must not be null: the holder keeps the shared client alive and mYouTube is a reference
// into it. The holder is declared before the reference in the class, so it is already set when it
// is dereferenced.
HLYoutubeDestination::HLYoutubeDestination(DestinationViewController* viewController, HVPopupButton* privacy,
                                           HVPopupButton* schedule, std::shared_ptr<youtube::HVYouTube> youTube,
                                           youtube::YouTubeHooks hooks, UserDefaults& defaults)
    : HVDestination(viewController, defaults),
      mYouTubeHolder(std::move(youTube)),
      mYouTube(*mYouTubeHolder),
      mHooks(std::move(hooks)),
      mPrivacyPopUp(privacy) {
    setSchedulePopUp(schedule);
}

// Reply handlers capture a raw this. The empty block waits its turn on the serial queue, behind
// the replies already there.
HLYoutubeDestination::~HLYoutubeDestination() {
    // Replies still queued run before the fields they write go.
    mYouTube.service().queue().sync([] {});
}

// ---- Set-up and account ----

void HLYoutubeDestination::setup() {
    // The store is made once and survives later set-ups. comments() dereferences it unchecked, so
    // setup() has to come first.
    if (!mStore)
        mStore = std::make_unique<CommentStore>(viewController(), [this](const std::string& author) {
            // An author whose avatar is not held yet gets a null QImage.
            return avatars().contains(author) ? avatars().image(author) : QImage();
        });
    mTitle.clear();
    mDesc.clear();
    // The client is shared with the upload, so its authorisation may already be set up; then
    // neither it nor nameChanged() is run again from here.
    if (!mYouTube.doneSetup()) mYouTube.setupAuth([this] { nameChanged(); });
    mDoneSetup = true;
}

// The name and the row of menus and fields follow the account.
void HLYoutubeDestination::nameChanged() {
    if (!viewController()) return;
    viewController()->setupButtonUI();
    // The block captures the controller and not this, so it reads no field of the destination if
    // it runs later.
    mainthread::runOrPost([vc = viewController()] { vc->updateDestinationPopup(); });
}

// When already signed in, it just tells the controller that the login is over, so that it does not
// wait for a sign-in that will not start.
void HLYoutubeDestination::doLogin() {
    if (mYouTube.isSignedIn()) {
        if (viewController()) viewController()->loginDoneOrAborted();
        return;
    }
    mYouTube.signIn([this](std::optional<std::string> failure) { signedInOrNot(std::move(failure)); });
}

// The controller is told first that the login has ended, whatever the outcome. A missing scope
// then offers another sign-in, and its button leads back into doLogin().
void HLYoutubeDestination::signedInOrNot(std::optional<std::string> failure) {
    if (viewController()) viewController()->loginDoneOrAborted();
    nameChanged();
    if (failure == youtube::kMissingYouTubeScope && mHooks.askOnMainWindow) {
        mHooks.askOnMainWindow(youtube::kMissingScopeTitle, youtube::kMissingScopeText, youtube::kSignInAgainButton,
                               [this] { doLogin(); });
        return;
    }
    // An empty failure is not enough to go on: the session itself must also report being signed
    // in. A missing scope without the askOnMainWindow hook ends here too, with no message.
    if (failure || !loggedIn()) return;
    mYouTube.getChannelName([this] { nameChanged(); });
    checkLives();
    getCategories();  // the category pop-up needs the channel's list
    if (mHooks.displayInlineWelcomeMessage) mHooks.displayInlineWelcomeMessage(youtube::kWelcomeText, "Get Started");
}

void HLYoutubeDestination::dismissLoginView(int /*code*/) { mYouTube.account().cancelSignIn(); }

// Without revoke the saved broadcast id stays, so a later go-live can still resume it. With revoke
// the id is removed before the logout, because it belongs to the account being left.
void HLYoutubeDestination::deauthorize(bool revoke) {
    if (!revoke) {
        mYouTube.softLogout();
        return;
    }
    clearSavedBroadcastInfo();
    mYouTube.logout();
    if (viewController()) viewController()->setupButtonUI();
}

// ---- Names ----

std::string HLYoutubeDestination::truncatedTitle(const std::string& title) { return youtube::acceptableTitle(title); }

// The default is chosen after the title has been made acceptable, so a title that is reduced to
// nothing gets it as well as one that was empty from the start.
std::string HLYoutubeDestination::titleString() const {
    const std::string title = truncatedTitle(mTitle);
    return title.empty() ? kDefaultTitle : title;
}

std::string HLYoutubeDestination::descriptionString() const { return youtube::acceptableDescription(mDesc); }

// Gives "" when no web host is set, so callers have to expect an empty address.
std::string HLYoutubeDestination::webURL(const std::string& path) const {
    const auto host = hostSetting(youtube::HOST_YOUTUBE_WEB, defaults());
    return host ? httpsURL(*host, path) : "";
}

bool HLYoutubeDestination::hasStreamPage() {
    std::lock_guard lock(mLock);
    return mStreamPageURL.has_value();
}

// ---- Privacy ----

void HLYoutubeDestination::createPrivacyMenu() {
    if (!mPrivacyPopUp) return;
    HVMenu& menu = mPrivacyPopUp->themenu();
    menu.removeAllItems();
    int tag = 1;
    for (const char* title : {"Public", "Unlisted", "Private"}) {
        HVMenuItem item;
        item.title = title;
        item.tag = tag++;
        item.target = this;
        item.action = "privacyMenuChanged:";
        item.handler = [this](HVMenuItem& picked) { privacyMenuChanged(picked.tag); };
        menu.addItem(std::move(item));
    }
    // "Private" stands until destinationSelected() puts the stored choice in its place.
    mPrivacyPopUp->selectItemWithTag(3);
}

// The saved broadcast was made with the earlier privacy. Forgetting it makes the next start create
// a new one with the setting just picked, or use the scheduled one, instead of resuming the old.
void HLYoutubeDestination::privacyMenuChanged(int tag) {
    if (mPrivacyPopUp) mPrivacyPopUp->selectItemWithTag(tag);
    if (viewController()) viewController()->setAccountPref(tag, kLastPrivacy);
    clearSavedBroadcastInfo();
}

// The menu must be rebuilt before the stored tag is selected, since the rebuild ends on "Private".
// The tag is selected directly, because going through privacyMenuChanged() would also erase the
// saved broadcast. With no number stored, tag 1 (Public) is used.
void HLYoutubeDestination::destinationSelected() {
    createPrivacyMenu();
    const Value stored = viewController() ? viewController()->accountPrefForKey(kLastPrivacy) : Value();
    if (mPrivacyPopUp) mPrivacyPopUp->selectItemWithTag(stored.is_number() ? stored.get<int>() : 1);
    _updateScheduleMenu();
    checkLives();
    if (loggedIn()) getCategories();
}

// ---- Going live ----

bool HLYoutubeDestination::startWithTitle(const std::string& title, const std::string& desc, bool seamless) {
    mTitle = title;
    mDesc = desc;
    // With no item selected mPriv keeps its last value, which is "Private" at first.
    if (mPrivacyPopUp && mPrivacyPopUp->selectedItem()) mPriv = mPrivacyPopUp->selectedItem()->title;
    if (!seamless) clearComments();
    if (!mYouTube.isSignedIn()) return false;
    const Value scheduled = selectedScheduledBroadcast();
    setPreviewStartTime(scheduled.is_null() ? std::nullopt
                                            : std::optional(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    // A saved id wins over a scheduled broadcast that is picked at the same time. It is resumed as
    // it is, without the auto-start and binding checks.
    if (const auto saved = savedBroadcastID()) {
        resumeStream(*saved, true, seamless);
        return true;
    }
    if (scheduled.is_object() && scheduled.value("id", Value()).is_string()) {
        // Started before its time, a scheduled broadcast previews until then:
        // its start is the one scheduled, whatever time the go-live set.
        cacheStartTime(std::nullopt);
        // The two last flags let resumeStream() repair a scheduled broadcast that has no
        // auto-start or no RTMP stream.
        resumeStream(scheduled["id"].get<std::string>(), false, seamless, true, true);
        return true;
    }
    mStartDate.reset();
    // The steps of the creation have already shown their error when a nonzero code arrives, so
    // stopping is all that is left.
    createNewBroadcast(true, defaults().boolForKey(kNewMFKKey), [this](int result) {
        if (result != 0) stop();
    });
    return true;
}

// Builds the insert for both uses. With now the start is the current time, auto-start is on and
// the latency comes from the new-stream key; otherwise mStartDate and the scheduled key are used
// and auto-start is off.
Value HLYoutubeDestination::newBroadcastBody(bool now, bool mfk) const {
    Value body;
    body["snippet"]["title"] = titleString();
    if (!mDesc.empty()) body["snippet"]["description"] = descriptionString();
    // Without an mStartDate a scheduled insert also falls back to the current time.
    body["snippet"]["scheduledStartTime"] = withOffset(now ? std::nullopt : mStartDate);
    body["status"]["privacyStatus"] = privacyStatus(mPriv);
    // Either source is enough: the account-wide setting cannot be switched off by the argument.
    body["status"]["selfDeclaredMadeForKids"] = mYouTube.mfk() || mfk;
    // A scheduled broadcast is created without auto-start; resumeStream() sees to it when the user
    // starts that broadcast.
    body["contentDetails"]["enableAutoStart"] = now;
    const int latency = defaults().integerForKey(now ? kNewYTLatencyKey : kScheduledYTLatencyKey);
    const int height = mHooks.renderHeight ? mHooks.renderHeight() : 1080;
    // Setting 3 asks for ultra low latency up to a height of 1080 and for low above it, so 3 at
    // 1440 gives "low". Setting 2 gives "low", and other values, 0 included, give "normal".
    // Without a renderHeight hook the height counts as 1080.
    body["contentDetails"]["latencyPreference"] = latency == 3   ? (height <= 1080 ? "ultraLow" : "low")
                                                  : latency == 2 ? "low"
                                                                 : "normal";
    const Value aspect = defaults().objectForKey(kAspectRatioKey);
    // The ratio is compared with a tolerance, as it is a stored floating-point value: 2.13 is off
    // by about 0.003 and matches, while 2.12 is off by about 0.013 and does not.
    if (aspect.is_number() && std::fabs(aspect.get<double>() - 2.1333334) < 0.01)
        body["contentDetails"]["projection"] = "360";
    return body;
}

// First of three chained requests: the broadcast, its stream, then the binding. completion is
// called once, in a reply: 0 after the binding, -1 at the step that failed. It is called
// unchecked, so it must not be empty.
void HLYoutubeDestination::createNewBroadcast(bool now, bool mfk, std::function<void(int)> completion) {
    HalvoLog("createNewBroadcast, %s", mfk ? "mfk" : "not mfk");
    YouTubeCall insert{
        "POST", "/liveBroadcasts", {{"part", "snippet,status,contentDetails"}}, newBroadcastBody(now, mfk)};
    mYouTube.service().execute(insert, [this, now, mfk, completion](const YouTubeReply& reply) {
        if (reply.error) {
            insertFailed(*reply.error);
            completion(-1);
            return;
        }
        // The id is needed for the binding, so a reply without one counts as a failure even when
        // no error came with it.
        if (member(reply.json, {"id"}).empty()) {
            HalvoLog("no newBroadcast");
            showError("Error Creating Broadcast", "An error occurred creating a new YouTube broadcast.");
            completion(-1);
            return;
        }
        insertStream(reply.json, now, mfk, completion);
    });
}

// Turns the refusal into a message the user can act on. The API's reason is looked at first, then
// the OAuth error, and the last branch shows whatever text there is.
void HLYoutubeDestination::insertFailed(const YouTubeError& error) {
    HalvoLog("insert broadcast error %s\n%s", error.message.c_str(), error.reason.c_str());
    const std::string dashboard = webURL("/live_dashboard");
    if (error.reason == "liveStreamingNotEnabled") {
        showError("Vida Streaming Not Enabled",
                  "The channel \"" + loginName() +
                      "\" is not yet enabled to stream live video on YouTube. Visit YouTube's Live Dashboard to "
                      "enable streaming.\n\nIf you've done that already and are still receiving this message, "
                      "ensure that you are logged into the correct YouTube channel.",
                  "Visit Live Dashboard", dashboard);
    } else if (error.reason == "livePermissionBlocked") {
        showError("Vida Streaming Blocked", "YouTube has blocked this user from live streaming.",
                  "Visit Live Dashboard", dashboard);
    } else if (member(error.json, {"error"}) == "invalid_grant") {
        // Replies arrive on the request queue, but signing out also updates the buttons, so it is
        // moved to the main thread.
        mainthread::runOrPost([this] { deauthorize(true); });
        showError("Error Creating Broadcast",
                  "Halvo Vida doesn't have access to this YouTube account. Use the Login button below to "
                  "re-authorize Halvo Vida.");
    } else {
        const std::string description = member(error.json, {"error_description"});
        // The OAuth description is preferred when both of its fields are filled: "error" as
        // "invalid_request" with the description "Bad request" shows "(Bad request)". Otherwise
        // the general message is shown.
        const std::string why =
            !member(error.json, {"error"}).empty() && !description.empty() ? description : error.message;
        showError("Error Creating Broadcast", "An error occurred creating a new YouTube broadcast. (" + why + ")");
    }
}

void HLYoutubeDestination::insertStream(const Value& broadcast, bool now, bool mfk,
                                        std::function<void(int)> completion) {
    Value body;
    // The title comes from YouTube's reply and not from mTitle, so the stream carries the name the
    // broadcast was really given.
    body["snippet"]["title"] = member(broadcast, {"snippet", "title"});
    // "rtmp" is also the type resumeStream() demands of a scheduled broadcast's stream; the two
    // have to agree, or a stream made here would be replaced at the start.
    body["cdn"] = {{"frameRate", "variable"}, {"resolution", "variable"}, {"ingestionType", "rtmp"}};
    mYouTube.service().execute(
        {"POST", "/liveStreams", {{"part", "snippet,cdn"}}, body},
        [this, broadcast, now, mfk, completion](const YouTubeReply& reply) {
            if (reply.error || member(reply.json, {"id"}).empty()) {
                HalvoLog("get stream error %s", reply.error ? reply.error->message.c_str() : "no stream");
                showError("Error Creating Stream", "An error occurred created a new YouTube live stream.");
                completion(-1);
                return;
            }
            bind(broadcast, reply.json, now, mfk, completion);
        });
}

void HLYoutubeDestination::bind(const Value& broadcast, const Value& stream, bool now, bool mfk,
                                std::function<void(int)> completion) {
    const std::string broadcastID = member(broadcast, {"id"});
    const std::string streamID = member(stream, {"id"});
    {
        std::lock_guard lock(mLock);
        // Recorded before the binding is answered. The lock is held for this one assignment and
        // not across the request.
        mLastStreamID = streamID;
    }
    YouTubeCall call{"POST",
                     "/liveBroadcasts/bind",
                     {{"id", broadcastID}, {"part", "id,contentDetails,status"}, {"streamId", streamID}}};
    mYouTube.service().execute(call, [this, broadcast, stream, now, mfk, completion](const YouTubeReply& reply) {
        if (reply.error) {
            HalvoLog("bind broadcast error %s\n%s", reply.error->message.c_str(), reply.error->reason.c_str());
            showError("Error Starting Broadcast", "An error occurred starting a new YouTube broadcast.");
            completion(-1);
            return;
        }
        // A bind answered without the broadcast goes on with the id it bound.
        const std::string id = member(broadcast, {"id"});
        const Value stored = defaults().objectForKey(kCurrentYTCatKey);
        // The category is set on the side: its failure is ignored and does not hold up the
        // broadcast. With no stored string, updateVideoCategory() gets none and picks its default.
        updateVideoCategory(stored.is_string() ? std::optional(stored.get<std::string>()) : std::nullopt, id, mfk,
                            [](const std::optional<YouTubeError>&) {});
        // A scheduled broadcast ends here without starting a stream. Its id is stored before
        // checkLives() reads the lists again, so the refreshed list can find it as the last one
        // scheduled.
        if (!now) {
            HalvoLog("we have scheduled %s", id.c_str());
            if (viewController()) viewController()->setAccountPref(id, lastScheduleKey());
            completion(0);
            checkLives();
            return;
        }
        started(broadcast, stream, false, false, false);
        completion(0);
    });
}

// The stream key goes over TLS wherever the stream offers an RTMPS address.
std::optional<Value> HLYoutubeDestination::streamStartDict(const Value& liveStream) {
    std::string address = member(liveStream, {"cdn", "ingestionInfo", "rtmpsIngestionAddress"});
    // A missing RTMPS address is "" and fails the prefix test as well, so both cases fall back to
    // the plain address.
    if (address.rfind("rtmps://", 0) != 0) address = member(liveStream, {"cdn", "ingestionInfo", "ingestionAddress"});
    const std::string name = member(liveStream, {"cdn", "ingestionInfo", "streamName"});
    if (address.empty() || name.empty()) return std::nullopt;
    // back() relies on the empty test above. An address ending in "app" and one ending in "app/"
    // both give "app/key" for the stream name "key".
    if (address.back() != '/') address += '/';
    return Value{{"stream_url", address + name}};
}

// Common end of a new, scheduled or resumed start. The address is checked before any field
// changes, so a stream without one leaves the previous ids in place. The hook comes last, when the
// ids and the chat state are ready for whatever the stream sets off.
void HLYoutubeDestination::started(const Value& broadcast, const Value& stream, bool resuming, bool seamless,
                                   bool testing) {
    const auto dict = streamStartDict(stream);
    if (!dict) {
        HalvoLog("Invalid stream url or name");
        showError("Streaming Error", "Unable to stream because an error.");
        stop();
        return;
    }
    const std::string id = member(broadcast, {"id"});
    mBroadcastID = id;
    {
        std::lock_guard lock(mLock);
        // A broadcast without a chat leaves an empty string here, not an absent value, so readers
        // of liveChatID() have to test for both.
        mChatID = member(broadcast, {"snippet", "liveChatId"});
    }
    mTesting = testing;
    // The interval and the page token belong to the previous broadcast's chat. Clearing them makes
    // the polling of this one begin at its first page.
    mCheckInterval = 0;
    {
        std::lock_guard lock(mLock);
        mNextPageToken.clear();
    }
    setLastCommentCheck();
    mainthread::runOrPost([this, id] { setupCopyLink(Value{{"id", id}}); });
    if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(*dict, resuming, seamless);
}

// Reads the broadcast, then its bound stream, and passes both to started(). resuming picks the
// wording of some errors and, when true, turns off the repairs that checkAutoStart and
// checkBinding ask for. Each early return either stops the run or hands it to a repair step.
void HLYoutubeDestination::resumeStream(const std::string& broadcastID, bool resuming, bool seamless,
                                        bool checkAutoStart, bool checkBinding) {
    HalvoLog("resumeStream: %s", broadcastID.c_str());
    YouTubeCall read{"GET", "/liveBroadcasts", {{"part", "id,contentDetails,status,snippet"}, {"id", broadcastID}}};
    mYouTube.service().execute(read, [this, resuming, seamless, checkAutoStart,
                                      checkBinding](const YouTubeReply& reply) {
        if (reply.error) {
            if (resuming)
                showError("Unable to Continue", "Streaming could not continue because of an error.");
            else
                showError("Unable to Stream", "Streaming could not be started because of an error.");
            stop();
            return;
        }
        const Value broadcast = reply.firstItem();
        if (broadcast.is_null()) {
            HalvoLog("resuming error live wasn't found");
            showError("Streaming Error", "Unable to stream because the broadcast wasn't found.");
            stop();
            return;
        }
        const std::string status = member(broadcast, {"status", "lifeCycleStatus"});
        const std::string streamID = member(broadcast, {"contentDetails", "boundStreamId"});
        {
            std::lock_guard lock(mLock);
            mLastStreamID = streamID;
        }
        using namespace youtube;
        const bool autoStart = broadcast.value("contentDetails", Value::object()).value("enableAutoStart", false) == true;
        HalvoLog("lifeCycleStatus: %s, enableAutoStart: %s", status.c_str(), autoStart ? "yes" : "no");
        // Auto-start is dealt with while the broadcast is still created or ready. This pass ends
        // here, and setAutoStart() takes over.
        if (!resuming && checkAutoStart && !autoStart && (status == kStatusReady || status == kStatusCreated)) {
            setAutoStart(broadcast);
            return;
        }
        // This has to come before the test below, which treats a missing stream as the end of the
        // run.
        if (!resuming && checkBinding && streamID.empty()) {
            HalvoLog("No stream so create it");
            createStreamFor(member(broadcast, {"id"}));
            return;
        }
        // A status outside this list, such as a completed broadcast's, means that it can no longer
        // take a stream.
        const bool usable = status == kStatusLive || status == kStatusLiveStarting || status == kStatusReady ||
                            status == kStatusTesting || status == kStatusTestStarting;
        if (streamID.empty() || !usable) {
            HalvoLog("resuming error live found but status %s, stream: %s", status.c_str(), streamID.c_str());
            showError("Streaming Error", "Unable to stream because the broadcast is no longer active.");
            stop();
            return;
        }
        const bool testing = status == kStatusTesting || status == kStatusTestStarting;
        // The broadcast names its stream by id alone; the ingest address has to be read from the
        // stream itself.
        mYouTube.service().execute({"GET", "/liveStreams", {{"part", "cdn"}, {"id", streamID}}},
                                   [this, broadcast, resuming, seamless, testing,
                                    checkBinding](const YouTubeReply& streams) {
                                       if (streams.error) {
                                           showError("Unable to Continue",
                                                     "Streaming could not continue because of an error.");
                                           stop();
                                           return;
                                       }
                                       if (streams.firstItem().is_null()) {
                                           HalvoLog("resuming error stream not found");
                                           showError("Streaming Error", "Unable to stream because an error.");
                                           stop();
                                           return;
                                       }
                                       const std::string ingestion =
                                           member(streams.firstItem(), {"cdn", "ingestionType"});
                                       // A scheduled broadcast may be bound to a stream of another
                                       // type, or one that gives no type; both get a new stream. A
                                       // resumed one keeps the stream it has.
                                       if (!resuming && checkBinding && ingestion != "rtmp") {
                                           HalvoLog("The stream is %s so fixing it", ingestion.c_str());
                                           createStreamFor(member(broadcast, {"id"}));
                                           return;
                                       }
                                       started(broadcast, streams.firstItem(), resuming, seamless, testing);
                                   });
    });
}

// An empty string counts as no saved broadcast, so startWithTitle() does not ask YouTube for a
// blank id.
std::optional<std::string> HLYoutubeDestination::savedBroadcastID() {
    const Value saved = defaults().objectForKey(kCurrentBroadcast);
    return saved.is_string() && !saved.get<std::string>().empty() ? std::optional(saved.get<std::string>())
                                                                  : std::nullopt;
}

void HLYoutubeDestination::saveBroadcastID(const std::string& broadcastID) {
    defaults().setObject(kCurrentBroadcast, broadcastID);
    defaults().synchronize();
}

// The aspect ratio is stored first so that the synchronize() in the other overload covers both
// values. Without a number in the settings, 1.7777778 is stored. Without a broadcast id the saved
// id stays as it was.
void HLYoutubeDestination::saveBroadcastID() {
    const Value aspect = defaults().objectForKey(kAspectRatioKey);
    defaults().setObject(kCurrentBroadcastAspect, aspect.is_number() ? aspect.get<double>() : 1.7777778);
    if (mBroadcastID) saveBroadcastID(*mBroadcastID);
}

// The aspect ratio saved beside the id is left: without the id nothing is resumed.
void HLYoutubeDestination::clearSavedBroadcastInfo() {
    defaults().removeObjectForKey(kCurrentBroadcast);
    defaults().synchronize();
}

// The end: a broadcast still live is completed; any other is left alone.
void HLYoutubeDestination::updateVideo(bool end) {
    // A previewed broadcast has not reached its scheduled start, so it is not completed and its
    // saved id is kept.
    if (!end || !mBroadcastID || isPreviewing()) return;
    // Forgotten before the requests go out, so that the next start does not resume this broadcast
    // even if completing it fails.
    clearSavedBroadcastInfo();
    const std::string id = *mBroadcastID;
    mYouTube.service().execute(
        {"GET", "/liveBroadcasts", {{"part", "id,status"}, {"id", id}}}, [this, id](const YouTubeReply& reply) {
            const std::string status = member(reply.firstItem(), {"status", "lifeCycleStatus"});
            // A reply without a status gives "" and is treated like a broadcast that is not live.
            // The lists are still read again on this path, as they are after the transition.
            if (status != youtube::kStatusLive) {
                HalvoLog("not setting to complete because it wasn't live");
                checkLives();
                return;
            }
            HalvoLog("updating %s status to complete", id.c_str());
            YouTubeCall transition{"POST",
                                   "/liveBroadcasts/transition",
                                   {{"broadcastStatus", youtube::kStatusComplete}, {"id", id}, {"part", "id,status"}}};
            mYouTube.service().execute(transition, [this](const YouTubeReply& done) {
                if (done.error) HalvoLog("update status to complete error %s", done.error->message.c_str());
                checkLives();
            });
        });
}

// Returns a copy made under the lock, since a reply may replace the id at any moment.
std::optional<std::string> HLYoutubeDestination::lastStreamID() {
    std::lock_guard lock(mLock);
    return mLastStreamID;
}

std::optional<std::string> HLYoutubeDestination::liveChatID() {
    std::lock_guard lock(mLock);
    return mChatID;
}

void HLYoutubeDestination::showError(const std::string& title, const std::string& details, const std::string& button,
                                     const std::string& link) {
    // Callers are often on the request queue, so the message is copied into a block for the main
    // thread. Without a button text or without the link hook, the plain error is shown and the
    // link is dropped.
    mainthread::runOrPost([this, title, details, button, link] {
        if (!button.empty() && mHooks.linkErrorHappened)
            mHooks.linkErrorHappened(title, details, button, link);
        else if (viewController())
            viewController()->generalErrorHappened(title, details);
    });
}

void HLYoutubeDestination::stop() {
    // The base class is named explicitly: a plain stop() would call this override again without
    // end. Going through the main thread lets reply handlers call it directly.
    mainthread::runOrPost([this] { HVDestination::stop(); });
}

}  // namespace hv
