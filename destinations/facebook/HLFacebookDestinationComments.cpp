// The Facebook destination's audience: the comment polls, the display tick,
// reactions, the viewer count, likes and posts, handed to FacebookComments.
#include "destinations/comments/CommentRows.h"
#include "destinations/facebook/FacebookConstants.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "platform/net/NetworkAccess.h"

namespace hv {

facebook::FacebookComments& HLFacebookDestination::audience() {
    if (mAudience) return *mAudience;
    if (!mGraph) mGraph = std::make_unique<facebook::FacebookGraph>();
    facebook::FacebookComments::Source source;
    source.token = [this] { return whichAccessToken(); };
    // A Page's video in a group of the user's own: the polls read it as the user.
    source.pollToken = [this] {
        std::optional<std::string> user = mAccessToken;
        return groupStream() && isPage() && ownedGroupStream() ? user : whichAccessToken();
    };
    source.videoID = [this] { return mBroadcastID.value_or(""); };
    source.mayPoll = [this] {
        DestinationViewController* c = viewController();
        return mHooks.running && mHooks.running() && c && !c->usingStreamKey() && !c->recordOnly() &&
               !isPreviewing();
    };
    source.avatars = [this]() -> ImageFetcher& { return avatars(); };
    source.now = [this] { return now(); };
    source.mayOpenStreams = [this] { return permissionGranted(facebook::kUserVideos); };
    source.network = [this]() -> QNetworkAccessManager& {
        if (!mNetwork) mNetwork = net::makeNetworkAccessManager();
        return *mNetwork;
    };
    mAudience = std::make_unique<facebook::FacebookComments>(viewController(), *mGraph, defaults(), std::move(source));
    return *mAudience;
}

void HLFacebookDestination::setCommentHooks(facebook::FacebookCommentHooks hooks) {
    audience().setHooks(std::move(hooks));
}

void HLFacebookDestination::setLastCommentCheck() {
    mLastCommentCheck = now();
    audience().setLastCommentCheck(mLastCommentCheck);
}

void HLFacebookDestination::checkComments(bool reactions) { audience().checkComments(reactions); }
void HLFacebookDestination::checkCommentsInterval() { audience().checkCommentsInterval(); }
void HLFacebookDestination::checkViews() { audience().checkViews(); }
void HLFacebookDestination::startSSE() { audience().startSSE(); }
void HLFacebookDestination::stopSSE() { audience().stopSSE(); }
int HLFacebookDestination::commentCount() { return audience().commentCount(); }
std::string HLFacebookDestination::emojiForReaction(const std::string& type) { return comments::facebookEmoji(type); }
void HLFacebookDestination::postComment(const std::string& text) { audience().postComment(text); }
Value HLFacebookDestination::getReactions() { return audience().reactionRecords(); }
void HLFacebookDestination::likeComment(const Value& comment, bool like) { audience().likeComment(comment, like); }

void HLFacebookDestination::clearComments() {
    HVDestination::clearComments();
    audience().clearComments();
}

}  // namespace hv
