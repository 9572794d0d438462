// The Facebook audience in-process against the emulated Graph over TLS: a
// poll's comments merged and held until their pictures ended (hostile ones
// included: huge text, markup, no author, ids with "/", "?" and "#", pictures
// redirected to http, missing or broken), shown at the display tick in order
// with the bubble; the reaction summary; likes refused and undone; posts;
// the live event streams beside the polls.
#include "destinations/facebook/FacebookComments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <QBuffer>
#include <QNetworkAccessManager>

#include "destinations/comments/CommentRecords.h"
#include "destinations/comments/PlaceholderImages.h"
#include "engine/destination/ImageFetcher.h"
#include "destinations/facebook/FacebookConstants.h"
#include "engine/destination/CommentWindow.h"
#include "platform/net/NetworkAccess.h"
#include "tests/support/PngBytes.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

struct WindowDouble : CommentWindow {
    void updateReactions(const std::optional<std::string>& r) override { reactions = r.value_or(""); }
    void setComments(const Value& c, const std::vector<std::string>& o) override {
        records = c;
        order = o;
        ++pushes;
    }
    void scrollToEnd() override {}
    Value records;
    std::vector<std::string> order;
    std::string reactions;
    int pushes = 0;
};

class FacebookAudience : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        ASSERT_TRUE(graph.ok() && plain.ok());
        defaults.setString(facebook::HOST_FACEBOOK_GRAPH.key, graph.hostPort().toStdString());
        defaults.setString(facebook::HOST_FACEBOOK_STREAMING.key, graph.hostPort().toStdString());
        CommentWindow::setShared(&window);
        facebook::FacebookComments::Source source;
        source.token = [] { return std::optional<std::string>("EAAaudienceTok"); };
        source.videoID = [] { return std::string("9001"); };
        source.mayPoll = [] { return true; };
        source.avatars = [this]() -> ImageFetcher& { return fetcher; };
        source.now = [this] { return now; };
        source.mayOpenStreams = [] { return true; };
        source.network = [this]() -> QNetworkAccessManager& { return *network; };
        audience = std::make_unique<facebook::FacebookComments>(&controller, facebookGraph, defaults, source);
    }
    void TearDown() override { CommentWindow::setShared(nullptr); }

    // One turn of the comment-polling thread, the fake answering meanwhile.
    void pollingThreadTurn() {
        std::atomic<bool> done{false};
        std::thread turn([&] {
            audience->checkCommentsInterval();
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        turn.join();
    }

    QApplication& app = destinationQtApp();
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FakePlatform graph;
    FakePlatform plain{FakePlatform::Options{false, false}};
    facebook::FacebookGraph facebookGraph;
    std::unique_ptr<QNetworkAccessManager> network = net::makeNetworkAccessManager();
    ImageFetcher fetcher{*network, ImageFetcher::Limits{.deadlineMs = 3000}};
    DestinationViewControllerRecorder controller;
    WindowDouble window;
    double now = 1'800'000'000;
    std::unique_ptr<facebook::FacebookComments> audience;
};

TEST_F(FacebookAudience, CommentsWaitForTheirPicturesThenShowInOrderWithTheBubble) {
    const std::string before = facebook::formatGraphDate(now - 60), after = facebook::formatGraphDate(now + 5);
    const Value comments = Value::array({
        {{"id", "old"}, {"created_time", before}, {"message", "from before"}, {"from", {{"id", "red"}, {"name", "Rui"}}}},
        {{"id", "c1"}, {"created_time", after}, {"message", "<b>x</b><img src=file:///etc/passwd>"},
         {"from", {{"id", "a/b?c#d"}, {"name", "Slash"}}}},
        {{"id", "c2"}, {"created_time", after}, {"message", std::string(200000, 'm')},
         {"from", {{"id", "trunc"}, {"name", ""}}}},
        {{"id", "c3"}, {"created_time", after}, {"message", "no author"}},
        {{"id", "c4"}, {"created_time", after}, {"message", "gone"}, {"from", {{"id", "gone"}, {"name", "G"}}}},
        {{"id", "c5"}, {"created_time", after}, {"message", "to http"}, {"from", {{"id", "plain"}, {"name", "P"}}}},
        {{"id", "c6"}, {"created_time", after}, {"type", "NONE"}},
        {{"created_time", after}, {"message", "no id"}},
    });
    graph.route("GET", "/v26.0/9001/comments", FakeResponse::json(QByteArray::fromStdString(Value{{"data", comments}}.dump())));
    graph.route("GET", "/v26.0/9001/reactions", FakeResponse::json(R"({"data":[{"id":"1","name":"A","type":"LIKE"},
        {"id":"2","name":"B","type":"LOVE"},{"id":"3","name":"C","type":"LIKE"},{"id":"4","name":"D","type":"LIKE"},
        {"id":"5","name":"E","type":"LOVE"}]})"));
    FakeResponse moved{302, "text/html", {{"Location", graph.url("/png/red")}}, {}};
    graph.route("GET", "/v26.0/red/picture", moved);
    graph.route("GET", "/png/red", FakeResponse{200, "image/png", {}, png(Qt::red)});
    graph.route("GET", "/v26.0/a%2Fb%3Fc%23d/picture", FakeResponse{200, "image/png", {}, png(Qt::green)});
    graph.route("GET", "/v26.0/trunc/picture", FakeResponse{200, "image/png", {}, png(Qt::blue, 64).left(60)});
    FakeResponse toHttp{302, "text/html", {{"Location", plain.url("/x.png")}}, {}};
    graph.route("GET", "/v26.0/plain/picture", toHttp);
    plain.route("GET", "/x.png", FakeResponse{200, "image/png", {}, png(Qt::yellow)});

    audience->setLastCommentCheck(now);
    audience->checkComments(true);  // from the main thread: moves to a background queue
    ASSERT_TRUE(pumpUntil([&] { return window.reactions == "👍 3    ❤️ 2"; }));
    // Who reacted goes on to the reactions popover, one record each.
    EXPECT_EQ(audience->reactionRecords().size(), 5u);
    EXPECT_EQ(audience->reactionRecords()[1].value("name", ""), "B");
    ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/gone/picture") == 1; }));
    ASSERT_TRUE(pumpUntil([&] {
        audience->updateComments();
        return window.order.size() == 6;
    }));
    EXPECT_EQ(window.order, (std::vector<std::string>{"old", "c1", "c2", "c3", "c4", "c5"}));
    EXPECT_FALSE(fetcher.image("red").isNull());
    EXPECT_FALSE(fetcher.image("a/b?c#d").isNull()) << "the id went as one encoded segment";
    for (const char* failed : {"trunc", "gone", "plain"}) EXPECT_TRUE(fetcher.image(failed).isNull()) << failed;
    EXPECT_TRUE(plain.requests().empty()) << "a picture redirected to http is not fetched";
    EXPECT_TRUE(controller.called("setComment Click to view 6 comments"));
    EXPECT_TRUE(controller.called("setCommentTheText P\nto http"));
    EXPECT_EQ(controller.commentImage, comments::placeholderAvatar(comments::kBubblePlaceholderImage))
        << "its picture failed: the bubble shows the placeholder";
    EXPECT_TRUE(controller.called("setReactionString 👍 3    ❤️ 2"));
    for (const FakeRequest& r : graph.requests()) {
        EXPECT_EQ(r.query.indexOf("access_token"), -1) << r.path.toStdString();
        EXPECT_EQ(r.query.indexOf("EAAaudienceTok"), -1) << r.path.toStdString();
    }

    // The same comments again: nothing new, no new bubble.
    const std::size_t bubbles = controller.count("commitComment");
    now += 10;
    audience->checkComments(false);
    ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/9001/comments") == 2; }));
    pumpFor(0.5);
    audience->updateComments();
    EXPECT_EQ(window.order.size(), 6u);
    EXPECT_EQ(controller.count("commitComment"), bubbles);
}

