// The studio's exchange client with a service of the user's own
// (halvovida-exchange's server, here in the test's process) whose Twitch
// token endpoint is the fake platform: the certificate pinned by its SHA-256,
// the caller token from the service's access file, a code exchanged and
// refreshed at the platform, and what is refused before anything is sent.
#include "destinations/exchange/HVExchangeService.h"

#include <optional>

#include <QNetworkAccessManager>

#include "destinations/exchange/ExchangeConstants.h"
#include "destinations/exchange/LocalExchange.h"
#include "helpers/exchange/ExchangeServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/DestinationViewControllerRecorder.h"
#include "tests/support/LogLines.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/TestEnv.h"
#include "tests/support/qt/FakePlatform.h"

namespace hv::test {
namespace {

// One service of the user's own: its configuration, keyring and certificate.
struct OwnService {
    explicit OwnService(FakePlatform& platform) {
        config.store("twitch",
                     {{"client_id", "own-client-5"},
                      {"redirect_uri", "https://example.test/twitch"},
                      {"token_endpoint", platform.hostPort().toStdString() + "/oauth2/token"}},
                     "own-secret-5Zq");
        server.emplace(exchange::ExchangeServer::Options{}, config,
                       exchange::ServiceCertificate::loadOrMake(folder / "certificate.pem", keyring, "127.0.0.1"),
                       network);
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    TempDir folder;
    MemoryPasswordStore keyring;
    exchange::ExchangeConfig config{folder / "exchange.json", keyring};
    QNetworkAccessManager network;
    std::optional<exchange::ExchangeServer> server;
};

// A private runtime folder for the access files, before any service starts.
struct PrivateRuntime {
    PrivateRuntime() { setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1); }
    TempDir folder;
};

class LocalExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.ok()) << platform.error().toStdString();
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        platform.route("POST", "/oauth2/token", [this](const FakeRequest& r) {
            const std::string n = std::to_string(++issued);
            secrets.push_back("at-" + n + "-Kp3");
            secrets.push_back("rt-" + n + "-Wm8");
            if (r.formField("code") == "refused-code")
                return FakeResponse::json(R"({"error":"invalid_grant"})", 400);
            return FakeResponse::json(
                QByteArray::fromStdString(R"({"access_token":"at-)" + n + R"(-Kp3","refresh_token":"rt-)" + n + R"(-Wm8"})"));
        });
        controller.primaryHost = service.host();
        defaults.setString(exchange::HOST_EXCHANGE.key, service.host());
        defaults.setString(exchange::HOST_EXCHANGE_SHA256, service.server->access().certificateSha256);
    }
    void TearDown() override { exchange::setLocalServiceStarter(nullptr); }

    HVExchangeService::Reply run(const std::function<void(HVExchangeService::Completion)>& request) {
        std::optional<HVExchangeService::Reply> got;
        request([&](const HVExchangeService::Reply& reply) { got = reply; });
        EXPECT_TRUE(pumpUntil([&] { return got.has_value(); }));
        return got.value_or(HVExchangeService::Reply{});
    }
    bool logged(const std::string& part) { return log.contains(part); }

    QApplication& app = destinationQtApp();
    PrivateRuntime runtime;
    TempDir dir;
    LogLines log;
    FakePlatform platform;
    OwnService service{platform};
    UserDefaults defaults{dir / "defaults.json"};
    DestinationViewControllerRecorder controller;
    QNetworkAccessManager network;
    HVExchangeService client{network, controller, defaults};
    int issued = 0;
    std::vector<std::string> secrets{"code-77aa", "own-secret-5Zq"};
};

