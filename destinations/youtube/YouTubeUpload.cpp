#include "destinations/youtube/YouTubeUpload.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "destinations/youtube/YouTubeAccount.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "destinations/youtube/YouTubeText.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"

namespace hv::youtube {

std::string movieContentType(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char head[12] = {};
    if (!file.read(head, sizeof head) || std::string(head + 4, 4) != "ftyp") return "application/octet-stream";
    const std::string brand(head + 8, 4);
    if (brand == "qt  ") return "video/quicktime";
    static const char* const mp4Brands[] = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6",
                                            "mp41", "mp42", "avc1", "dash", "M4V "};
    for (const char* mp4 : mp4Brands)
        if (brand == mp4) return "video/mp4";
    return "application/octet-stream";
}

Value uploadResource(const UploadDetails& details, const std::optional<std::string>& category) {
    std::string privacy = details.privacy;
    std::transform(privacy.begin(), privacy.end(), privacy.begin(), [](unsigned char c) { return std::tolower(c); });
    Value resource;
    resource["status"]["privacyStatus"] = privacy;
    if (details.madeForKids) resource["status"]["selfDeclaredMadeForKids"] = true;
    resource["snippet"]["title"] = acceptableTitle(details.title);
    if (category && !category->empty()) resource["snippet"]["categoryId"] = *category;
    if (!details.description.empty()) resource["snippet"]["description"] = acceptableDescription(details.description);
    return resource;
}

namespace {

// A 308 here says how much arrived; it is no redirect to follow.
QNetworkRequest uploadRequest(const QUrl& url, const std::string& token) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
    return request;
}

// The answer's status; 0 when nothing answered, or when the connection
// dropped before a success's answer was whole (a head alone proves nothing).
int statusOf(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool cut = reply->error() != QNetworkReply::NoError && status >= 200 && status < 400;
    return cut ? 0 : status;
}

Value jsonOf(const QByteArray& body) {
    const Value json = parseBoundedJson(body.toStdString(), kServiceAnswerLimits, "A YouTube upload answer");
    return json.is_discarded() ? Value() : json;
}

std::string errorMessage(const Value& json) {
    if (!json.is_object() || !json.contains("error") || !json["error"].is_object()) return "";
    const Value& message = json["error"].value("message", Value());
    return message.is_string() ? message.get<std::string>() : "";
}

}  // namespace

ResumableUpload::ResumableUpload(UserDefaults& defaults, YouTubeAccount& account, QNetworkAccessManager& network,
                                 std::string path, Value resource, qint64 chunkBytes)
    : mDefaults(defaults),
      mAccount(account),
      mNetwork(network),
      mPath(std::move(path)),
      mResource(std::move(resource)),
      mChunkBytes(std::max<qint64>(chunkBytes, 1)) {}

ResumableUpload::~ResumableUpload() { cancel(); }

void ResumableUpload::start(Progress progress, Done done) {
    mProgress = std::move(progress);
    mDone = std::move(done);
    mTotal = QFile(QString::fromStdString(mPath)).size();
    mContentType = movieContentType(mPath);
    HalvoLog("YouTube upload: %lld bytes as %s", static_cast<long long>(mTotal), mContentType.c_str());
    withToken([this](const std::string& token) { createSession(token); });
}