TEST_F(FacebookAudience, ARefusedLikeIsUndoneAndAPostCarriesTheMessageInItsBody) {
    const Value record{{"id", "c1"}, {"message", "hi"}, {"can_like", 1}};
    audience->processComments(Value::array({record}), 0);
    audience->updateComments();
    ASSERT_EQ(window.order.size(), 1u);
    graph.route("POST", "/v26.0/c1/likes", FakeResponse::json(R"({"error":{"message":"no"}})", 400));
    audience->likeComment(record, true);
    EXPECT_EQ(window.records["c1"].value("user_likes", 0), 1) << "shown liked at once";
    ASSERT_TRUE(pumpUntil([&] { return !window.records["c1"].contains("user_likes"); })) << "refused: back";
    EXPECT_EQ(graph.requestCount("POST", "/v26.0/c1/likes"), 1);

    graph.route("POST", "/v26.0/c1/likes", FakeResponse::json(R"({"success":true})"));
    audience->likeComment(record, true);
    ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/c1/likes") == 2; }));
    pumpFor(0.5);
    EXPECT_EQ(window.records["c1"].value("user_likes", 0), 1);
    // The next poll's record, which does not say, leaves it liked; one that says so does not.
    audience->processComments(Value::array({record}), 0);
    audience->updateComments();
    EXPECT_EQ(window.records["c1"].value("user_likes", 0), 1) << "kept through the poll";
    audience->processComments(Value::array({Value{{"id", "c1"}, {"message", "hi"}, {"user_likes", false}}}), 0);
    audience->updateComments();
    EXPECT_EQ(window.records["c1"].value("user_likes", true), false);

    graph.route("POST", "/v26.0/9001/comments", FakeResponse::json(R"({"id":"9"})"));
    audience->postComment("a&b=c 😀");
    ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("POST", "/v26.0/9001/comments") == 1; }));
    const FakeRequest post = graph.requests().back();
    EXPECT_EQ(post.formField("message").value_or(""), QByteArray("a&b=c 😀"));
    EXPECT_EQ(post.header("Authorization"), "Bearer EAAaudienceTok");
}

