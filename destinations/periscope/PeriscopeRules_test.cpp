// Periscope's bodies and replies.
#include "destinations/periscope/PeriscopeRules.h"

#include <gtest/gtest.h>

namespace hv::periscope {
namespace {

TEST(PeriscopeRules, CreateAndPublishBodies) {
    struct Case {
        std::optional<double> aspect;
        const char* body;
    };
    const Case creates[] = {
        {std::nullopt, R"({"region":"eu"})"},
        {16.0 / 9.0, R"({"region":"eu"})"},
        {2.13, R"({"is360":"YES","region":"eu"})"},
    };
    for (const Case& c : creates) EXPECT_EQ(createBody("eu", c.aspect).dump(), c.body);
    EXPECT_EQ(publishBody("b1", "Garden tour", true).dump(),
              R"({"broadcast_id":"b1","enable_super_hearts":true,"title":"Garden tour"})");
    EXPECT_EQ(publishBody("b1", "Garden tour", false).dump(),
              R"({"broadcast_id":"b1","enable_super_hearts":true,"should_not_tweet":true,"title":"Garden tour"})");
}

TEST(PeriscopeRules, TheCreateReplyGivesTheIdAndTheIngestOfItsScheme) {
    const Value reply = Value::parse(R"({"broadcast": {"id": "b 1"},
        "encoder": {"rtmp_url": "rtmp://127.0.0.1/live", "rtmps_url": "rtmps://127.0.0.1:4443/live", "stream_key": "k"}})");
    const auto plain = readCreateReply(reply, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->broadcastID, "b 1");
    EXPECT_EQ(plain->streamURL, "rtmp://127.0.0.1/live/k");
    EXPECT_EQ(readCreateReply(reply, true)->streamURL, "rtmps://127.0.0.1:4443/live/k");
    // The key always follows one "/" of its own, whatever the ingest ends in.
    const Value slashed = Value::parse(R"({"broadcast": {"id": "b"},
        "encoder": {"rtmp_url": "rtmp://127.0.0.1/live/", "stream_key": "k"}})");
    EXPECT_EQ(readCreateReply(slashed, false)->streamURL, "rtmp://127.0.0.1/live//k");
    EXPECT_FALSE(readCreateReply(slashed, true)) << "no rtmps_url to use";
    for (const char* refused : {R"({"error": "no"})", R"({"broadcast": {"id": "b"}})", "[]",
                                R"({"broadcast": {}, "encoder": {"rtmp_url": "rtmp://h/a", "stream_key": "k"}})"})
        EXPECT_FALSE(readCreateReply(Value::parse(refused), false)) << refused;
    EXPECT_EQ(broadcastPagePath("b 1/x"), "/w/b%201%2Fx");
    EXPECT_EQ(broadcastQueryPath("b&1"), "/v1/broadcast?id=b%261");
}

}  // namespace
}  // namespace hv::periscope