void ResumableUpload::cancel() {
    if (mEnded) return;
    mEnded = true;
    mDone = nullptr;
    if (QNetworkReply* reply = std::exchange(mInFlight, nullptr)) {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    HalvoLog("YouTube upload: cancelled");
}

void ResumableUpload::withToken(std::function<void(const std::string& token)> next) {
    std::weak_ptr<ResumableUpload> weak = weak_from_this();
    mAccount.withAccessToken([weak, next = std::move(next)](const TokenOutcome& outcome) {
        auto self = weak.lock();
        if (!self || self->mEnded) return;
        if (outcome.accessToken) {
            next(*outcome.accessToken);
            return;
        }
        const Value& description =
            outcome.refusal.is_object() ? outcome.refusal.value("error_description", Value()) : Value();
        self->fail(0,
                   description.is_string() ? description.get<std::string>()
                                           : (outcome.errorText.empty() ? "The sign-in was refused." : outcome.errorText),
                   outcome.refusal);
    });
}

QNetworkReply* ResumableUpload::track(QNetworkReply* reply) {
    mInFlight = reply;
    return reply;
}

void ResumableUpload::createSession(const std::string& token) {
    const auto host = hostSetting(HOST_YOUTUBE_API, mDefaults);
    if (!host) {
        fail(0, "no YouTube host");
        return;
    }
    QUrl url(QString::fromStdString(httpsURL(*host, std::string("/upload") + kDataAPIPath + "/videos")));
    url.setQuery("uploadType=resumable&part=snippet,status");
    QNetworkRequest request = uploadRequest(url, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
    request.setRawHeader("X-Upload-Content-Type", QByteArray::fromStdString(mContentType));
    request.setRawHeader("X-Upload-Content-Length", QByteArray::number(mTotal));
    request.setTransferTimeout(30000);
    QNetworkReply* reply = track(mNetwork.post(request, QByteArray::fromStdString(mResource.dump())));
    std::weak_ptr<ResumableUpload> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, token] {
        reply->deleteLater();
        if (auto self = weak.lock()) self->sessionAnswered(reply, token);
    });
}

void ResumableUpload::sessionAnswered(QNetworkReply* reply, const std::string& token) {
    mInFlight = nullptr;
    const int status = statusOf(reply);
    const QByteArray body = reply->readAll();
    if (status == 401 && !mRefreshed) {
        HalvoLog("YouTube upload: the start refused the token; refreshing once");
        mRefreshed = true;
        mAccount.invalidateAccessToken(token);
        withToken([this](const std::string& fresh) { createSession(fresh); });
        return;
    }
    if (status < 200 || status >= 300) {
        const Value json = jsonOf(body);
        const std::string message = errorMessage(json);
        fail(status, message.empty() ? (status ? "HTTP " + std::to_string(status) : reply->errorString().toStdString())
                                     : message,
             json);
        return;
    }
    // The upload address must be the API host's own: the file and the token go nowhere else.
    const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    const auto host = hostSetting(HOST_YOUTUBE_API, mDefaults);
    const QUrl expected(QString::fromStdString(httpsURL(host.value_or(""), "/")));
    if (location.scheme() != "https" || location.host() != expected.host() ||
        location.port(443) != expected.port(443)) {
        HalvoLog("YouTube upload: the start named no upload address on the API host");
        fail(status, "YouTube did not name an upload address.");
        return;
    }
    mUploadAddress = location.toString(QUrl::FullyEncoded).toStdString();
    mRefreshed = false;
    sendChunk(token);
}

void ResumableUpload::sendChunk(const std::string& token) {
    QFile file(QString::fromStdString(mPath));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(mOffset)) {
        fail(0, "The movie could not be read.");
        return;
    }
    const QByteArray chunk = file.read(std::min(mChunkBytes, mTotal - mOffset));
    if (chunk.size() != std::min(mChunkBytes, mTotal - mOffset) || (chunk.isEmpty() && mTotal > 0)) {
        fail(0, "The movie could not be read.");
        return;
    }
    QNetworkRequest request = uploadRequest(QUrl(QString::fromStdString(mUploadAddress), QUrl::StrictMode), token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(mContentType));
    request.setRawHeader("Content-Range", mTotal == 0 ? QByteArray("bytes */0")
                                                      : "bytes " + QByteArray::number(mOffset) + '-' +
                                                            QByteArray::number(mOffset + chunk.size() - 1) + '/' +
                                                            QByteArray::number(mTotal));
    request.setTransferTimeout(60000);
    HalvoLog("YouTube upload: %lld bytes from %lld", static_cast<long long>(chunk.size()),
             static_cast<long long>(mOffset));
    mAsked = false;
    QNetworkReply* reply = track(mNetwork.put(request, chunk));
    const qint64 base = mOffset;
    std::weak_ptr<ResumableUpload> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [weak, base](qint64 sent, qint64) {
        auto self = weak.lock();
        if (self && !self->mEnded && self->mProgress) self->mProgress(base + sent, self->mTotal);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, token] {
        reply->deleteLater();
        if (auto self = weak.lock()) self->chunkAnswered(reply, token);
    });
}