TEST_F(FacebookAudience, StreamTotalsFloatAtMostFiveEmojiAndOnlyWhenTheyGrow) {
    std::vector<std::string> floated;
    audience->setHooks({{}, [&](const std::string& emoji) { floated.push_back(emoji); }});
    audience->updateReactionsWithStream(Value::parse(R"([{"key":"LIKE","value":12},{"key":"PARTY","value":1}])"));
    ASSERT_TRUE(pumpUntil([&] { return floated.size() == 6; }));
    EXPECT_EQ(std::count(floated.begin(), floated.end(), "👍"), 5);
    EXPECT_EQ(std::count(floated.begin(), floated.end(), "PARTY"), 1);
    EXPECT_EQ(window.reactions, "👍 12    PARTY 1");
    floated.clear();
    audience->updateReactionsWithStream(Value::parse(R"([{"key":"LIKE","value":5}])"));
    pumpFor(0.3);
    EXPECT_TRUE(floated.empty()) << "a drop floats nothing";
    audience->updateReactionsWithStream(Value::parse(R"([{"key":"LIKE","value":14}])"));
    ASSERT_TRUE(pumpUntil([&] { return floated.size() == 2; }));
}

TEST(FacebookSimulation, CommentBatchesComeInTheirOrderFromSamplePeopleWithBuiltInPictures) {
    facebook::FacebookSimulation simulation([] { return 0u; });
    const double now = 1'800'000'000;
    // Each batch by its size and first text.
    const std::vector<std::pair<std::size_t, std::string>> batches = {
        {3, "Hello from the back row!"}, {2, "Waving from Lisbon 👋"}, {1, "Love this ❤️"}, {3, "First time here."}};
    std::set<std::string> ids;
    for (int expected : {0, 1, 2, 3, 0, 0, 1, 2, 3, 0, 0}) {
        const Value batch = simulation.testComments(now);
        ASSERT_EQ(batch.size(), batches[std::size_t(expected)].first);
        EXPECT_EQ(batch[0]["message"], batches[std::size_t(expected)].second);
        for (const Value& comment : batch) {
            EXPECT_TRUE(ids.insert(comment["id"].get<std::string>()).second) << "a fresh id each";
            EXPECT_EQ(comment["created_time"], facebook::formatGraphDate(now + 5));
            const std::string author = comment["from"]["id"];
            EXPECT_TRUE(author.ends_with("jpg")) << author;
            EXPECT_FALSE(comments::builtInPicture(author).isNull()) << author;
        }
    }
    EXPECT_EQ(simulation.oneComment(now)["created_time"], facebook::formatGraphDate(now + 0.3));
    EXPECT_TRUE(comments::builtInPicture("sample-none.jpg").isNull());
    EXPECT_TRUE(comments::builtInPicture("../avatars/sample-kai.jpg").isNull());
}

