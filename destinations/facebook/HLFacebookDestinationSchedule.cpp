// HLFacebookDestination scheduling: the scheduling sheet's request (a
// scheduled live video made by a multipart form, then its settings), the
// scheduled video's page, and the description the destination sends (the
// place it is tagged at, the group-code sentence).
#include <QUrl>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "destinations/SettingsKeys.h"

namespace hv {

namespace {
constexpr const char* kScheduledFields = "embed_html,permalink_url";
constexpr const char* kSupportPath = "/support";
constexpr const char* kGroupCodeSentence = "I\u2018m broadcasting with Halvo Vida!";
}  // namespace

// ---- The scheduling sheet ----

bool HLFacebookDestination::scheduleVidaFor(const ScheduleRequest& request, bool retry,
                                            std::function<void(int)> completion) {
    const std::string targetID = whichID();
    const auto token = whichAccessToken();
    HalvoLog("scheduleVidaFor %s privacy %d, retry %d", targetID.c_str(), request.privacy, int(retry));
    if (targetID.empty() || !token) {
        HalvoLog("What not access token to schedule live with");
        if (completion) completion(-1);
        return false;
    }
    if (groupsUnavailableFor(targetID)) {
        if (completion) completion(-1);
        return false;
    }
    // The audience is a setting of the video, sent once it exists.
    std::optional<std::string> privacy;
    if (mUserID && targetID == *mUserID) privacy = facebook::privacyText(Value(request.privacy));
    facebook::ScheduleForm form;
    form.token = *token;
    form.title = request.title;
    form.description = descriptionForPost(request.description);
    form.plannedStart = facebook::plannedStart(request.start, now());
    if (request.image) form.image = *request.image;

    facebook::GraphRequest post;
    post.method = "POST";
    post.token = *token;
    post.contentType = facebook::kScheduleContentType;
    post.body = facebook::scheduleBody(form);
    const auto url = facebook::graphURL(defaults(), "/" + targetID + facebook::kLiveVideosPath, {});
    if (url) post.url = *url;

    facebook::ScheduleContext context;
    context.withImage = request.image.has_value();
    if (HVMenuItem* item = mPostWherePopUp ? mPostWherePopUp->selectedItem() : nullptr) context.identityTitle = item->title;
    context.settingsLink = webBase() + "/settings?tab=business_tools";
    if (const auto maker = hostSetting(exchange::HOST_MAKER_WEB, defaults())) context.supportLink = httpsURL(*maker, kSupportPath);

    onGlobal([this, post, valid = url.has_value(), context, request, privacy,
                                   completion = std::move(completion)] {
        facebook::GraphReply reply;
        if (valid) {
            reply = mGraph->sendSynchronousRequest(post);
        } else {
            reply.errorText = "The Facebook Graph host is not set.";
        }
        scheduleReplied(reply, context, request, privacy, completion);
    });
    return true;
}

void HLFacebookDestination::scheduleReplied(const facebook::GraphReply& reply, const facebook::ScheduleContext& context,
                                            const ScheduleRequest& request, const std::optional<std::string>& privacy,
                                            const std::function<void(int)>& completion) {
    if (!reply.answered) HalvoLog("schedule request returned nil %d", reply.transportError);
    if (reply.json.is_object() && reply.json.contains("error"))
        HalvoLog("error from schedule live request: %s", reply.json["error"].dump().c_str());
    const facebook::ScheduleOutcome out = facebook::scheduleOutcome(reply, context);
    if (out.scheduled) {
        if (out.videoID) updateScheduledVideo(*out.videoID, privacy, request.description, request.place);
        if (out.videoID && privacy) rememberProfileLive(*out.videoID);  // an audience is set only on the profile
        setAccountPref(out.videoID ? Value(*out.videoID) : Value(nullptr), lastScheduleKey());
        if (completion) completion(0);
        checkLives();
        return;
    }
    if (completion) completion(-1);
    stop();
    if (out.logout) onMain([this] { deauthorize(true); });
    showError(out.title, out.details, out.linkButton, out.link);
}

void HLFacebookDestination::updateScheduledVideo(const std::string& videoID, const std::optional<std::string>& privacy,
                                                 const std::optional<std::string>& description,
                                                 const std::optional<std::string>& place) {
    const std::optional<std::string> text = description ? std::optional(descriptionForPost(*description)) : std::nullopt;
    const Value json = facebook::scheduledUpdateBody(defaults().boolForKey(kEmbeddableModeKey), place, privacy, text);
    graphCall("POST", "/" + videoID, {{"fields", kScheduledFields}}, whichAccessToken(), json,
              [this](const facebook::GraphReply& reply) {
                  if (!reply.answered) {
                      HalvoLog("update scheduled request returned nil %d", reply.transportError);
                      return;
                  }
                  HalvoLog("update scheduled result: %s", reply.json.dump().c_str());
                  if (reply.json.is_object() && reply.json.contains("error")) return;
                  const Value video = reply.json;
                  onMain([this, video] { setupCopyLink(video); });
              });
}

void HLFacebookDestination::gotoScheduledVida() {
    const Value picked = selectedScheduledBroadcast();
    if (!picked.is_object()) return;
    const facebook::CopyLinks links = facebook::copyLinks(picked, webBase());
    // Addresses from Facebook's replies open only as https on its web hosts.
    if (links.streamPageURL &&
        facebook::isFacebookWebURL(QUrl(QString::fromStdString(*links.streamPageURL)), defaults()) && mHooks.openURL)
        mHooks.openURL(*links.streamPageURL);
}

// ---- The description ----

std::optional<std::string> HLFacebookDestination::theLocationName() {
    const Value picked = selectedScheduledBroadcast();
    if (picked.is_null()) return locationName();  // the place picked for the next post
    if (picked.is_object() && picked.contains("place") && picked["place"].is_object()) {
        const std::string name = picked["place"].value("name", "");
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

void HLFacebookDestination::setDescText(const std::string& text) {
    viewController()->setDescription(facebook::descriptionWithPlace(text, theLocationName()));
}

std::string HLFacebookDestination::descriptionForPost(const std::optional<std::string>& text) {
    const std::string description = text.value_or("");
    // The group-code sentence goes only to groups the user administers, with a
    // known code and the maker's short-link host set.
    const auto maker = hostSetting(exchange::HOST_MAKER_WEB, defaults());
    if (!defaults().boolForKey(kAddGroupCodeKey) || !ownedGroupStream() || mGroupCode.empty() || !maker)
        return description;
    return description + "\n\n" + kGroupCodeSentence +
           " Interact with the broadcast by granting Halvo Vida permission to see your name at " + *maker + "/" +
           mGroupCode;
}

void HLFacebookDestination::updateDescription() {
    if (!mAccessToken || !mBroadcastID) return;
    graphCall("GET", "/" + *mBroadcastID + "/", {{"fields", "description"}}, whichAccessToken(), nullptr,
              [this](const facebook::GraphReply& reply) {
                  if (!reply.answered || reply.httpStatus != 200 || !reply.json.is_object()) return;
                  const std::string current = reply.json.value("description", "");
                  const bool hasCode = !mGroupCode.empty() && current.size() >= mGroupCode.size() &&
                                       current.compare(current.size() - mGroupCode.size(), mGroupCode.size(),
                                                       mGroupCode) == 0;
                  const bool wanted = defaults().boolForKey(kAddGroupCodeKey);
                  if (wanted && !hasCode) {
                      const std::string withCode = descriptionForPost(current);
                      if (withCode != current) updateVideoWithDescription(withCode, false);
                  } else if (!wanted && hasCode) {
                      const std::size_t at = current.find(kGroupCodeSentence);
                      if (at != std::string::npos) updateVideoWithDescription(current.substr(0, at), false);
                  }
              });
}

}  // namespace hv
