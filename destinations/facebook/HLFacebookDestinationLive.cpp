// HLFacebookDestination going live: the start (a saved, scheduled or new live
// video), the list of scheduled and running videos behind the schedule menu and
// the resume offer, the updates while live, the end, the error list, the copy
// links and deletions.
#include <cmath>

#include <QUrl>

#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/FacebookLogin.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"

namespace hv {

namespace {
constexpr const char* kResumeFields = "embed_html,id,secure_stream_url,status,stream_url,is_manual_mode";
constexpr const char* kListFields =
    "planned_start_time,description,id,is_manual_mode,permalink_url,embed_html,secure_stream_url,creation_time,status";
constexpr const char* kUpdateFields = "embed_html,permalink_url,broadcast_start_time,title,description";

bool hookAnswer(const std::function<bool()>& hook) { return hook && hook(); }
}  // namespace

// ---- Plumbing ----

void HLFacebookDestination::graphCall(const char* method, const std::string& path, const facebook::QueryFields& query,
                                      const std::optional<std::string>& token, const Value& body,
                                      std::function<void(const facebook::GraphReply&)> done) {
    const auto url = facebook::graphURL(defaults(), path, query);
    facebook::GraphRequest request;
    request.method = method;
    request.token = token.value_or("");
    if (url) request.url = *url;
    if (!body.is_null()) {
        request.body = QByteArray::fromStdString(body.dump());
        request.contentType = "application/json";
    }
    onGlobal([this, request, valid = url.has_value(), done = std::move(done)] {
        facebook::GraphReply reply;
        if (valid) {
            reply = mGraph->sendSynchronousRequest(request);
        } else {
            HalvoLog("Facebook request not sent: the Graph host is not set");
            reply.errorText = "The Facebook Graph host is not set.";
        }
        done(reply);
    });
}

facebook::Target HLFacebookDestination::target() {
    if (groupStream()) return facebook::Target::Group;
    return profileStream() ? facebook::Target::Profile : facebook::Target::Page;
}

std::string HLFacebookDestination::webBase() {
    const auto host = facebook::webHost(defaults(), "www");
    return host ? httpsURL(*host, "") : std::string();
}

void HLFacebookDestination::showError(const std::string& title, const std::string& details, const std::string& button,
                                      const std::string& link) {
    if (!button.empty() && mHooks.linkErrorHappened)
        mHooks.linkErrorHappened(title, details, button, link);
    else
        viewController()->generalErrorHappened(title, details);
}

// ---- The start ----

bool HLFacebookDestination::startWithTitle(const std::string& title, const std::string& desc, bool seamless) {
    if (seamless || !defaults().boolForKey(kAmbientModeKey) || !mHooks.askAmbientMode) {
        _startWithTitle(title, desc, seamless);
        return false;
    }
    mHooks.askAmbientMode([this, title, desc, seamless](int answer) { ambientModeAnswered(answer, title, desc, seamless); });
    return false;
}

void HLFacebookDestination::ambientModeAnswered(int answer, const std::string& title, const std::string& desc,
                                                bool seamless) {
    if (answer < 0) {
        HalvoLog("ambient mode start cancelled");
        stop();
        return;
    }
    if (answer == 0) defaults().setBool(kAmbientModeKey, false);
    _startWithTitle(title, desc, seamless);
}

bool HLFacebookDestination::_startWithTitle(const std::string& title, const std::string& desc, bool seamless) {
    mTitle = defaults().boolForKey(kShowTitleFieldKey) ? title : "";
    mDesc = desc;
    if (!seamless) clearComments();
    const Value scheduled = selectedScheduledBroadcast();
    setPreviewStartTime(scheduled.is_null() ? std::nullopt : std::optional<double>(now()));
    const std::optional<std::string> saved = savedBroadcastID();
    const std::string scheduledID = scheduled.is_object() ? scheduled.value("id", "") : "";
    if (!saved && scheduledID.empty()) {
        // A new video's target, identity and their titles are read from the
        // menus, which only the main thread may read while it rebuilds them.
        onMain([this] {
            if (startNewStream(false)) return;
            viewController()->hideWebViewWithError(5891);
            stop();
        });
        return true;
    }
    onGlobal([this, saved, scheduledID, seamless] {
        if (saved)
            resumeStream(*saved, true, seamless);
        else
            resumeStream(scheduledID, false, seamless);
    });
    return true;
}

void HLFacebookDestination::resumeStream(const std::string& videoID, bool resuming, bool seamless) {
    HalvoLog("resumeStream: %s", videoID.c_str());
    const auto token = userAccessToken();
    if (!token) return;
    graphCall("GET", "/" + videoID, {{"fields", kResumeFields}}, token, nullptr,
              [this, videoID, resuming, seamless](const facebook::GraphReply& reply) {
                  const facebook::ResumeOutcome out = facebook::resumeOutcome(reply, resuming, isExpired());
                  if (!out.started) {
                      viewController()->generalErrorHappened(out.title, out.details);
                      if (out.videoErrors) videoErrorsFor(videoID);
                      stop();
                      return;
                  }
                  HalvoLog("got live %s with status %s and is_manual_mode %d", videoID.c_str(),
                           reply.json.value("status", "").c_str(), int(reply.json.value("is_manual_mode", false)));
                  // The video's id is the main thread's: the comment polls read it there.
                  onMain([this, videoID, json = reply.json, resuming, seamless] {
                      mBroadcastID = videoID;
                      if (!hookAnswer(mHooks.earlyStart)) cacheStartTime(videoID);
                      viewController()->clearSRT();
                      setLastCommentCheck();
                      if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(json, resuming, seamless);
                  });
              });
}

bool HLFacebookDestination::startNewStream(bool retry) {
    HalvoLog("userID: %s", mUserID.value_or("").c_str());
    const std::string targetID = whichID();
    const auto token = whichAccessToken();
    HalvoLog("going to post to %s", targetID.c_str());
    if (targetID.empty() || !token) return false;
    if (groupsUnavailableFor(targetID)) return false;
    facebook::CreateBody body;
    body.title = mTitle;
    body.description = mDesc;
    const double aspect = defaults().doubleForKey(kAspectRatioKey);
    body.aspect = aspect > 0 ? aspect : 1.7777778;
    if (mUserID && targetID == *mUserID) body.privacy = facebook::privacyText(accountPref(kLastPrivacy));
    if (isPage() && !groupStream()) body.crossposting = crossPostingActionsFor(targetID);
    const Value json = facebook::createBody(body);
    HalvoLog("postData: %s", json.dump().c_str());
    facebook::CreateContext context;
    context.target = target();
    context.retry = retry;
    context.identityIsPage = isPage();
    context.settingsLink = webBase() + "/settings?tab=business_tools";
    if (HVMenuItem* item = mPostAsPopUp ? mPostAsPopUp->selectedItem() : nullptr) context.targetTitle = item->title;
    if (HVMenuItem* item = mPostWherePopUp ? mPostWherePopUp->selectedItem() : nullptr) context.identityTitle = item->title;
    graphCall("POST", "/" + targetID + facebook::kLiveVideosPath, {}, token, json,
              [this, context](const facebook::GraphReply& reply) {
                  const facebook::CreateOutcome out = facebook::createOutcome(reply, context);
                  if (!reply.answered) HalvoLog("live_video request returned nil %d", reply.transportError);
                  if (reply.json.is_object() && reply.json.contains("error"))
                      HalvoLog("error from live request: %s", reply.json["error"].dump().c_str());
                  if (out.started) {
                      if (context.retry) HalvoLog("success on retry with user token");
                      if (context.target == facebook::Target::Profile) rememberProfileLive(reply.json.value("id", ""));
                      onMain([this, json = reply.json] {
                          mBroadcastID = json.value("id", "");
                          setLastCommentCheck();
                          if (mHooks.startStreamWithDict) mHooks.startStreamWithDict(json, false, false);
                      });
                      return;
                  }
                  viewController()->hideWebViewWithError(123);
                  stop();
                  if (out.logout) onMain([this] { deauthorize(true); });
                  if (!out.title.empty()) showError(out.title, out.details, out.linkButton, out.link);
              });
    return true;
}

// ---- The saved broadcast ----

std::optional<std::string> HLFacebookDestination::savedBroadcastID() {
    const Value saved = defaults().objectForKey(kCurrentBroadcastKey);
    return saved.is_string() && !saved.get<std::string>().empty() ? std::optional(saved.get<std::string>())
                                                                   : std::nullopt;
}

void HLFacebookDestination::saveBroadcastID(const std::string& broadcastID) {
    defaults().setString(kCurrentBroadcastKey, broadcastID);
}

void HLFacebookDestination::saveBroadcastID() {
    defaults().setObject(kCurrentBroadcastAspectKey, defaults().objectForKey(kAspectRatioKey));
    if (mBroadcastID) saveBroadcastID(*mBroadcastID);
}

void HLFacebookDestination::clearSavedBroadcastInfo() {
    HalvoLog("clearSavedBroadcastInfo");
    defaults().removeObjectForKey(kCurrentBroadcastKey);
}

bool HLFacebookDestination::savedBroadcastIDAspectMatchedCurrentAspect() {
    return std::abs(defaults().doubleForKey(kCurrentBroadcastAspectKey) - defaults().doubleForKey(kAspectRatioKey)) < 0.001;
}

// ---- The list of live videos ----

void HLFacebookDestination::checkLives() {
    HalvoLog("checkLives fn");
    // Asked while a refresh runs (a video scheduled meanwhile): one more follows
    // it, since the running one may have read the list before the change.
    if (mCheckingLives.exchange(true)) {
        mCheckLivesAgain = true;
        return;
    }
    // The menus may be rebuilt on the main thread at any moment: the target is
    // read there, the list on the global queue.
    onMain([this] {
        onGlobal([this, target = liveCheckTarget()] {
            _checkLives(target);
            mCheckingLives = false;
            if (mCheckLivesAgain.exchange(false)) checkLives();
        });
    });
}

HLFacebookDestination::LiveCheckTarget HLFacebookDestination::liveCheckTarget() {
    return {whichID(), whichAccessToken(), profileStream()};
}

void HLFacebookDestination::_checkLives(const LiveCheckTarget& target) {
    HalvoLog("_checkLives");
    DestinationViewController* vc = viewController();
    if (!mAccessToken || !loginProcessCompleted() || vc->usingStreamKey() || vc->recordOnly() ||
        hookAnswer(mHooks.starting) || hookAnswer(mHooks.running))
        return;
    const std::string& targetID = target.id;
    const auto& token = target.token;
    if (targetID.empty() || !token) return;
    facebook::PagedRead read;
    if (target.profile) {
        HalvoLog("_checkLives running for profile");
        read = readProfileLives(*token);
    } else {
        HalvoLog("_checkLives running for %s", targetID.c_str());
        const auto url = facebook::graphURL(
            defaults(), "/" + targetID + facebook::kLiveVideosPath,
            {{"fields", kListFields},
             {"broadcast_status", R"(["SCHEDULED_UNPUBLISHED","SCHEDULED_LIVE","LIVE"])"},
             {"source", "owner"}});
        if (!url) return;
        read = mGraph->getDataFromFacebook(*url, *token, true, false);
    }
    if (read.errorCode) HalvoLog("_checkLives error %d", read.errorCode);
    {
        std::lock_guard<std::recursive_mutex> guard(scheduledLivesLock());
        if (read.items && !read.items->empty()) {
            if (hookAnswer(mHooks.starting) || hookAnswer(mHooks.running)) {
                HalvoLog("Not going to set self.scheduledLives because we appear to be streaming now.");
                return;
            }
            setScheduledLives(facebook::liveRecords(*read.items, endedBroadcast(), now()));
        } else if (!facebook::offline(read.errorCode)) {
            setScheduledLives(Value::object());
        }
    }
    HalvoLog("_checkLives updating");
    onMain([this] {
        if (!viewController()->isCurrentDestination(this)) return;
        _updateScheduleMenu();
        if (!mAskedAboutResuming.exchange(true) && mHooks.askAboutResuming) mHooks.askAboutResuming(true, false);
    });
}

facebook::PagedRead HLFacebookDestination::readProfileLives(const std::string& token) {
    facebook::PagedRead read;
    read.items = Value::array();
    const Value ids = accountPref(kProfileLives);
    if (!ids.is_array()) return read;
    Value kept = Value::array();
    for (const Value& id : ids) {
        if (!id.is_string()) continue;
        facebook::GraphRequest request;
        request.token = token;
        if (const auto url = facebook::graphURL(defaults(), "/" + id.get<std::string>(), {{"fields", kListFields}}))
            request.url = *url;
        const facebook::GraphReply reply = mGraph->sendSynchronousRequest(request);
        if (!reply.answered) {
            read.errorCode = reply.transportError;
            kept.push_back(id);
            continue;
        }
        if (reply.httpStatus == 200 && reply.json.is_object()) {
            read.items->push_back(reply.json);
            kept.push_back(id);
        } else if (reply.httpStatus >= 500) {
            kept.push_back(id);  // Facebook's trouble, not a video gone
        }
    }
    if (kept != ids) setAccountPref(kept, kProfileLives);
    return read;
}

void HLFacebookDestination::rememberProfileLive(const std::string& videoID) {
    if (videoID.empty()) return;
    const Value stored = accountPref(kProfileLives);
    Value ids = Value::array();
    if (stored.is_array())
        for (const Value& id : stored)
            if (id.is_string() && id != videoID) ids.push_back(id);
    ids.push_back(videoID);
    while (ids.size() > kProfileLivesKept) ids.erase(ids.begin());
    setAccountPref(ids, kProfileLives);
}

// ---- Updates and the end ----

void HLFacebookDestination::updateVideoWithDescription(const std::optional<std::string>& description, bool end) {
    if (!mBroadcastID) return;
    const std::string videoID = *mBroadcastID;
    if (end) {
        clearSavedBroadcastInfo();
        if (isPreviewing()) {
            HalvoLog("skipping end update for preview");
            return;
        }
    }
    const auto token = whichAccessToken();
    if (!token) {
        if (mHooks.setFinishingBeforeQuitting) mHooks.setFinishingBeforeQuitting(false);
        return;
    }
    const std::string sponsor = getSponsorID(whichID()).value_or("");
    Value json;
    if (end) {
        json = facebook::endBody();
    } else {
        facebook::UpdateBody body;
        body.embeddable = defaults().boolForKey(kEmbeddableModeKey);
        body.description = description;
        bool manual = false;
        {
            std::lock_guard<std::recursive_mutex> guard(scheduledLivesLock());
            const Value lives = scheduledLives();
            if (lives.is_object() && lives.contains(videoID))
                manual = lives[videoID].value("is_manual_mode", false);
        }
        body.published = (manual || hookAnswer(mHooks.earlyStart)) && hookAnswer(mHooks.running) && !isPreviewing();
        if (body.published) HalvoLog("setting published to true");
        body.sponsorID = sponsor;
        body.place = locationId();
        json = facebook::updateBody(body);
        HalvoLog("update postData: %s", json.dump().c_str());
    }
    const std::string targetID = whichID();
    graphCall("POST", "/" + videoID, {{"fields", kUpdateFields}}, token, json,
              [this, end, videoID, sponsor, targetID](const facebook::GraphReply& reply) {
                  HalvoLog("%supdate response", end ? "end " : "");
                  const bool refused = !reply.answered || (reply.json.is_object() && reply.json.contains("error"));
                  if (end) {
                      // A refused end leaves the video running at Facebook: later
                      // refreshes list it again, so that it can be resumed.
                      if (!refused) {
                          std::lock_guard<std::mutex> guard(mLinksLock);
                          mEndedBroadcast = videoID;
                      }
                      checkLives();
                  }
                  if (!reply.answered) {
                      HalvoLog("update request returned nil %d", reply.transportError);
                      return;
                  }
                  if (reply.json.is_object() && reply.json.contains("error")) {
                      HalvoLog("%supdate error: %s", end ? "end " : "", reply.json["error"].dump().c_str());
                      // A refused sponsor is forgotten everywhere: the preferences'
                      // field would store it again at its next refresh.
                      if (!end && !sponsor.empty())
                          onMain([this, targetID] {
                              if (mHooks.clearPrefsSponsor) mHooks.clearPrefsSponsor(targetID);
                              setSponsorID(std::nullopt, targetID);
                              if (mHooks.updateFBPrefs) mHooks.updateFBPrefs();
                              updateVideo(false);
                          });
                      return;
                  }
                  if (end) {
                      videoErrorsFor(std::nullopt);
                  } else {
                      if (auto start = facebook::parseGraphDate(reply.json.value("broadcast_start_time", "")))
                          viewController()->setMovieStartTime(std::chrono::system_clock::time_point(
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(*start))));
                      mTitle = reply.json.value("title", "");
                      mDesc = reply.json.value("description", "");
                  }
                  const Value video = reply.json;
                  onMain([this, video] { setupCopyLink(video); });
              });
}

