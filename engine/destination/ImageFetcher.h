#pragma once
// ImageFetcher: pictures from the web (commenters' avatars, emotes) fetched
// and kept with care, since their addresses come from the platforms' replies.
//
// Only https addresses are fetched (anything else is refused before a
// request goes out), with at most three redirects, each to https again. A
// download is abandoned past 2 MiB or 10 s; the picture is decoded under an
// allocation limit and refused when a side is longer than 4096 pixels (read
// from its header, before decoding). One fetch runs per key at a time; a key
// that failed is not fetched again until forgetFailures(). Pictures are kept
// in a cache bounded by entries and bytes, the least recently used dropped
// first.
//
// fetch() on the main thread, where completions run too; the cache's own
// calls (image, insert, contains, failed, forgetFailures) from any thread.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace hv {

class ImageFetcher {
public:
    struct Limits {
        std::int64_t maxDownloadBytes = 2 * 1024 * 1024;
        int deadlineMs = 10000;
        int maxRedirects = 3;
        int maxSide = 4096;
        int allocationLimitMB = 64;
        std::size_t maxEntries = 500;
        std::int64_t maxCacheBytes = 64 * 1024 * 1024;
    };
    // The picture, or a null image when the fetch failed.
    using Completion = std::function<void(const QImage&)>;

    explicit ImageFetcher(QNetworkAccessManager& network);
    ImageFetcher(QNetworkAccessManager& network, Limits limits);
    ~ImageFetcher();
    ImageFetcher(const ImageFetcher&) = delete;
    ImageFetcher& operator=(const ImageFetcher&) = delete;

    // The picture for `key` from `url`: at once from the cache, else once the
    // fetch ends (joining one under way). A key that failed answers a null
    // image at once, without a request.
    void fetch(const std::string& key, const QUrl& url, Completion done = {});

    // The cached picture (null when none), marked as just used.
    QImage image(const std::string& key);
    bool contains(const std::string& key) const;
    bool failed(const std::string& key) const;
    // Puts a picture in the cache (one that came another way).
    void insert(const std::string& key, const QImage& image);
    // Failed keys may be fetched again.
    void forgetFailures();

    std::size_t entries() const;
    std::int64_t bytes() const;
    const Limits& limits() const { return mLimits; }

    // Why the last fetch of `key` failed ("" when it did not): for logs and tests.
    std::string failure(const std::string& key) const;

private:
    struct Entry {
        QImage image;
        std::list<std::string>::iterator use;
    };
    void start(const std::string& key, const QUrl& url, int redirects);
    void finish(const std::string& key, const QImage& image, const std::string& failure);
    QImage decode(const QByteArray& data, std::string& failure) const;
    void evict();

    QNetworkAccessManager& mNetwork;
    Limits mLimits;
    mutable std::mutex mLock;  // the cache and the failures
    std::map<std::string, Entry> mEntries;
    std::list<std::string> mUse;  // most recent first
    std::int64_t mBytes = 0;
    std::map<std::string, std::vector<Completion>> mPending;
    std::map<std::string, std::string> mFailed;  // key -> why
};

}  // namespace hv