TEST(FacebookSimulation, ReactionsAndViewersGrowOnceTheBroadcastRan) {
    std::uint32_t random = 0x7fffffff;  // the largest 31-bit draw
    facebook::FacebookSimulation simulation([&] { return random; });
    EXPECT_TRUE(simulation.testReactions(false).empty());
    EXPECT_EQ(simulation.testViews(false), 0);
    const Value first = simulation.testReactions(true);
    auto count = [](const Value& records, const char* type) {
        return std::count_if(records.begin(), records.end(), [&](const Value& r) { return r["type"] == type; });
    };
    EXPECT_EQ(count(first, "LIKE"), 7);
    EXPECT_EQ(count(first, "WOW"), 4);
    EXPECT_EQ(count(first, "LOVE"), 4);
    EXPECT_EQ(simulation.testReactions(true).size(), 30u) << "the list grows";
    random = 0;
    EXPECT_EQ(simulation.testReactions(true).size(), 30u);
    random = 0x7fffffff;  // ÷ 42,949,670: a hair over 50
    EXPECT_EQ(simulation.testViews(true), 50);
    EXPECT_EQ(simulation.testViews(true), 100);
    random = 42949669;  // just under 1
    EXPECT_EQ(simulation.testViews(true), 100);
}

// With both switches on, the polls show sample comments with their pictures
// and a sample viewer count, and ask the platform nothing (the sample
// reactions are the table above's).
TEST_F(FacebookAudience, TheSimulationShowsSampleCommentsAndAsksThePlatformNothing) {
    std::vector<Value> views;
    facebook::FacebookCommentHooks hooks;
    hooks.setViewsButtonValue = [&](const Value& count) { views.push_back(count); };
    hooks.simulationMode = hooks.simulationCommentsMode = [] { return true; };
    hooks.someTimeElapsed = [] { return true; };
    audience->setHooks(hooks);
    audience->setLastCommentCheck(now);
    pollingThreadTurn();
    ASSERT_TRUE(pumpUntil([&] {
        audience->updateComments();
        return window.order.size() == 3;
    }));
    EXPECT_TRUE(controller.called("setCommentTheText Noor Hale\nCan you show the slide again?"));
    for (const std::string& id : window.order) {
        const std::string author = window.records[id]["from"]["id"];
        EXPECT_EQ(fetcher.image(author).pixel(0, 0), comments::builtInPicture(author).pixel(0, 0)) << author;
    }
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(views[0].is_number());
    audience->addComment();
    ASSERT_TRUE(pumpUntil([&] {
        audience->updateComments();
        return window.order.size() == 4;
    }));
    EXPECT_TRUE(graph.requests().empty());
}

QByteArray event(const Value& data) { return "data: " + QByteArray::fromStdString(data.dump()) + "\n\n"; }