std::optional<std::string> HLFacebookDestination::endedBroadcast() {
    std::lock_guard<std::mutex> guard(mLinksLock);
    return mEndedBroadcast;
}

void HLFacebookDestination::videoErrorsFor(const std::optional<std::string>& videoID) {
    HalvoLog("video errors request");
    const std::optional<std::string> id = videoID ? videoID : mBroadcastID;
    if (!id) {
        HalvoLog("not doing errors request because there's no ID");
        return;
    }
    const auto token = whichAccessToken();
    if (!token) {
        HalvoLog("not doing errors request because there's no whichAccessToken");
        return;
    }
    graphCall("GET", "/" + *id + "/errors", {}, token, nullptr, [this](const facebook::GraphReply& reply) {
        if (!reply.answered) {
            HalvoLog("errors request returned nil %d", reply.transportError);
            return;
        }
        HalvoLog("errors request returned: %s", reply.json.dump().c_str());
        if (const auto message = facebook::copyrightMessage(reply.json))
            viewController()->generalErrorHappened("Facebook Copyright Issue", *message);
    });
}

// ---- Copy links and deletion ----

void HLFacebookDestination::setupCopyLink(const Value& video) {
    {
        std::lock_guard<std::mutex> guard(mLinksLock);
        mLinks = video.is_object() ? facebook::copyLinks(video, webBase()) : facebook::CopyLinks{};
    }
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

std::string HLFacebookDestination::streamPageURL() {
    std::lock_guard<std::mutex> guard(mLinksLock);
    return mLinks.streamPageURL.value_or("");
}

bool HLFacebookDestination::hasStreamPage() { return !streamPageURL().empty(); }

bool HLFacebookDestination::copyURLMakesSense() {
    {
        std::lock_guard<std::mutex> guard(mLinksLock);
        if (!mLinks.embedHTML || !mLinks.embedURL) return false;
    }
    if (!defaults().boolForKey(kEmbeddableModeKey)) return false;
    const std::string id = whichID();
    if (mUserID && id == *mUserID) return accountPref(kLastPrivacy) == Value(1);
    std::lock_guard<std::recursive_mutex> pages(mPageIDsLock);
    std::lock_guard<std::recursive_mutex> groups(mGroupIDsLock);
    return mPageIDs.contains(id) || mGroupIDs.contains(id);
}

void HLFacebookDestination::copyPostURLPicked() {
    const std::string url = streamPageURL();
    // Addresses from Facebook's replies open and copy only as https on its web hosts.
    if (facebook::isFacebookWebURL(QUrl(QString::fromStdString(url)), defaults()) && mHooks.copyToClipboard)
        mHooks.copyToClipboard(url);
}

void HLFacebookDestination::copyStreamURLPicked() {
    std::string url;
    {
        std::lock_guard<std::mutex> guard(mLinksLock);
        url = mLinks.embedURL.value_or("");
    }
    if (facebook::isFacebookWebURL(QUrl(QString::fromStdString(url)), defaults()) && mHooks.copyToClipboard)
        mHooks.copyToClipboard(url);
}

void HLFacebookDestination::copyStreamHTMLPicked() {
    std::string html;
    {
        std::lock_guard<std::mutex> guard(mLinksLock);
        html = mLinks.embedHTML.value_or("");
    }
    if (!html.empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(html);
}

void HLFacebookDestination::viewOnWebPicked() {
    const std::string url = streamPageURL();
    if (facebook::isFacebookWebURL(QUrl(QString::fromStdString(url)), defaults()) && mHooks.openURL)
        mHooks.openURL(url);
}

void HLFacebookDestination::deleteLastVida() {
    const std::string url = streamPageURL();
    if (url.empty()) return;
    if (const auto id = facebook::postIDToDelete(url)) deletePostWithID(*id);
    clearComments();
}

void HLFacebookDestination::deleteCurrentScheduledVida() {
    const Value picked = selectedScheduledBroadcast();
    if (!picked.is_object()) return;
    if (const auto id = facebook::postIDToDelete(picked.value("permalink_url", ""))) deletePostWithID(*id);
}

void HLFacebookDestination::deletePostWithID(const std::string& postID) {
    graphCall("DELETE", "/" + postID, {}, whichAccessToken(), nullptr, [this](const facebook::GraphReply& reply) {
        if (!reply.answered) {
            HalvoLog("delete  request returned nil %d", reply.transportError);
            return;
        }
        HalvoLog("delete result: %s", reply.json.dump().c_str());
        if (reply.json.is_object() && reply.json.contains("error")) {
            showError("Error Deleting Post",
                      "Facebook reported an error deleting the post. Try deleting the post on Facebook's website "
                      "instead.",
                      "Go To Post", streamPageURL());
            checkLives();
            return;
        }
        checkLives();
        onMain([this] { setupCopyLink(nullptr); });
    });
}

}  // namespace hv
