#pragma once
// HVYouTube: the studio's one YouTube sign-in and Data API client, shared by
// the YouTube destination and the upload of recordings. It restores the kept
// sign-in at set-up, signs in through the browser, reads the channel's title
// (the name the main window shows) and whether it is made for kids, signs
// out, and sends a recording as a video: a details sheet, the upload with a
// progress sheet whose Cancel stops it, and an alert with the result.
//
// Main thread, except the name, which the "ytqueue" replies write.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "destinations/youtube/YouTubeAccount.h"
#include "destinations/youtube/YouTubeService.h"
#include "destinations/youtube/YouTubeUpload.h"
#include "neighbours/AppDestinations.h"

namespace hv::youtube {

// What the upload shows, as the studio draws it. Main thread.
struct UploadHooks {
    // The details sheet opened on `details`; `done` gets 1 (Upload, with what
    // the user left in it), 0 (Cancel) or kLogOutClicked.
    struct Sheet {
        UploadDetails details;
        bool madeForKidsChannel = false;  // the box is on and stays on
        std::string logOutTitle;          // "Log Out ann"
        // Signed in through a Google project of the user's own (YOUTUBE_CLIENT_ID):
        // until Google verifies it, its uploads are locked to private.
        bool ownClient = false;
    };
    std::function<void(const Sheet& sheet, std::function<void(int code, const UploadDetails& chosen)> done)>
        showDetails;
    // The progress sheet: its label and what its Cancel calls; the fraction sent; gone.
    std::function<void(const std::string& label, std::function<void()> cancel)> startProgress;
    std::function<void(float value)> setProgress;
    std::function<void()> stopProgress;
    // An alert on the main window; `done` gets the index of the button pressed.
    std::function<void(const std::string& message, const std::string& text, const std::vector<std::string>& buttons,
                       std::function<void(int button)> done)>
        alert;
    // Opens an https address in the user's browser.
    std::function<void(const std::string& url)> openURL;
};

class HVYouTube : public AppYouTubeAccount {
public:
    // The results an upload's handler hears besides an error's code.
    static constexpr int kUploaded = 0, kNoFile = -1, kCancelled = -2, kSignInAgain = -999;
    // A failure no HTTP status names (nothing answered).
    static constexpr int kNetworkFailure = -3;
    static constexpr int kLogOutClicked = 2;

    HVYouTube(UserDefaults& defaults, YouTubeAccount::OpenBrowser openBrowser,
              std::function<std::optional<std::string>()> keychainName, YouTubeAccount::Clock clock = {});
    ~HVYouTube() override;

    YouTubeAccount& account() { return mAccount; }
    YouTubeService& service() { return mService; }

    // Restores the kept sign-in and reads the channel's name; `changed` runs
    // (on "ytqueue") once the name is known.
    void setupAuth(std::function<void()> changed);
    bool doneSetup() const { return mDoneSetup; }
    // The channel title, else the e-mail address while signed in; none signed out.
    std::optional<std::string> signedInUsername();
    bool isSignedIn() { return signedInUsername().has_value(); }
    void getChannelName(std::function<void()> changed);
    // Opens the browser; `done` runs on the main thread with the failure, if any.
    // Every sign-in (Log In's, an upload's) waits with the same sheet.
    void signIn(std::function<void(std::optional<std::string> failure)> done);
    // The sign-in waits in the browser: a sheet whose Cancel calls `cancel` shows; it goes at the end.
    struct SignInWait {
        std::function<void(std::function<void()> cancel)> show;
        std::function<void()> close;
    };
    void setSignInWait(SignInWait wait) { mSignInWait = std::move(wait); }
    void softLogout();
    void logout() override;

    // ---- Upload of recordings ----
    void setUploadHooks(UploadHooks hooks) { mUploadHooks = std::move(hooks); }
    // The channel's own made-for-kids flag (read with its name).
    bool mfk() const { return mMadeForKids; }
    // Asks for the video's details, signing in first when nobody is; the
    // handler gets 1 for Upload, 0 otherwise, and nothing when the sign-in fails.
    void getMovieInfoForFile(const std::string& title, const std::string& description,
                             std::function<void(int)> completion) override;
    // Uploads the file (a path or a file URL) with the details the sheet
    // left; the handler gets a result above or the failure's HTTP status.
    // Signed out, nothing happens.
    void uploadWithURL(const std::string& path, std::function<void(int)> completion) override;
    // The progress sheet's Cancel: the handler hears kCancelled, no alert shows.
    void cancel();
    bool uploading() const { return mUpload != nullptr; }
    // The size of each PUT (8 MiB unless a test makes it smaller).
    void setUploadChunkBytes(qint64 bytes) { mChunkBytes = bytes; }

private:
    void doGetMovieInfo();
    void uploadFinished(const UploadOutcome& outcome);
    std::string webURL(const std::string& path) const;

    UserDefaults& mDefaults;
    YouTubeAccount mAccount;
    YouTubeService mService;
    bool mDoneSetup = false;
    std::mutex mNameLock;
    std::optional<std::string> mUserName;
    std::function<void()> mNameChanged;
    std::atomic<bool> mMadeForKids{false};

    SignInWait mSignInWait;
    UploadHooks mUploadHooks;
    std::unique_ptr<QNetworkAccessManager> mUploadNetwork;
    std::string mRecordingFileName, mRecordingDesc;
    std::function<void(int)> mHandler, mUploadHandler;
    UploadDetails mChosen;
    std::shared_ptr<ResumableUpload> mUpload;
    qint64 mChunkBytes = ResumableUpload::kChunkBytes;
};

}  // namespace hv::youtube
