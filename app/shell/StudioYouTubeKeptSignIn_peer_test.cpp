// The YouTube sign-in the running studio keeps in the desktop's keyring, seen
// through the keyring itself (secret-tool on the run's Secret Service): a
// restart signs in from it without the browser, an access token that runs out
// is refreshed once on the way live, a refresh the platform refuses signs out
// and removes the item, and the item an older version kept under the legacy
// name is moved to the account's item at start. The stream YouTube gets
// carries its sound at the higher AAC rate. Neither the logs nor standard
// error hold a code, verifier, token, stream name or the client's secret.
#include "tests/support/YouTubeStudio.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>

#include "platform/foundation/Process.h"
#include "tests/support/ChildProcess.h"
#include "platform/keychain/SecretServiceStore.h"
#include "tests/support/LivePeers.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/SecretsInLogs.h"
#include "tests/support/StandardErrorFile.h"
#include "tests/support/WidgetPump.h"
#include "ui/controls/GrayThingView.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

class YouTubeKeptSignIn : public YouTubeInTheStudio {
protected:
    void SetUp() override {
        YouTubeInTheStudio::SetUp();
        if (IsSkipped()) return;
        forgetLegacyItem();
    }
    // A legacy item left behind would sign the next test in at its start.
    void TearDown() override {
        YouTubeInTheStudio::TearDown();
        if (ready) forgetLegacyItem();
    }
    static void forgetLegacyItem() { keyring({"clear", "service", "HalvoVida", "account", youtube::kLegacyKeychainItem}); }

    // The run's keyring, asked with its own tool.
    static ProcessResult keyring(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
        arguments.insert(arguments.begin(), "secret-tool");
        ProcessOptions options;
        options.timeoutSeconds = 20;
        options.standardInput = std::move(input);
        return runProcess(arguments, options);
    }
    // The keyring's item of the studio's service under that name, if any.
    static std::optional<std::string> keyringItem(const std::string& name) {
        const ProcessResult found = keyring({"lookup", "service", "HalvoVida", "account", name});
        if (found.exitStatus != 0 || found.standardOutput.empty()) return std::nullopt;
        return found.standardOutput;
    }

    // A start of the studio with the fake platform up before it (the studio
    // signs in from the keyring at start-up), scripted by `arrange`, and gone
    // before the next start; its secrets are kept for the log checks.
    StudioRun withFakeAtStart(std::function<void(FakeYouTube&)> arrange,
                              std::function<void(MainWindow&, ViewController&)> checks) {
        StudioRun run;
        run.beforeStart = [this, arrange] {
            ASSERT_TRUE(FakePlatform::trustInThisProcess());
            platform = std::make_unique<FakePlatform>();
            ASSERT_TRUE(platform->ok());
            fake = std::make_unique<FakeYouTube>(*platform);
            if (arrange) arrange(*fake);
            pointAt(*platform);
        };
        run.checks = [this, checks](MainWindow& window, ViewController& controller, StudioApp&) {
            checks(window, controller);
            for (const std::string& s : fake->secrets()) secrets.push_back(s);
            fake.reset();
            platform.reset();
        };
        return run;
    }
    // The microphone hears loud noise, on which the sound's encoder spends
    // its whole budget: the source "hv_mic" of the test's own sound server
    // becomes the monitor of a sink that plays /dev/urandom in real time (the
    // player ends with the test).
    std::unique_ptr<ChildProcess> noisyMicrophone() {
        const auto pactl = [](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), "pactl");
            ProcessOptions options;
            options.timeoutSeconds = 20;
            const ProcessResult done = runProcess(arguments, options);
            EXPECT_EQ(done.exitStatus, 0) << arguments[1] << ": " << done.standardError;
        };
        pactl({"unload-module", "module-null-source"});
        pactl({"load-module", "module-null-sink", "sink_name=hv_noise", "rate=48000", "channels=2"});
        pactl({"load-module", "module-remap-source", "source_name=hv_mic", "master=hv_noise.monitor"});
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec pacat --playback --raw --device=hv_noise --format=s16le --rate=48000 --channels=2 < /dev/urandom"});
    }
    // The account's name as the main window shows it, once it reads `name`.
    static bool showsAccount(MainWindow& window, const std::string& name) {
        auto* account = window.findChild<GrayThingView*>("accountButton");
        return account && pumpUntil([&] {
                   return account->isVisible() && account->textField()->text().toStdString() == name;
               }, 60);
    }
    static HalvoVidaButton* mainButton(MainWindow& window) {
        return window.findChild<HalvoVidaButton*>("loginLogoutButton");
    }
    // Started again, the studio shows the kept account and offers Go Vida.
    static void expectSignedInAtStart(MainWindow& window, ViewController& controller) {
        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        ASSERT_TRUE(showsAccount(window, "Morning Channel")) << youTube->loginName();
        HalvoVidaButton* main = mainButton(window);
        ASSERT_TRUE(main);
        ASSERT_TRUE(pumpUntil([&] { return main->title() == "Go Vida"; })) << main->title().toStdString();
    }
    int browserOpenings() const {
        const std::string opened = browserLog();
        return int(std::count(opened.begin(), opened.end(), '\n'));
    }
    // Everything the logs and standard error hold is free of the secrets handed out.
    void expectNoSecretsLeft() { expectNoSecretsInLogs(home / ".local/state", secrets); }
    std::filesystem::path standardError() const { return home / ".local/state/standard-error.txt"; }

    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<FakeYouTube> fake;
    std::vector<std::string> secrets;
};

