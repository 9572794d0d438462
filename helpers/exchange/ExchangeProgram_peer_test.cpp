// halvovida-exchange as the user runs it, with the session's keyring: the
// application entered on the terminal (the secret kept in the keyring, not
// in the file), the certificate kept from one start to the next (so a pin
// holds) with its key in the keyring only, the access file written private
// and removed at the end, and the systemd user unit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "platform/foundation/Process.h"
#include "platform/ipc/LoopbackAccess.h"
#include "platform/keychain/SecretServiceStore.h"
#include "helpers/exchange/ExchangeConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

class ExchangeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peerVariable("HV_TEST_DBUS"))
            GTEST_SKIP() << "needs the keyring of tools/peers (run through ./test)";
        std::filesystem::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
    }
    void TearDown() override {
        keychain::SecretServiceStore keyring;
        keyring.remove({exchange::kSecretService, std::nullopt});
    }
    std::vector<std::string> environment() const {
        return {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_STATE_HOME=" + (home / ".local/state").string(), "XDG_RUNTIME_DIR=" + (home / "run").string()};
    }
    // Starts the service; its access once it listens.
    std::optional<ipc::LoopbackAccess> start(std::unique_ptr<ChildProcess>& child) {
        child = std::make_unique<ChildProcess>(std::vector<std::string>{HV_EXCHANGE_PROGRAM},
                                               ChildOptions{.extraEnvironment = environment()});
        std::string port;
        if (!child->readUntil([](const std::string& out) { return out.find('\n') != std::string::npos; }, 60))
            return std::nullopt;
        const std::string out = child->output();
        const auto at = out.find("PORT ");
        if (at == std::string::npos) return std::nullopt;
        accessFile = home / "run/halvovida" / ("exchange-" + std::to_string(std::stoi(out.substr(at + 5))) + ".json");
        return ipc::readLoopbackAccess(accessFile);
    }
    std::string filesText() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            if (entry.is_regular_file()) text += readFileText(entry.path());
        return text;
    }

    TempDir home;
    std::filesystem::path accessFile;
};

TEST_F(ExchangeProgram, TheUsersApplicationTheCertificateAndTheAccessFileAsTheUserRunsIt) {
    const ProcessResult set = runProcess(
        {HV_EXCHANGE_PROGRAM, "--set", "restream"},
        {.standardInput = "rs-client-9\nrs-secret-9Xv\nhttps://example.test/restream\n\n",
         .extraEnvironment = environment(),
         .timeoutSeconds = 60});
    ASSERT_EQ(set.exitStatus, 0) << set.standardError;
    const Value stored = Value::parse(readFileText(home / ".config/HalvoVida/exchange.json"), nullptr, false);
    EXPECT_EQ(stored["restream"], (Value{{"client_id", "rs-client-9"},
                                         {"redirect_uri", "https://example.test/restream"},
                                         {"token_endpoint", "api.restream.io/oauth/token"}}));
    keychain::SecretServiceStore keyring;
    keychain::Secret secret;
    ASSERT_TRUE(keyring.copyData({exchange::kSecretService, "restream"}, &secret).ok());
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "rs-secret-9Xv");
    const ProcessResult bad = runProcess({HV_EXCHANGE_PROGRAM, "--set", "periscope"},
                                         {.standardInput = "", .extraEnvironment = environment(), .timeoutSeconds = 60});
    EXPECT_EQ(bad.exitStatus, 1);
    // Twitch's application without its redirect URI is not stored: its sign-ins could only fail.
    const ProcessResult noRedirect = runProcess(
        {HV_EXCHANGE_PROGRAM, "--set", "twitch"},
        {.standardInput = "tw-client-9\ntw-secret-9Xv\n\n\n", .extraEnvironment = environment(), .timeoutSeconds = 60});
    EXPECT_EQ(noRedirect.exitStatus, 1);
    EXPECT_NE(noRedirect.standardError.find("a redirect URI is needed: Twitch refuses a sign-in without it"),
              std::string::npos)
        << noRedirect.standardError;
    EXPECT_FALSE(
        Value::parse(readFileText(home / ".config/HalvoVida/exchange.json"), nullptr, false).contains("twitch"));

    std::unique_ptr<ChildProcess> service;
    const auto first = start(service);
    ASSERT_TRUE(first) << service->output();
    struct stat info {};
    ASSERT_EQ(::stat(accessFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(first->certificateSha256.size(), 64u);
    EXPECT_EQ(first->token.size(), 64u);
    service->kill(SIGTERM);
    ASSERT_TRUE(service->wait(30));
    EXPECT_FALSE(std::filesystem::exists(accessFile)) << "removed at the end";

    const auto again = start(service);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->certificateSha256, first->certificateSha256) << "the same certificate: a pin holds";
    EXPECT_NE(again->token, first->token) << "a new caller token each run";
    service->kill(SIGTERM);
    ASSERT_TRUE(service->wait(30));

    // The key and the client secret live in the keyring only.
    const std::string files = filesText();
    EXPECT_EQ(files.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(files.find("rs-secret-9Xv"), std::string::npos);
    EXPECT_NE(readFileText(home / ".local/share/HalvoVida/exchange/certificate.pem").find("BEGIN CERTIFICATE"),
              std::string::npos);
}

TEST_F(ExchangeProgram, TheUserUnitStartsThisProgramOnItsPort) {
    const ProcessResult made =
        runProcess({HV_EXCHANGE_PROGRAM, "--install-unit", "--port", "8765"},
                   {.extraEnvironment = environment(), .timeoutSeconds = 60});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    const std::string unit = readFileText(home / ".config/systemd/user/halvovida-exchange.service");
    EXPECT_NE(unit.find("ExecStart=\"" + std::string(HV_EXCHANGE_PROGRAM) + "\" --port 8765\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("WantedBy=default.target"), std::string::npos);
}

}  // namespace
}  // namespace hv::test
