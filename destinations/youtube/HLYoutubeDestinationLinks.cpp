// The YouTube destination's links: the broadcast's watch, embed and chat
// addresses copied to the clipboard, and its pages (watch page, control room,
// the studio's edit page, the live dashboard) opened in the user's browser.
#include "destinations/youtube/HLYoutubeDestination.h"

#include <QString>
#include <QUrl>

#include "destinations/youtube/YouTubeConstants.h"

namespace hv {

namespace {

std::string encoded(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

}  // namespace

std::string HLYoutubeDestination::privacyStatus(const std::string& menuTitle) {
    return QString::fromStdString(menuTitle).toLower().toStdString();
}

void HLYoutubeDestination::setupCopyLink(const Value& broadcast) {
    {
        std::lock_guard lock(mLock);
        const Value id = broadcast.is_object() ? broadcast.value("id", Value()) : Value();
        if (!id.is_string() || id.get<std::string>().empty()) {
            mPostID.reset();
            mStreamPageURL.reset();
            mEmbedURL.reset();
            mEmbedHTML.reset();
        } else {
            const std::string video = encoded(id.get<std::string>());
            mPostID = id.get<std::string>();
            mStreamPageURL = webURL("/watch?v=" + video);
            mEmbedURL = webURL("/embed/" + video);
            mEmbedHTML = "<iframe width=\"560\" height=\"315\" src=\"" + *mEmbedURL +
                         "\" frameborder=\"0\" allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>";
        }
    }
    if (mHooks.updateCopyLinkMenus) mHooks.updateCopyLinkMenus();
}

std::optional<std::string> HLYoutubeDestination::linked(std::optional<std::string> HLYoutubeDestination::*address) {
    std::lock_guard lock(mLock);
    return this->*address;
}

std::optional<std::string> HLYoutubeDestination::postID() { return linked(&HLYoutubeDestination::mPostID); }
std::optional<std::string> HLYoutubeDestination::embedURL() { return linked(&HLYoutubeDestination::mEmbedURL); }
std::optional<std::string> HLYoutubeDestination::embedHTML() { return linked(&HLYoutubeDestination::mEmbedHTML); }

bool HLYoutubeDestination::copyURLMakesSense() {
    const bool embeddable = !mPrivacyPopUp || mPrivacyPopUp->selectedTag() != 3;  // not Private
    std::lock_guard lock(mLock);
    return embeddable && mEmbedURL && mEmbedHTML;
}

void HLYoutubeDestination::copy(const std::optional<std::string>& text, bool asURL) {
    if (text && !text->empty() && mHooks.copyToClipboard) mHooks.copyToClipboard(*text, asURL);
}

void HLYoutubeDestination::open(const std::optional<std::string>& url) {
    if (url && !url->empty() && mHooks.openURL) mHooks.openURL(*url);
}

void HLYoutubeDestination::copyPostURLPicked() { copy(linked(&HLYoutubeDestination::mStreamPageURL), true); }

void HLYoutubeDestination::copyStreamURLPicked() { copy(linked(&HLYoutubeDestination::mEmbedURL), true); }

void HLYoutubeDestination::copyStreamHTMLPicked() { copy(linked(&HLYoutubeDestination::mEmbedHTML), false); }

void HLYoutubeDestination::copyChatURLPicked() {
    const std::optional<std::string> id = postID();
    if (!id || !embedURL()) return;
    copy(webURL("/live_chat?v=" + encoded(*id) + "&embed_domain=[yourdomain]"), true);
}

void HLYoutubeDestination::viewOnWebPicked() { open(linked(&HLYoutubeDestination::mStreamPageURL)); }

void HLYoutubeDestination::controlRoomPicked() {
    const std::optional<std::string> id = postID();
    if (id) open(webURL("/live_event_analytics?v=" + encoded(*id)));
}

void HLYoutubeDestination::gotoSettings() {
    const Value selected = selectedScheduledBroadcast();
    const Value id = selected.is_object() ? selected.value("id", Value()) : Value();
    if (!id.is_string() || id.get<std::string>().empty()) return;
    const auto studio = hostSetting(youtube::HOST_YOUTUBE_STUDIO, defaults());
    if (studio) open(httpsURL(*studio, "/video/" + encoded(id.get<std::string>()) + "/edit"));
}

void HLYoutubeDestination::streamNowPicked() { open(webURL("/live_dashboard")); }

}  // namespace hv
