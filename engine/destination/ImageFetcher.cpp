#include "engine/destination/ImageFetcher.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "foundation/HalvoLogger.h"

namespace hv {

ImageFetcher::ImageFetcher(QNetworkAccessManager& network) : ImageFetcher(network, Limits{}) {}

ImageFetcher::ImageFetcher(QNetworkAccessManager& network, Limits limits) : mNetwork(network), mLimits(limits) {}

ImageFetcher::~ImageFetcher() = default;

void ImageFetcher::fetch(const std::string& key, const QUrl& url, Completion done) {
    if (contains(key)) {
        const QImage cached = image(key);
        if (done) done(cached);
        return;
    }
    if (failed(key)) {
        if (done) done(QImage());
        return;
    }
    const bool running = mPending.count(key) > 0;
    auto& waiting = mPending[key];
    if (done) waiting.push_back(std::move(done));
    if (!running) start(key, url, 0);
}

void ImageFetcher::start(const std::string& key, const QUrl& url, int redirects) {
    if (url.scheme() != "https" || url.host().isEmpty()) {
        finish(key, QImage(), redirects ? "redirected to an address that is not https" : "not an https address");
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = mNetwork.get(request);
    QPointer<QNetworkReply> guarded(reply);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [this, reply, key] {
        reply->setProperty("hvFailure", "took too long");
        reply->abort();
    });
    deadline->start(mLimits.deadlineMs);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (received > mLimits.maxDownloadBytes || total > mLimits.maxDownloadBytes) {
            reply->setProperty("hvFailure", "too large");
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, key, redirects] {
        reply->deleteLater();
        const QString failure = reply->property("hvFailure").toString();
        if (!failure.isEmpty()) {
            finish(key, QImage(), failure.toStdString());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) {
            const QUrl target = reply->url().resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
            if (redirects >= mLimits.maxRedirects) {
                finish(key, QImage(), "too many redirects");
                return;
            }
            start(key, target, redirects + 1);
            return;
        }
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            finish(key, QImage(), "the request failed (" + std::to_string(status) + ")");
            return;
        }
        std::string why;
        const QImage picture = decode(reply->readAll(), why);
        finish(key, picture, why);
    });
}

QImage ImageFetcher::decode(const QByteArray& data, std::string& failure) const {
    if (data.size() > mLimits.maxDownloadBytes) {
        failure = "too large";
        return QImage();
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > mLimits.maxSide || size.height() > mLimits.maxSide) {
        failure = size.isValid() ? "the picture is too large" : "not a picture";
        return QImage();
    }
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(mLimits.allocationLimitMB);
    QImage picture = reader.read();
    QImageReader::setAllocationLimit(previous);
    if (picture.isNull()) failure = "not a picture";
    return picture;
}

void ImageFetcher::finish(const std::string& key, const QImage& picture, const std::string& failure) {
    if (picture.isNull()) {
        // The address is not logged: it may carry the platform's signature.
        HalvoLog("image fetch failed: %s", failure.empty() ? "no picture" : failure.c_str());
        std::lock_guard<std::mutex> hold(mLock);
        mFailed[key] = failure.empty() ? "no picture" : failure;
    } else {
        insert(key, picture);
    }
    std::vector<Completion> waiting = std::move(mPending[key]);
    mPending.erase(key);
    for (Completion& done : waiting) done(picture);
}

QImage ImageFetcher::image(const std::string& key) {
    std::lock_guard<std::mutex> hold(mLock);
    auto found = mEntries.find(key);
    if (found == mEntries.end()) return QImage();
    mUse.splice(mUse.begin(), mUse, found->second.use);
    return found->second.image;
}

void ImageFetcher::insert(const std::string& key, const QImage& picture) {
    std::lock_guard<std::mutex> hold(mLock);
    if (auto found = mEntries.find(key); found != mEntries.end()) {
        mBytes -= found->second.image.sizeInBytes();
        mUse.erase(found->second.use);
        mEntries.erase(found);
    }
    mUse.push_front(key);
    mEntries[key] = Entry{picture, mUse.begin()};
    mBytes += picture.sizeInBytes();
    mFailed.erase(key);
    evict();
}

void ImageFetcher::evict() {
    while (!mUse.empty() && (mEntries.size() > mLimits.maxEntries || mBytes > mLimits.maxCacheBytes)) {
        const std::string oldest = mUse.back();
        mUse.pop_back();
        auto found = mEntries.find(oldest);
        mBytes -= found->second.image.sizeInBytes();
        mEntries.erase(found);
    }
}

bool ImageFetcher::contains(const std::string& key) const {
    std::lock_guard<std::mutex> hold(mLock);
    return mEntries.count(key) > 0;
}

bool ImageFetcher::failed(const std::string& key) const {
    std::lock_guard<std::mutex> hold(mLock);
    return mFailed.count(key) > 0;
}

void ImageFetcher::forgetFailures() {
    std::lock_guard<std::mutex> hold(mLock);
    mFailed.clear();
}

std::size_t ImageFetcher::entries() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mEntries.size();
}

std::int64_t ImageFetcher::bytes() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mBytes;
}

std::string ImageFetcher::failure(const std::string& key) const {
    std::lock_guard<std::mutex> hold(mLock);
    auto found = mFailed.find(key);
    return found == mFailed.end() ? std::string() : found->second;
}

}  // namespace hv
