// Fetching pictures whose addresses come from the platforms: only https, few
// redirects, small downloads, bounded decodes, one request per key, and a
// cache that stays within its bounds. Against the fake platform over TLS.
#include "engine/destination/ImageFetcher.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QtEndian>

#include "tests/support/PngBytes.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

class ImageFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        ASSERT_TRUE(plain.ok()) << plain.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakeResponse picture{200, "image/png", {}, png(Qt::red)};
        fake.route("GET", "/avatar", picture);
        plain.route("GET", "/", picture);
        for (int i = 1; i <= 4; ++i) {
            FakeResponse hop{302, "text/plain", {{"Location", fake.url("/hop" + QByteArray::number(i + 1))}}, ""};
            fake.route("GET", "/hop" + QByteArray::number(i), hop);
        }
        fake.route("GET", "/hop5", picture);
        fake.route("GET", "/to-http", FakeResponse{302, "text/plain", {{"Location", plain.url("/avatar")}}, ""});
        fake.route("GET", "/big", FakeResponse{200, "image/png", {}, QByteArray(3 * 1024 * 1024, 'x')});
        FakeResponse slow = picture;
        slow.delayMs = 600000;
        fake.route("GET", "/slow", slow);
        fake.route("GET", "/huge", FakeResponse{200, "image/png", {}, pngClaiming(20000, 20000)});
        fake.route("GET", "/text", FakeResponse::text("not a picture"));
    }

    // Fetches and waits for the answer.
    QImage get(ImageFetcher& fetcher, const std::string& key, const QByteArray& url) {
        bool answered = false;
        QImage got;
        fetcher.fetch(key, QUrl(QString::fromUtf8(url)), [&](const QImage& image) {
            answered = true;
            got = image;
        });
        EXPECT_TRUE(pumpUntil([&] { return answered; })) << key;
        return got;
    }

    QApplication& app = destinationQtApp();
    FakePlatform fake;
    FakePlatform plain{FakePlatform::Options{false, false}};
    QNetworkAccessManager network;
};

TEST_F(ImageFetcherTest, OnlySmallHttpsPicturesOfBoundedSizeAreFetched) {
    ImageFetcher fetcher(network);
    const QImage avatar = get(fetcher, "ok", fake.url("/avatar"));
    ASSERT_FALSE(avatar.isNull());
    EXPECT_EQ(avatar.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(get(fetcher, "three hops", fake.url("/hop2")).isNull()) << fetcher.failure("three hops");

    struct Case {
        const char* key;
        QByteArray url;
        const char* why;
    };
    const Case cases[] = {
        {"http", plain.url("/avatar"), "not an https address"},
        {"redirect to http", fake.url("/to-http"), "redirected to an address that is not https"},
        {"four hops", fake.url("/hop1"), "too many redirects"},
        {"3 MiB", fake.url("/big"), "too large"},
        {"20000x20000", fake.url("/huge"), "the picture is too large"},
        {"text", fake.url("/text"), "not a picture"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(get(fetcher, c.key, c.url).isNull()) << c.key;
        EXPECT_EQ(fetcher.failure(c.key), c.why) << c.key;
    }
    EXPECT_TRUE(plain.requests().empty()) << "nothing goes out over plain http";

    // A server that never answers is given up at the deadline (shortened here).
    ImageFetcher::Limits limits;
    limits.deadlineMs = 300;
    ImageFetcher impatient(network, limits);
    EXPECT_TRUE(get(impatient, "slow", fake.url("/slow")).isNull());
    EXPECT_EQ(impatient.failure("slow"), "took too long");
}

TEST_F(ImageFetcherTest, OneRequestPerKeyAndAFailedKeyWaitsUntilFailuresAreForgotten) {
    ImageFetcher fetcher(network);
    int answers = 0;
    for (int i = 0; i < 3; ++i)
        fetcher.fetch("u1", QUrl(QString::fromUtf8(fake.url("/avatar"))), [&](const QImage& image) {
            answers += !image.isNull();
        });
    ASSERT_TRUE(pumpUntil([&] { return answers == 3; }));
    EXPECT_EQ(fake.requestCount("GET", "/avatar"), 1);
    EXPECT_FALSE(get(fetcher, "u1", fake.url("/avatar")).isNull());
    EXPECT_EQ(fake.requestCount("GET", "/avatar"), 1) << "from the cache";

    EXPECT_TRUE(get(fetcher, "u2", fake.url("/text")).isNull());
    EXPECT_TRUE(get(fetcher, "u2", fake.url("/avatar")).isNull());
    EXPECT_EQ(fake.requestCount("GET", "/avatar"), 1) << "a failed key is not fetched again";
    fetcher.forgetFailures();
    EXPECT_FALSE(get(fetcher, "u2", fake.url("/avatar")).isNull());
}

TEST_F(ImageFetcherTest, TheCacheDropsTheLeastRecentlyUsedPastItsEntriesOrBytes) {
    ImageFetcher::Limits limits;
    limits.maxEntries = 2;
    ImageFetcher fetcher(network, limits);
    for (const char* key : {"a", "b"}) ASSERT_FALSE(get(fetcher, key, fake.url("/avatar")).isNull());
    EXPECT_FALSE(fetcher.image("a").isNull());  // "a" used last
    ASSERT_FALSE(get(fetcher, "c", fake.url("/avatar")).isNull());
    EXPECT_TRUE(fetcher.contains("a"));
    EXPECT_FALSE(fetcher.contains("b"));
    EXPECT_EQ(fetcher.entries(), 2u);

    QImage big(64, 64, QImage::Format_ARGB32);  // 16 KiB
    ImageFetcher::Limits byBytes;
    byBytes.maxCacheBytes = 40 * 1024;
    ImageFetcher bounded(network, byBytes);
    for (const char* key : {"x", "y", "z"}) bounded.insert(key, big);
    EXPECT_EQ(bounded.entries(), 2u);
    EXPECT_FALSE(bounded.contains("x"));
    EXPECT_LE(bounded.bytes(), byBytes.maxCacheBytes);
}

}  // namespace
}  // namespace hv::test