// Signed in through the browser, the studio quits; started again it is signed
// in from the keyring alone (one refresh, no authorize page, no browser) and
// goes live although the access token runs out just as the broadcast is
// inserted: one refresh, the insert repeated, live; nginx gets H.264 and AAC
// at 320 kbit/s. A later refresh the platform refuses shows why, signs out,
// removes the keyring's item and brings Log In back.
TEST_F(YouTubeKeptSignIn, ARestartSignsInFromTheKeyringAndAnExpiredTokenIsRefreshedOnceOnTheWayLive) {
    PrivateNginx nginx;
    ASSERT_TRUE(nginx.start());
    StandardErrorFile errors(standardError());
    const std::unique_ptr<ChildProcess> noise = noisyMicrophone();
    std::string refreshToken, streamName;

    StudioRun first;
    first.checks = [&](MainWindow& window, ViewController& controller, StudioApp&) {
        ASSERT_TRUE(FakePlatform::trustInThisProcess());
        FakePlatform first;
        ASSERT_TRUE(first.ok());
        FakeYouTube firstFake(first);
        pointAt(first);
        HLYoutubeDestination* youTube = youTubeOf(controller);
        ASSERT_TRUE(youTube);
        signInThroughTheBrowser(window, *youTube);
        if (HasFatalFailure()) return;
        const std::optional<std::string> kept = keyringItem(ViewController::accountID());
        ASSERT_TRUE(kept) << "no item in the keyring";
        refreshToken = Value::parse(*kept, nullptr, false).value("refresh_token", "");
        EXPECT_EQ(refreshToken.rfind("1//ref-", 0), 0u);
        secrets = firstFake.secrets();
        ASSERT_EQ(browserOpenings(), 1) << browserLog();
    };

    // Started again: signed in from the keyring alone.
    const auto arrange = [&](FakeYouTube& youTube) {
        youTube.keepRefreshToken(refreshToken);
        youTube.ingestionAddress = nginx.url().substr(0, nginx.url().size() - 1);
        youTube.streamActive = [&](const std::string& name) { return nginx.publishes(name) > 0; };
    };
    const auto again = [&](MainWindow& window, ViewController& controller) {
        ASSERT_NO_FATAL_FAILURE(expectSignedInAtStart(window, controller));
        HLYoutubeDestination* youTube = youTubeOf(controller);
        HalvoVidaButton* main = mainButton(window);
        keepScreenshot(&window, "youtube-signed-in-after-restart.png");
        EXPECT_EQ(fake->refreshes(), 1) << "the kept refresh token, once";
        EXPECT_EQ(platform->requestCount("GET", youtube::kAuthorizePath), 0);
        ASSERT_TRUE(fake->lastRequest("POST", "/token"));
        EXPECT_EQ(fake->lastRequest("POST", "/token")->formField("refresh_token"), QByteArray::fromStdString(refreshToken));

        // Go Vida: the token runs out just as the broadcast is inserted.
        fake->unauthorizedInserts = 1;
        pressMainButton(window);
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }, 60));
        ASSERT_TRUE(pumpUntil([&] { return fake->statusOf("b-1") == "live"; }, 60)) << "auto-start";
        EXPECT_EQ(fake->refreshes(), 2) << "one refresh for the refused insert";
        std::vector<QByteArray> insertedWith;
        for (const FakeRequest& r : platform->requests())
            if (r.method == "POST" && r.path == "/youtube/v3/liveBroadcasts") insertedWith.push_back(r.header("Authorization"));
        ASSERT_EQ(insertedWith.size(), 2u) << "refused once, repeated once";
        EXPECT_NE(insertedWith[0], insertedWith[1]) << "repeated with the refreshed token";
        EXPECT_EQ(fake->broadcasts().size(), 1u);
        ASSERT_EQ(fake->streams().size(), 1u);
        streamName = fake->streams().begin()->second["cdn"]["ingestionInfo"]["streamName"].get<std::string>();
        // A few seconds of the stream at nginx (the noise alone is 40 kB a second).
        EXPECT_TRUE(pumpUntil([&] {
            const auto recorded = nginx.recordings(streamName);
            std::error_code error;
            return !recorded.empty() && std::filesystem::file_size(recorded.front(), error) > 300000 && !error;
        }, 60 * kSanitizerSlowdown));
        controller.stopAndEnd(true);
        ASSERT_TRUE(pumpUntil([&] { return fake->statusOf("b-1") == "complete"; }, 60));
        auto* ok = window.findChild<QWidget*>("endMessageOkButton");
        ASSERT_TRUE(ok);
        ASSERT_TRUE(pumpUntil([&] { return window.endMessage()->showing() && ok->isVisible(); }, 30));
        clickWithThePointer(ok);
        ASSERT_TRUE(pumpUntil([&] { return !window.endMessage()->showing(); }, 30));

        // The platform no longer takes the refresh token.
        fake->expireAccessTokens();
        fake->refuseRefresh = true;
        ASSERT_TRUE(pumpUntil([&] { return main->title() == "Go Vida"; }, 60)) << main->title().toStdString();
        pressMainButton(window);
        QMessageBox* sheet = shownSheet(window);
        ASSERT_TRUE(sheet);
        keepScreenshot(&window, "youtube-refresh-refused.png");
        EXPECT_EQ(sheet->text().toStdString(), "Error Creating Broadcast");
        EXPECT_EQ(sheet->informativeText().toStdString(),
                  "Halvo Vida doesn't have access to this YouTube account. Use the Login button below to "
                  "re-authorize Halvo Vida.");
        ASSERT_TRUE(clickSheetButton(sheet, "OK"));
        EXPECT_TRUE(pumpUntil([&] { return main->title() == "Login"; })) << main->title().toStdString();
        EXPECT_FALSE(controller.running());
        EXPECT_FALSE(youTube->loggedIn());
        EXPECT_FALSE(keyringItem(ViewController::accountID())) << "the item stays in the keyring";
        EXPECT_EQ(fake->broadcasts().size(), 1u);
    };
    withStudioRuns({first, withFakeAtStart(arrange, again)});
    if (HasFatalFailure()) return;
    EXPECT_EQ(browserOpenings(), 1) << "the browser opened after the restart: " << browserLog();

    // The encoder ran at the higher rate, and the stream says so.
    EXPECT_NE(loggedText().find("setupEncoderFromSampleBuffer with bit rate: 320000"), std::string::npos);
    const auto recordings = nginx.recordings(streamName);
    ASSERT_FALSE(recordings.empty()) << "nothing recorded under the fake's stream name";
    const Value probe = probeMedia(recordings.front());
    const Value* video = probeStreamOfType(probe, "video");
    const Value* audio = probeStreamOfType(probe, "audio");
    ASSERT_TRUE(video && audio) << probe.dump();
    EXPECT_EQ(video->value("codec_name", ""), "h264");
    EXPECT_EQ(audio->value("codec_name", ""), "aac");
    // On loud noise the encoder spends what it is given: at the usual 128 kbit/s
    // exactly that; asked for 320 the native AAC encoder gives white noise about
    // 225 kbit/s (its own ceiling for it, as the ffmpeg tool shows).
    const double rate = measuredBitRate(recordings.front(), "audio");
    EXPECT_GT(rate, 1.5 * 128000) << probe.dump();
    EXPECT_LE(rate, 330000) << probe.dump();
    expectNoSecretsLeft();
}

