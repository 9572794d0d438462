#include "destinations/youtube/HVYouTube.h"

#include "foundation/HalvoLogger.h"

namespace hv::youtube {

HVYouTube::HVYouTube(UserDefaults& defaults, YouTubeAccount::OpenBrowser openBrowser,
                     std::function<std::optional<std::string>()> keychainName, YouTubeAccount::Clock clock)
    : mAccount(defaults, std::move(openBrowser), std::move(keychainName), std::move(clock)),
      mService(defaults, mAccount) {}

void HVYouTube::setupAuth(std::function<void()> changed) {
    mAccount.restore();
    getChannelName(std::move(changed));
    mDoneSetup = true;
}

std::optional<std::string> HVYouTube::signedInUsername() {
    if (!mAccount.canAuthorize()) return std::nullopt;
    std::lock_guard lock(mNameLock);
    if (mUserName) return mUserName;
    return mAccount.email() ? mAccount.email() : std::optional<std::string>(std::string());
}

void HVYouTube::getChannelName(std::function<void()> changed) {
    if (!mAccount.canAuthorize()) return;
    mService.execute({"GET", "/channels", {{"part", "snippet"}, {"mine", "true"}}},
                     [this, changed = std::move(changed)](const YouTubeReply& reply) {
                         if (reply.error) {
                             HalvoLog("get channels error %s", reply.error->message.c_str());
                             return;
                         }
                         const Value item = reply.firstItem();
                         if (!item.is_object()) return;
                         const Value title = item.value("snippet", Value::object()).value("title", Value());
                         if (!title.is_string()) return;
                         {
                             std::lock_guard lock(mNameLock);
                             mUserName = title.get<std::string>();
                         }
                         if (changed) changed();
                     });
}

void HVYouTube::signIn(std::function<void(std::optional<std::string> failure)> done) {
    mAccount.restore();
    mAccount.signIn(std::move(done));
}

void HVYouTube::softLogout() {
    mAccount.softLogout();
    std::lock_guard lock(mNameLock);
    mUserName.reset();
}

void HVYouTube::logout() {
    mAccount.logout();
    std::lock_guard lock(mNameLock);
    mUserName.reset();
}

}  // namespace hv::youtube