TEST_F(FacebookAudience, TheLiveStreamsMergeCommentsAndFloatReactionsAndThePollTakesOverWhenTheyFail) {
    graph.route("GET", "/v26.0/9001/comments", FakeResponse::json(R"({"data":[]})"));
    graph.route("GET", "/v26.0/9001/reactions", FakeResponse::json(R"({"data":[{"id":"1","name":"A","type":"WOW"}]})"));
    graph.route("GET", "/v26.0/9001", FakeResponse::json(R"({"id":"9001","live_views":7})"));
    const std::string after = facebook::formatGraphDate(now + 5);
    FakeEventStream comments;
    comments.chunks = {event({{"id", "s1"}, {"created_time", after}, {"message", "streamed"}}),
                       event({{"id", "s2"}, {"created_time", after}}),  // no message: the poll brings it
                       "data: not json\n\n", event(Value::array({1}))};
    graph.eventStream("/v26.0/9001/live_comments", comments);
    FakeEventStream reactions;
    reactions.chunks = {event({{"reaction_stream", Value::array({{{"key", "LIKE"}, {"value", 12}}})}})};
    graph.eventStream("/v26.0/9001/live_reactions", reactions);
    std::vector<std::string> floated;
    audience->setHooks({{}, [&](const std::string& emoji) { floated.push_back(emoji); }});
    audience->setLastCommentCheck(now);

    ASSERT_TRUE(audience->pollsReactions());
    audience->startStreams();
    ASSERT_TRUE(pumpUntil([&] { return audience->commentStreamWorked() && audience->reactionStreamWorked(); }));
    EXPECT_FALSE(audience->pollsReactions()) << "the reaction stream has opened";
    ASSERT_TRUE(pumpUntil([&] { return floated.size() == 5 && window.reactions == "👍 12"; })) << window.reactions;
    audience->updateReactions(Value::parse(R"([{"id":"1","type":"WOW"}])"), facebook::FacebookComments::Polled::Yes);
    pumpFor(0.3);
    EXPECT_EQ(window.reactions, "👍 12") << "a poll answering after the stream opened leaves the stream's totals";
    ASSERT_TRUE(pumpUntil([&] {
        audience->updateComments();
        return window.order == std::vector<std::string>{"s1"};
    }));
    for (const char* path : {"/v26.0/9001/live_comments", "/v26.0/9001/live_reactions"}) {
        ASSERT_EQ(graph.requestCount("GET", path), 1) << path;
        for (const FakeRequest& r : graph.requests()) {
            if (r.path != path) continue;
            EXPECT_EQ(r.header("Authorization"), "Bearer EAAaudienceTok");
            EXPECT_EQ(r.query.indexOf("EAAaudienceTok"), -1);
            EXPECT_EQ(r.header("Accept"), "text/event-stream");
        }
    }
    for (const FakeRequest& r : graph.requests())
        if (r.path == "/v26.0/9001/live_comments") {
            EXPECT_EQ(r.queryField("fields").value_or(""), "can_like,created_time,message,from,id");
            EXPECT_EQ(r.queryField("comment_rate").value_or(""), "one_hundred_per_second");
        }

    // A turn of the polling thread while the reaction stream runs leaves reactions alone.
    const int reactionPolls = graph.requestCount("GET", "/v26.0/9001/reactions");
    pollingThreadTurn();
    EXPECT_EQ(graph.requestCount("GET", "/v26.0/9001/reactions"), reactionPolls);

    // Both streams drop: reactions are polled again; the comment stream, which had worked, opens again later.
    graph.dropEventStreams();
    ASSERT_TRUE(pumpUntil([&] { return audience->pollsReactions(); }));
    pollingThreadTurn();
    EXPECT_EQ(graph.requestCount("GET", "/v26.0/9001/reactions"), reactionPolls + 1);
    EXPECT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/9001/live_comments") == 2; }, 40))
        << "the streams reopen after the comment stream failed";
    audience->stopSSE();
}

TEST_F(FacebookAudience, StreamsThePlatformNoLongerServesLeaveEverythingToThePolls) {
    graph.route("GET", "/v26.0/9001/comments", FakeResponse::json(R"({"data":[]})"));
    graph.route("GET", "/v26.0/9001/reactions", FakeResponse::json(R"({"data":[{"id":"1","name":"A","type":"WOW"}]})"));
    graph.route("GET", "/v26.0/9001", FakeResponse::json(R"({"id":"9001","live_views":7})"));
    for (const char* path : {"/v26.0/9001/live_comments", "/v26.0/9001/live_reactions"})
        graph.route("GET", path, FakeResponse::json(R"({"error":{"message":"Unknown path"}})", 404));
    audience->startStreams();
    ASSERT_TRUE(pumpUntil([&] { return graph.requestCount("GET", "/v26.0/9001/live_reactions") == 1; }));
    pumpFor(0.5);
    EXPECT_FALSE(audience->commentStreamWorked() || audience->reactionStreamWorked());
    ASSERT_TRUE(audience->pollsReactions());
    window.reactions.clear();
    pollingThreadTurn();
    EXPECT_TRUE(pumpUntil([&] { return window.reactions == "😯 1"; })) << "the poll keeps the summary";
    pumpFor(0.5);
    EXPECT_EQ(graph.requestCount("GET", "/v26.0/9001/live_comments"), 1) << "a stream that never opened is not retried";
}

}  // namespace
}  // namespace hv::test