// An older version kept the sign-in under the legacy item name: at start the
// studio moves it to the account's item (the same refresh token), removes the
// old one and is signed in without the browser.
TEST_F(YouTubeKeptSignIn, AnOlderVersionsItemIsMovedToTheAccountsItemAtStart) {
    const std::string kept = Value{{"refresh_token", "1//legacy-5150"}, {"email", "ann@example.com"}}.dump();
    secrets.push_back("1//legacy-5150");
    const ProcessResult stored =
        keyring({"store", "--label=Halvo Vida: YouTube", "xdg:schema", keychain::SecretServiceStore::kSchemaName,
                 "service", "HalvoVida", "account", youtube::kLegacyKeychainItem},
                kept);
    ASSERT_EQ(stored.exitStatus, 0) << stored.standardError;
    ASSERT_FALSE(keyringItem(ViewController::accountID()));
    StandardErrorFile errors(standardError());

    const auto arrange = [](FakeYouTube& youTube) { youTube.keepRefreshToken("1//legacy-5150"); };
    withStudioRuns({withFakeAtStart(arrange, [&](MainWindow& window, ViewController& controller) {
        ASSERT_NO_FATAL_FAILURE(expectSignedInAtStart(window, controller));
        const std::optional<std::string> moved = keyringItem(ViewController::accountID());
        ASSERT_TRUE(moved) << "no item under the account's name";
        EXPECT_EQ(Value::parse(*moved, nullptr, false).value("refresh_token", ""), "1//legacy-5150");
        EXPECT_FALSE(keyringItem(youtube::kLegacyKeychainItem)) << "the legacy item stays";
        EXPECT_EQ(fake->refreshes(), 1);
        ASSERT_TRUE(fake->lastRequest("POST", "/token"));
        EXPECT_EQ(fake->lastRequest("POST", "/token")->formField("refresh_token"), "1//legacy-5150");
        EXPECT_EQ(platform->requestCount("GET", youtube::kAuthorizePath), 0);
    })});
    if (HasFatalFailure()) return;
    EXPECT_EQ(browserOpenings(), 0) << browserLog();
    expectNoSecretsLeft();
}

}  // namespace
}  // namespace hv::test
