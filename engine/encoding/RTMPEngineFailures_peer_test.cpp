// Why going live failed, as the user is told: each refusal by a real server
// reaches an "RTMPFailed" observer with its own code and a message that holds
// neither the stream key nor the login.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/rtmp/RtmpError.h"
#include "tests/support/EngineTestFixture.h"
#include "tests/support/RtmpTestServer.h"

namespace hv {
namespace {

using test::RTMPEngineTest;

TEST_F(RTMPEngineTest, EachRefusalReachesRTMPFailedWithItsOwnCodeAndNoSecrets) {
    HV_REQUIRE_PEER("HV_TEST_RTMP_URL");
    HV_REQUIRE_PEER("HV_TEST_RTMPS_URL");
    makeEngine();
    test::RtmpTestServerOptions login;
    login.user = "studio-user";
    login.password = "studio-password";
    test::RtmpTestServer loginServer(login);
    const std::string pid = std::to_string(getpid());

    struct Case {
        const char* name;
        std::string url;
        std::string key;
        std::optional<std::string> login;
        rtmp::ErrorCode expected;
        int answer;  // startStream's
    };
    const Case cases[] = {
        // tools/peers' TLS endpoint, whose test authority is not trusted here.
        {"the server's certificate", *test::peerVariable("HV_TEST_RTMPS_URL"), "tls-key-" + pid, std::nullopt,
         rtmp::ErrorCode::CertificateRefused, 2},
        // nginx's on_publish refuses this key.
        {"the stream key", *test::peerVariable("HV_TEST_RTMP_URL"), "rejectme", std::nullopt,
         rtmp::ErrorCode::StreamRefused, 1},
        {"the login", loginServer.url(), "login-key-" + pid, std::string("studio-user::wrong-password"),
         rtmp::ErrorCode::LoginRefused, 2},
    };
    RTMPEngine::setExtraTrustedCAFile("");
    auto& center = NotificationCenter::defaultCenter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Error> posted;
        NotificationObservation observation(
            center, center.addObserver("RTMPFailed", nullptr, [&](const Notification& n) {
                auto error = Error::of(n);
                ASSERT_TRUE(error) << "the notification carries its error";
                ASSERT_TRUE(n.object);
                EXPECT_EQ(static_cast<const Error*>(n.object.get())->message, error->message);
                posted.push_back(*error);
            }));
        EXPECT_EQ(engine->startStream(c.url, c.key, c.login, true, false), c.answer);
        EXPECT_FALSE(engine->isStreaming());
        ASSERT_EQ(posted.size(), 1u) << "once, after the last of the four attempts";
        const Error& error = posted[0];
        EXPECT_TRUE(error.is(rtmp::kErrorDomain, c.expected)) << error.toValue();
        EXPECT_FALSE(error.message.empty());
        for (const std::string& secret : {c.key, std::string("studio-user"), std::string("wrong-password")})
            EXPECT_EQ(error.message.find(secret), std::string::npos) << error.message;
    }
}

}  // namespace
}  // namespace hv
