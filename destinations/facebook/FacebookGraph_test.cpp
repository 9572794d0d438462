// Graph requests: the versioned paths, the paged read's caps, cut-off and
// errors on a scripted fetch, and the blocking request against the emulated
// Graph host over TLS (token in a header, never in the URL; refused on the
// main thread).
#include "destinations/facebook/FacebookGraph.h"

#include <future>

#include <gtest/gtest.h>

#include "destinations/facebook/FacebookConstants.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/LivePeers.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::facebook {
namespace {

using test::FakePlatform;
using test::FakeRequest;
using test::FakeResponse;

constexpr double kNow = 2000000000.0;

// A Graph page: `count` items (the last created `lastAge` seconds before kNow),
// with a paging link to page `next` when it is not 0.
Value page(int first, int count, int next, double lastAge = 3600) {
    Value data = Value::array();
    for (int i = 0; i < count; ++i)
        data.push_back({{"id", std::to_string(first + i)}, {"creation_time", formatGraphDate(kNow - (i + 1 == count ? lastAge : 60))}});
    Value json = {{"data", data}};
    if (next)
        json["paging"]["next"] =
            "https://graph.example:443/v26.0/me/live_videos?after=" + std::to_string(next) + "&access_token=leaked-in-link";
    return json;
}

GraphReply answer(Value json) {
    GraphReply r;
    r.answered = true;
    r.httpStatus = 200;
    r.json = std::move(json);
    return r;
}

struct PagedCase {
    const char* name;
    bool limit, dateLimit;
    std::function<GraphReply(int page)> script;
    int pages;                // pages fetched
    int items;                // -1: no items (an error)
    int errorCode;
};

TEST(FacebookGraphPagedRead, CapsCutOffAndErrors) {
    const Value graphError = {{"message", "bad"}, {"code", 190}};
    const std::vector<PagedCase> cases = {
        {"tenth page with a next link stops at the safety limit", true, false,
         [](int n) { return answer(page(n * 10, 2, n + 1)); }, 10, 20, 0},
        {"without the limit the read goes on until no next link", false, false,
         [](int n) { return answer(page(n * 10, 2, n < 15 ? n + 1 : 0)); }, 15, 30, 0},
        {"with the date limit the cap is 20", false, true,
         [](int n) { return answer(page(n * 10, 1, n + 1)); }, 20, 20, 0},
        {"an object without data is one item", true, false,
         [](int) { return answer({{"id", "1"}, {"status", "LIVE"}}); }, 1, 1, 0},
        {"a page whose last item is older than 8 days ends the dated read", true, true,
         [](int n) { return answer(page(n * 10, 3, n + 1, n == 2 ? 691201 : 3600)); }, 2, 6, 0},
        {"an old last item does not end an undated read", true, false,
         [](int n) { return answer(page(n * 10, 3, n < 3 ? n + 1 : 0, 691201)); }, 3, 9, 0},
        {"an error on page 2 answers page 1's items", true, false,
         [&](int n) { return n == 1 ? answer(page(10, 4, 2)) : answer({{"error", graphError}}); }, 2, 4, 0},
        {"an error on page 1 is code 98700", true, false, [&](int) { return answer({{"error", graphError}}); }, 1, -1,
         PagedRead::kGraphErrorCode},
        {"no reply is the transport error", true, false,
         [](int) {
             GraphReply r;
             r.transportError = 99;
             return r;
         },
         1, -1, 99},
        {"a reply that is not JSON is a failure", true, false,
         [](int) {
             GraphReply r = answer(nullptr);
             r.body = "<html>";
             return r;
         },
         1, -1, 0},
    };
    for (const PagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int fetched = 0;
        std::vector<GraphRequest> sent;
        const PagedRead read = FacebookGraph::getDataFromFacebook(
            QUrl("https://graph.example:443/v26.0/me/live_videos?fields=id"), "user-token", c.limit, c.dateLimit,
            [&](const GraphRequest& r) {
                sent.push_back(r);
                return c.script(++fetched);
            },
            kNow);
        EXPECT_EQ(fetched, c.pages);
        EXPECT_EQ(read.items ? int(read.items->size()) : -1, c.items);
        EXPECT_EQ(read.errorCode, c.errorCode);
        if (c.errorCode == PagedRead::kGraphErrorCode) {
            EXPECT_EQ(read.graphError, graphError);
        }
        for (const GraphRequest& r : sent) {
            EXPECT_EQ(r.token, "user-token");
            EXPECT_FALSE(r.url.hasQuery() && r.url.query().contains("access_token")) << r.url.toString().toStdString();
        }
    }
}

TEST(FacebookGraphPagedRead, APagingLinkToAnotherHostIsNotFollowed) {
    int fetched = 0;
    const PagedRead read = FacebookGraph::getDataFromFacebook(
        QUrl("https://graph.example/v26.0/me/accounts"), "t", true, false,
        [&](const GraphRequest&) {
            ++fetched;
            Value json = page(0, 2, 0);
            json["paging"]["next"] = "https://graph.example.attacker.net/v26.0/me/accounts?after=2";
            return answer(json);
        },
        kNow);
    EXPECT_EQ(fetched, 1);
    ASSERT_TRUE(read.items);
    EXPECT_EQ(read.items->size(), 2u);
}

TEST(FacebookGraphPaths, EveryPathTakesTheVersionSettingOnTheGraphHost) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    auto url = graphURL(defaults, "/me/permissions", {{"fields", "a,b"}, {"q", "x y&z"}});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), "https://graph.facebook.com/v26.0/me/permissions?fields=a%2Cb&q=x%20y%26z");
    defaults.setString(FACEBOOK_GRAPH_VERSION, "v27.0");
    defaults.setString(HOST_FACEBOOK_GRAPH.key, "127.0.0.1:4443");
    EXPECT_EQ(graphURL(defaults, "/dialog/oauth")->toString().toStdString(), "https://127.0.0.1:4443/v27.0/dialog/oauth");
    defaults.setString(HOST_FACEBOOK_GRAPH.key, "");
    EXPECT_FALSE(graphURL(defaults, "/me"));
    EXPECT_EQ(appID(defaults), "726048193570612");
    EXPECT_EQ(loggableURL(QUrl("https://h:1/p/q?access_token=secret#frag")), "https://h:1/p/q");
}