void ResumableUpload::askWhatArrived(const std::string& token) {
    QNetworkRequest request = uploadRequest(QUrl(QString::fromStdString(mUploadAddress), QUrl::StrictMode), token);
    request.setRawHeader("Content-Range", "bytes */" + QByteArray::number(mTotal));
    request.setTransferTimeout(30000);
    HalvoLog("YouTube upload: asking what arrived");
    mAsked = true;
    QNetworkReply* reply = track(mNetwork.put(request, QByteArray()));
    std::weak_ptr<ResumableUpload> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply, token] {
        reply->deleteLater();
        if (auto self = weak.lock()) self->chunkAnswered(reply, token);
    });
}

qint64 ResumableUpload::arrived(QNetworkReply* reply) {
    const QByteArray range = reply->rawHeader("Range");
    const qsizetype dash = range.lastIndexOf('-');
    if (!range.startsWith("bytes=0-") || dash < 0) return 0;
    bool ok = false;
    const qint64 last = range.mid(dash + 1).toLongLong(&ok);
    return ok ? last + 1 : 0;
}

void ResumableUpload::chunkAnswered(QNetworkReply* reply, const std::string& token) {
    mInFlight = nullptr;
    if (mEnded) return;
    const int status = statusOf(reply);
    const QByteArray body = reply->readAll();
    HalvoLog("YouTube upload: answered %d", status);
    if (status == 200 || status == 201) {
        if (mProgress) mProgress(mTotal, mTotal);
        finish({jsonOf(body), std::nullopt});
        return;
    }
    if (status == 308) {
        const qint64 next = arrived(reply);
        if (next > mOffset) {
            mResumesLeft = kResumes;  // progress made: the resumes count afresh
        } else if (!mAsked && mResumesLeft-- == 0) {  // a chunk that left nothing
            fail(status, "YouTube took none of the movie.");
            return;
        }
        mOffset = std::clamp<qint64>(next, 0, mTotal);
        mRefreshed = false;
        sendChunk(token);
        return;
    }
    if (status == 401 && !mRefreshed) {
        HalvoLog("YouTube upload: the token was refused; refreshing once");
        mRefreshed = true;
        mAccount.invalidateAccessToken(token);
        withToken([this](const std::string& fresh) { askWhatArrived(fresh); });
        return;
    }
    if ((status == 0 || status >= 500) && mResumesLeft > 0) {
        --mResumesLeft;
        HalvoLog("YouTube upload: interrupted (%d); resuming", status);
        withToken([this](const std::string& fresh) { askWhatArrived(fresh); });
        return;
    }
    const Value json = jsonOf(body);
    const std::string message = errorMessage(json);
    fail(status,
         message.empty() ? (status ? "HTTP " + std::to_string(status) : reply->errorString().toStdString()) : message,
         json);
}

void ResumableUpload::fail(int status, const std::string& message, const Value& json) {
    YouTubeError error;
    error.status = status;
    error.message = message;
    error.reason = YouTubeService::reasonOf(json);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) error.json = json;
    HalvoLog("YouTube upload: failed: %d %s", status, message.c_str());
    finish({nullptr, error});
}

void ResumableUpload::finish(UploadOutcome outcome) {
    if (mEnded) return;
    mEnded = true;
    Done done = std::move(mDone);
    if (done) done(outcome);
}

}  // namespace hv::youtube
