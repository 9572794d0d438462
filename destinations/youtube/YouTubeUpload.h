#pragma once
// Sending a recording to YouTube as an ordinary video, in resumable steps:
//
//   POST /upload/youtube/v3/videos?uploadType=resumable   the video resource,
//        X-Upload-Content-Type and X-Upload-Content-Length; the answer's
//        Location is the upload address (a capability: never logged)
//   PUT  <upload address>   the file in chunks read from disk, each with
//        "Content-Range: bytes a-b/N"; 308 names what arrived ("Range:
//        bytes=0-x"), 200 or 201 carries the video
//
// A 5xx answer or a dropped connection asks "bytes */N" and goes on from what
// arrived, three times; a 401 refreshes the access token once and goes on.
// Cancel aborts the request in flight and sends nothing more, so no video
// exists unless the last byte arrived.
//
// Main thread only (the account's tokens and the network replies live there).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "destinations/youtube/YouTubeService.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace hv::youtube {

class YouTubeAccount;

// The type a movie is sent as, by its ftyp box's major brand: "qt  " a
// QuickTime movie, the ISO and MP4 brands MP4, anything else plain bytes.
std::string movieContentType(const std::string& path);

// What the details sheet shows and what the user leaves in it.
struct UploadDetails {
    std::string title, description;
    std::string privacy = "Public";  // the item's title: "Public", "Unlisted" or "Private"
    bool madeForKids = false;        // the check box
};

// The video resource sent with the upload: privacy in lower case, made for
// kids only when ticked, the category when one is chosen, the description
// when not empty.
Value uploadResource(const UploadDetails& details, const std::optional<std::string>& category);

// How an upload ended.
struct UploadOutcome {
    Value video;  // the video resource the platform made (null unless it finished)
    std::optional<YouTubeError> error;
};

class ResumableUpload : public std::enable_shared_from_this<ResumableUpload> {
public:
    static constexpr qint64 kChunkBytes = 8 * 1024 * 1024;
    static constexpr int kResumes = 3;
    using Progress = std::function<void(qint64 sent, qint64 total)>;
    using Done = std::function<void(const UploadOutcome&)>;

    ResumableUpload(UserDefaults& defaults, YouTubeAccount& account, QNetworkAccessManager& network,
                    std::string path, Value resource, qint64 chunkBytes = kChunkBytes);
    ~ResumableUpload();

    // `done` runs once, on the main thread, unless the upload is cancelled first.
    void start(Progress progress, Done done);
    // Aborts the request in flight; nothing more is sent and `done` never runs.
    void cancel();

private:
    void withToken(std::function<void(const std::string& token)> next);
    void createSession(const std::string& token);
    void sessionAnswered(QNetworkReply* reply, const std::string& token);
    void sendChunk(const std::string& token);
    void askWhatArrived(const std::string& token);
    void chunkAnswered(QNetworkReply* reply, const std::string& token);
    // A 308's "Range: bytes=0-x": x + 1, or 0 without one.
    static qint64 arrived(QNetworkReply* reply);
    void finish(UploadOutcome outcome);
    void fail(int status, const std::string& message, const Value& json = nullptr);
    QNetworkReply* track(QNetworkReply* reply);

    UserDefaults& mDefaults;
    YouTubeAccount& mAccount;
    QNetworkAccessManager& mNetwork;
    std::string mPath, mContentType;
    Value mResource;
    qint64 mChunkBytes, mTotal = 0, mOffset = 0;
    std::string mUploadAddress;
    Progress mProgress;
    Done mDone;
    QNetworkReply* mInFlight = nullptr;
    int mResumesLeft = kResumes;
    bool mRefreshed = false, mEnded = false, mAsked = false;
};

}  // namespace hv::youtube
