#include "destinations/youtube/HVYouTube.h"

#include <filesystem>

#include <QNetworkAccessManager>
#include <QUrl>

#include "destinations/SettingsKeys.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/mainthread/MainThread.h"
#include "platform/net/NetworkAccess.h"

namespace hv::youtube {

HVYouTube::HVYouTube(UserDefaults& defaults, YouTubeAccount::OpenBrowser openBrowser,
                     std::function<std::optional<std::string>()> keychainName, YouTubeAccount::Clock clock)
    : mDefaults(defaults),
      mAccount(defaults, std::move(openBrowser), std::move(keychainName), std::move(clock)),
      mService(defaults, mAccount) {}

HVYouTube::~HVYouTube() {
    if (mUpload) mUpload->cancel();
}

void HVYouTube::setupAuth(std::function<void()> changed) {
    mNameChanged = changed;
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
    mService.execute({"GET", "/channels", {{"part", "snippet,status"}, {"mine", "true"}}},
                     [this, changed = std::move(changed)](const YouTubeReply& reply) {
                         if (reply.error) {
                             HalvoLog("get channels error %s", reply.error->message.c_str());
                             return;
                         }
                         const Value item = reply.firstItem();
                         if (!item.is_object()) return;
                         const Value status = item.value("status", Value::object());
                         mMadeForKids = status.is_object() && status.value("madeForKids", false) == true;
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
    mAccount.cancelSignIn();  // the earlier one's sheet goes before this one's shows
    if (mSignInWait.show) mSignInWait.show([this] { mAccount.cancelSignIn(); });
    mAccount.signIn([this, done = std::move(done)](std::optional<std::string> failure) {
        if (mSignInWait.close) mSignInWait.close();
        if (done) done(std::move(failure));
    });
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

std::string HVYouTube::webURL(const std::string& path) const {
    const auto host = hostSetting(HOST_YOUTUBE_WEB, mDefaults);
    return host ? httpsURL(*host, path) : "";
}

// ---- Upload of recordings ----

void HVYouTube::getMovieInfoForFile(const std::string& title, const std::string& description,
                                    std::function<void(int)> completion) {
    mRecordingFileName = title;
    mRecordingDesc = description;
    mHandler = std::move(completion);
    if (isSignedIn()) {
        doGetMovieInfo();
        return;
    }
    signIn([this](std::optional<std::string> failure) {
        if (failure || !isSignedIn()) {
            HalvoLog("upload: the sign-in failed; no details asked");
            return;
        }
        getChannelName(mNameChanged);
        doGetMovieInfo();
    });
}

void HVYouTube::doGetMovieInfo() {
    UploadHooks::Sheet sheet;
    sheet.details.title = mRecordingFileName;
    sheet.details.description = mRecordingDesc;
    sheet.details.privacy = mDefaults.stringOrDefault(kYouTubePrivacyKey);
    const Value stored = mDefaults.objectForKey(kUploadMFKKey);
    const bool remembered = stored.is_boolean() || stored.is_number() ? stored.get<bool>() : mDefaults.boolForKey(kNewMFKKey);
    sheet.madeForKidsChannel = mMadeForKids;
    sheet.ownClient = account().clientID() != kDefaultClientID;
    sheet.details.madeForKids = mMadeForKids || remembered;
    if (const auto name = signedInUsername(); name && !name->empty())
        sheet.logOutTitle = "Log Out " + name->substr(0, name->find('@'));
    auto handler = mHandler;
    if (!mUploadHooks.showDetails) {
        if (handler) handler(0);
        return;
    }
    mUploadHooks.showDetails(sheet, [this, handler](int code, const UploadDetails& chosen) {
        if (code == kLogOutClicked) {
            logout();
            code = 0;
        }
        if (code == 1) {
            mChosen = chosen;
            mDefaults.setString(kYouTubePrivacyKey, chosen.privacy);
            if (!mMadeForKids) mDefaults.setBool(kUploadMFKKey, chosen.madeForKids);
        }
        if (handler) handler(code);
    });
}

void HVYouTube::uploadWithURL(const std::string& path, std::function<void(int)> completion) {
    const std::string file = path.rfind("file://", 0) == 0 ? QUrl(QString::fromStdString(path)).toLocalFile().toStdString() : path;
    if (!isSignedIn()) {
        HalvoLog("upload: nobody is signed in");
        return;
    }
    if (mUpload) {
        HalvoLog("upload: one runs already");
        return;
    }
    mUploadHandler = std::move(completion);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        HalvoLog("upload: no movie at the path");
        if (auto handler = std::move(mUploadHandler)) handler(kNoFile);
        return;
    }
    const Value category = mDefaults.objectForKey(kCurrentYTCatKey);
    const Value resource =
        uploadResource(mChosen, category.is_string() ? std::optional(category.get<std::string>()) : std::nullopt);
    if (!mUploadNetwork) mUploadNetwork = net::makeNetworkAccessManager();
    mUpload = std::make_shared<ResumableUpload>(mDefaults, mAccount, *mUploadNetwork, file, resource, mChunkBytes);
    if (mUploadHooks.startProgress) mUploadHooks.startProgress("Uploading " + mChosen.title + "...", [this] { cancel(); });
    mUpload->start(
        [this](qint64 sent, qint64 total) {
            if (mUploadHooks.setProgress && total > 0) mUploadHooks.setProgress(float(double(sent) / double(total)));
        },
        [this](const UploadOutcome& outcome) { uploadFinished(outcome); });
}

void HVYouTube::cancel() {
    if (!mUpload) return;
    if (mUploadHooks.stopProgress) mUploadHooks.stopProgress();
    mUpload->cancel();
    mUpload.reset();
    if (auto handler = std::move(mUploadHandler)) handler(kCancelled);
}

void HVYouTube::uploadFinished(const UploadOutcome& outcome) {
    // The upload object ends after this call returns.
    mainthread::post([keep = std::move(mUpload)] {});
    if (mUploadHooks.stopProgress) mUploadHooks.stopProgress();
    auto handler = std::move(mUploadHandler);
    if (!outcome.error) {
        const Value& id = outcome.video.is_object() ? outcome.video.value("id", Value()) : Value();
        const std::string address =
            id.is_string() ? webURL("/watch?v=" + QUrl::toPercentEncoding(QString::fromStdString(id.get<std::string>())).toStdString())
                           : "";
        HalvoLog("upload finished");
        if (mUploadHooks.alert)
            mUploadHooks.alert("Upload Finished", "Your video has been added to YouTube.", {"OK", "Go To YouTube"},
                               [this, address](int button) {
                                   if (button == 1 && !address.empty() && mUploadHooks.openURL)
                                       mUploadHooks.openURL(address);
                               });
        if (handler) handler(kUploaded);
        return;
    }
    const YouTubeError& error = *outcome.error;
    if (error.json.is_object() && error.json.value("error", Value()) == "invalid_grant") {
        HalvoLog("invalid_grant error");
        if (handler) handler(kSignInAgain);
        return;
    }
    HalvoLog("Youtube upload error displayed: %s", error.message.c_str());
    if (mUploadHooks.alert)
        mUploadHooks.alert("Upload Error", "Sorry, but something went wrong uploading to YouTube. (" + error.message + ")",
                           {"OK"}, [](int) {});
    if (handler) handler(error.status ? error.status : kNetworkFailure);
}

}  // namespace hv::youtube