TEST_F(LocalExchangeTest, APinnedServiceExchangesAndRefreshesAtThePlatformWithTheUsersApplication) {
    auto reply = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "code-77aa", done); });
    ASSERT_EQ(reply.status, HVExchangeService::Status::Answered);
    EXPECT_EQ(reply.httpStatus, 200);
    EXPECT_EQ(reply.json, (Value{{"token", "at-1-Kp3"}, {"refresh", "rt-1-Wm8"}}));
    ASSERT_EQ(platform.requests().size(), 1u);
    const FakeRequest& grant = platform.requests().front();
    EXPECT_EQ(grant.formField("grant_type"), "authorization_code");
    EXPECT_EQ(grant.formField("code"), "code-77aa");
    EXPECT_EQ(grant.formField("client_id"), "own-client-5");
    EXPECT_EQ(grant.formField("client_secret"), "own-secret-5Zq");

    reply = run([&](auto done) { client.refreshToken(exchange::kTwitchRefreshScript, "rt-1-Wm8", done); });
    EXPECT_EQ(reply.json, (Value{{"token", "at-2-Kp3"}, {"refresh", "rt-2-Wm8"}}));
    EXPECT_EQ(platform.requests().back().formField("refresh_token"), "rt-1-Wm8");

    reply = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "refused-code", done); });
    EXPECT_EQ(reply.httpStatus, 400);
    EXPECT_EQ(reply.json, (Value{{"error", "Twitch refused the code (invalid_grant)"}}));
    reply = run([&](auto done) { client.exchangeCode(exchange::kPeriscopeCodeScript, "code-77aa", done); });
    EXPECT_EQ(reply.json, (Value{{"error", "Periscope is not supported by this exchange service"}}));
    EXPECT_EQ(platform.requests().size(), 3u);
    EXPECT_TRUE(controller.recordedCalls().empty()) << "every request was answered: no sheet, no close";
    secrets.push_back("refused-code");
    expectNoSecretsInLogs(log.folder(), secrets);
}

TEST_F(LocalExchangeTest, AServiceWithACertificateNotPinnedIsRefusedBeforeAnythingIsSent) {
    OwnService second(platform);  // a new certificate of its own
    ASSERT_NE(second.server->access().certificateSha256, service.server->access().certificateSha256);
    controller.primaryHost = second.host();
    defaults.setString(exchange::HOST_EXCHANGE.key, second.host());
    const auto reply = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "code-77aa", done); });
    EXPECT_EQ(reply.status, HVExchangeService::Status::Unreachable);
    // (Other tests of this program remember the word "refused" as a code: it may be masked.)
    EXPECT_TRUE(logged("token exchange: the certificate of " + second.host() + " was "));
    EXPECT_TRUE(logged("; nothing sent"));
    EXPECT_EQ(second.server->requestsRead(), 0);
    EXPECT_TRUE(platform.requests().empty());

    // A host whose certificate an authority vouches for is no better: the pin decides.
    controller.primaryHost = platform.hostPort().toStdString();
    defaults.setString(exchange::HOST_EXCHANGE.key, controller.primaryHost);
    const auto vouched = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "code-77aa", done); });
    EXPECT_EQ(vouched.status, HVExchangeService::Status::Unreachable);
    EXPECT_TRUE(logged("token exchange: " + controller.primaryHost + " showed another certificate than the one pinned"));
    EXPECT_TRUE(platform.requests().empty());
    expectNoSecretsInLogs(log.folder(), secrets);
}

TEST_F(LocalExchangeTest, ACallerWithoutTheServicesTokenGetsAnErrorAndThePlatformNothing) {
    std::filesystem::remove(service.server->accessFile());
    const auto reply = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "code-77aa", done); });
    EXPECT_EQ(reply.httpStatus, 403);
    EXPECT_TRUE(reply.json.contains("error"));
    EXPECT_EQ(service.server->requestsRead(), 1);
    EXPECT_TRUE(platform.requests().empty());
}

TEST_F(LocalExchangeTest, TheStudiosOwnServiceIsTrustedThroughWhatItReportedWithoutAnySetting) {
    defaults.setString(exchange::HOST_EXCHANGE.key, exchange::kLocalService);
    defaults.removeObjectForKey(exchange::HOST_EXCHANGE_SHA256);
    int started = 0;
    const ipc::LoopbackAccess access = service.server->access();
    std::filesystem::remove(service.server->accessFile());  // only the starter's word counts
    exchange::setLocalServiceStarter([&] {
        ++started;
        return std::optional<ipc::LoopbackAccess>(access);
    });
    const auto reply = run([&](auto done) { client.exchangeCode(exchange::kTwitchCodeScript, "code-77aa", done); });
    EXPECT_EQ(reply.json.value("token", ""), "at-1-Kp3");
    EXPECT_GE(started, 1);

    // Without a starter (or when the service does not start) nothing is sent.
    exchange::setLocalServiceStarter(nullptr);
    EXPECT_FALSE(exchange::localService());
}

}  // namespace
}  // namespace hv::test