TEST(FacebookGraphPaths, GraphDatesInEachZoneForm) {
    EXPECT_EQ(parseGraphDate("2033-05-18T03:33:20+0000"), kNow);
    EXPECT_EQ(parseGraphDate("2033-05-18T05:33:20+02:00"), kNow);
    EXPECT_EQ(parseGraphDate("2033-05-18T03:33:20Z"), kNow);
    EXPECT_FALSE(parseGraphDate("yesterday"));
    EXPECT_EQ(formatGraphDate(kNow), "2033-05-18T03:33:20+0000");
}

class FacebookGraphRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok()) << fake.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
    }
    GraphReply sendFromBackground(const GraphRequest& request) {
        auto answer = std::async(std::launch::async, [&] { return graph.sendSynchronousRequest(request); });
        EXPECT_TRUE(test::pumpUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }
    QApplication& app = test::destinationQtApp();
    FakePlatform fake;
    FacebookGraph graph;
};

TEST_F(FacebookGraphRequests, TheTokenTravelsInAHeaderAndTheReplyIsParsed) {
    fake.route("POST", "/v26.0/42/live_videos", FakeResponse::json(R"({"id":"777","stream_url":"rtmp://x/y"})"));
    GraphRequest request;
    request.method = "POST";
    request.url = QUrl(fake.url("/v26.0/42/live_videos?fields=id"));
    request.token = "EAAB-secret";
    request.body = R"({"title":""})";
    request.contentType = "application/json";
    const GraphReply reply = sendFromBackground(request);
    ASSERT_TRUE(reply.answered) << reply.errorText;
    EXPECT_EQ(reply.httpStatus, 200);
    EXPECT_EQ(reply.json.value("id", ""), "777");
    ASSERT_EQ(fake.requests().size(), 1u);
    const FakeRequest& got = fake.requests().front();
    EXPECT_EQ(got.header("Authorization"), "Bearer EAAB-secret");
    EXPECT_EQ(got.query, "fields=id");
    EXPECT_EQ(got.body, R"({"title":""})");

    fake.route("GET", "/v26.0/html", FakeResponse::text("<html>"));
    request = {};
    request.url = QUrl(fake.url("/v26.0/html"));
    EXPECT_TRUE(sendFromBackground(request).json.is_null());
}

TEST_F(FacebookGraphRequests, RefusedOnTheMainThreadAndFailedWhenNoOneListens) {
    GraphRequest request;
    request.url = QUrl(fake.url("/v26.0/me"));
    const GraphReply onMain = graph.sendSynchronousRequest(request);
    EXPECT_FALSE(onMain.answered);
    test::pumpFor(0.2);
    EXPECT_TRUE(fake.requests().empty());

    request.url = QUrl(QString::fromStdString("https://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/v26.0/me"));
    const GraphReply refused = sendFromBackground(request);
    EXPECT_FALSE(refused.answered);
    EXPECT_NE(refused.transportError, 0);
}

}  // namespace
}  // namespace hv::facebook
