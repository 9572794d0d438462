// Sounds of widget pages, end to end: a page served on 127.0.0.1 plays
// `new Audio(...)` some seconds after it loaded; the studio catches the
// request, the page's load of it fails, the file lands in the Sounds folder
// and the bus-7 player puts it into the program mix on the peers' PulseAudio.
#include "scenes/web/SoundProtocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/audio/AudioController.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "scenes/web/OverlayWebEngineViews.h"
#include "tests/support/AudioRecordingDelegate.h"
#include "tests/support/DestinationHttpServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/SoundsFakes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "engine/audio/PlayerAudioControllerAdapter.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QByteArray readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// A page that, 6 s after it loaded (the widget lets sounds through 5 s after
// a load), asks for the given sounds at once and tells the server which
// loads failed ("/failed?<name>=1", which is no sound address).
QByteArray pageFor(const std::vector<std::string>& sounds) {
    QByteArray script = "setTimeout(function(){";
    for (const std::string& name : sounds) {
        const QByteArray n = QByteArray::fromStdString(name);
        // The name goes unescaped into a quoted script string and into a query, so it must hold no
        // quote, `&` or `#`. The handler carries the name as text rather than reading `a`, which
        // the next round of the loop reassigns. The empty catch swallows the rejection play()
        // gives when the load fails.
        script += "var a=new Audio('" + n + "');a.onerror=function(){fetch('/failed?" + n +
                  "=1')};a.play().catch(function(){});";
    }
    script += "},6000);";
    return "<html><body style='background:rgb(0,0,200)'><script>" + script + "</script></body></html>";
}

// Joins a real audio engine, bus-7 player, protocol and web views around a local server. A sound
// goes from the page's request to the protocol, which fetches it from the server and hands it to
// `player`, whose output `delegate` records. Several of these objects know each other by raw
// pointer, so SetUp and TearDown must keep their order.
class WidgetPageSounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::webEngineQtApp(); }
    void SetUp() override {
        HV_REQUIRE_WEB_ENGINE();
        HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
        // Set before startAudio(), since the PulseAudio client library takes its server address
        // from the environment when it connects.
        setenv("PULSE_SERVER", test::peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
        defaults = std::make_unique<UserDefaults>(dir.path() / "defaults.json");
        audio = std::make_unique<AudioController>(&delegate, defaults.get());
        audio->startAudio();
        // A failure here ends SetUp early but TearDown still runs, with the members below still
        // null, hence its checks.
        ASSERT_TRUE(delegate.waitForBlocks(1, 10s));
        adapter = std::make_unique<PlayerAudioControllerAdapter>(*audio);
        vc.forward = [this](float gain, int bus) { audio->setVolume(gain, bus); };
        HVSoundEffectPlayerServices services;
        services.player.audioEngine = adapter.get();
        services.viewController = &vc;
        player = HVSoundEffectPlayer::initForBus(7, services);
        // The lambda reads the member at each call, so the protocol gets no share of its own
        // through the capture and sees null once `player` is reset.
        protocol = std::make_unique<SoundProtocol>([this] { return player; });

        HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
        views = std::make_unique<OverlayWebEngineViews>();
        // The interceptor is in place before the views are shared, so a widget created through
        // them cannot load a page without it.
        views->setSoundInterceptor(protocol.get());
        OverlayWebViews::setShared(views.get());
        test::writeToneWav(dir.path() / "beep.wav", {{1000, 8}}, 0.5);
        beep = readAll(dir.path() / "beep.wav");
        ASSERT_TRUE(server.listening());
    }
    void TearDown() override {
        HVOverlay::setFavIconFetcher(nullptr);
        OverlayWebViews::setShared(nullptr);
        widget.reset();
        // The condition is never true, so this just runs the event loop for 0.2 s, giving work
        // left by the widget time to finish while the views still exist.
        test::pumpUntil([] { return false; }, 0.2);
        // The views were given the protocol as a raw pointer, so they go first. The shared pointer
        // to the views is raw too and was cleared above.
        views.reset();
        protocol.reset();
        if (player) player->stopCurrentSound(true);
        player.reset();
        if (audio) audio->stopAudio();
    }

    // The route is registered before the widget loads it. ASSERT_NE returns from show() alone: the
    // calling test goes on and meets the failure in its own wait.
    void show(const std::vector<std::string>& sounds) {
        server.route("/page", {200, "text/html", pageFor(sounds)});
        widget = HVOverlay::initWithWebURL(server.url("/page").toStdString());
        ASSERT_NE(widget, nullptr);
        widget->setWeb(server.url("/page").toStdString(), widget->title(), 320, 180, 15, false);
    }
    // Lists only paths absent from `seen`: with three files remembered and five in the folder, two
    // come back, in no fixed order. A remembered file that is overwritten does not count as new.
    std::vector<fs::path> soundFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(SoundProtocol::cacheDirectoryPath()))
            if (seen.count(entry.path()) == 0) files.push_back(entry.path());
        return files;
    }
    // Called at the start of each test, because files of earlier tests may still lie in the folder
    // and would upset the counts.
    void forgetSoundFiles() {
        for (const auto& entry : fs::directory_iterator(SoundProtocol::cacheDirectoryPath())) seen.insert(entry.path());
    }
    bool waitFor(const std::function<bool()>& until, double seconds) { return test::pumpUntil(until, seconds); }

    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Declared before `audio`, so destroyed after it: the controller was given raw pointers to
    // this and to `defaults`.
    test::RecordingAudioDelegate delegate;
    std::unique_ptr<AudioController> audio;
    std::unique_ptr<PlayerAudioControllerAdapter> adapter;
    test::SoundsFakeViewController vc;
    std::shared_ptr<HVSoundEffectPlayer> player;
    std::unique_ptr<SoundProtocol> protocol;
    test::OverlaysFakeViewController main{{1920, 1080}, 1.0f};
    test::OverlaysFakeCanvas canvas{1920, 1080, 1.0f};
    test::DestinationHttpServer server;
    std::unique_ptr<OverlayWebEngineViews> views;
    HVOverlayRef widget;
    QByteArray beep;
    std::set<fs::path> seen;
};

TEST_F(WidgetPageSounds, APageSoundIsKeptAndPlayedOnBusSevenWhileThePageSeesAFailedLoad) {
    forgetSoundFiles();
    server.route("/beep.wav", {200, "audio/wav", beep});
    show({"beep.wav"});
    ASSERT_TRUE(waitFor([&] { return player->currentSound() != nullptr; }, 60)) << "the page's sound never played";
    EXPECT_EQ(server.requestsFor("/beep.wav"), 1) << "only the studio's own download reaches the server";
    const HVSoundRef sound = player->currentSound();
    EXPECT_FLOAT_EQ(sound->volume(), 1.0f);
    EXPECT_EQ(sound->action(), "stop");
    EXPECT_EQ(player->bus(), 7);

    // The player has the sound before its first block reaches the mix (on a
    // busy machine a good part of a second later): the mix is listened to
    // once the sound is heard.
    delegate.reset();
    EXPECT_TRUE(waitFor(
        [&] {
            const std::vector<float> heard = delegate.samples();
            // Takes the newest 2048 values, 1024 stereo frames, or fewer while less is recorded.
            // Older samples may be silence from before the sound began and would pull the level
            // down.
            const std::size_t lastBlock = std::min<std::size_t>(heard.size(), 2 * 1024);
            return test::leftRms(std::vector<float>(heard.end() - std::ptrdiff_t(lastBlock), heard.end())) > 0.1;
        },
        test::kGenerousSeconds))
        << "the page's sound never reached the mix";
    const std::vector<float> mix = delegate.listen(1.0);
    // More than 40000 interleaved values, 20000 a channel, so the level and tone are not judged on
    // a fragment.
    ASSERT_GT(mix.size(), 2u * 20000);
    EXPECT_GT(test::leftRms(mix), 0.1) << "the tone is in the program mix";
    EXPECT_GT(test::toneShareOfSoundingBlocks(mix, 0, 1000), 0.4);

    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/failed?beep.wav=1") == 1; }, 20))
        << "the page's own load of the sound did not fail";
    const std::vector<fs::path> files = soundFiles();
    ASSERT_GE(files.size(), 2u) << "the download and the player's copy";
    for (const fs::path& file : files) {
        EXPECT_EQ(file.extension(), ".wav") << file;
        EXPECT_EQ(readAll(file), beep) << file;
    }
    EXPECT_EQ(protocol->currentSound(), "");
}

TEST_F(WidgetPageSounds, OfTwoSoundsAtOnceTheSecondIsRefused) {
    forgetSoundFiles();
    // The first answer takes a while, so the second request comes while it is on its way.
    server.route("/first.wav", {200, "audio/wav", beep, "", 1500});
    server.route("/second.wav", {200, "audio/wav", beep});
    show({"first.wav", "second.wav"});
    ASSERT_TRUE(waitFor([&] { return player->currentSound() != nullptr; }, 60)) << "the first sound never played";
    // Both loads fail in the page, the caught one as well as the refused one, so these reports do
    // not tell them apart; the request counts below do.
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/failed?second.wav=1") == 1; }, 20));
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/failed?first.wav=1") == 1; }, 20));
    EXPECT_EQ(server.requestsFor("/first.wav"), 1);
    EXPECT_EQ(server.requestsFor("/second.wav"), 0) << "the refused sound is not downloaded";
    EXPECT_EQ(soundFiles().size(), 2u) << "only the first sound is kept";
    EXPECT_EQ(protocol->currentSound(), "") << "the busy mark is cleared";
}

TEST_F(WidgetPageSounds, AnOversizedBodyIsGivenUpAndNothingIsKept) {
    forgetSoundFiles();
    server.route("/huge.wav", {200, "audio/wav", QByteArray(SoundProtocol::kMaxBodyBytes + 4096, 'x')});
    show({"huge.wav"});
    ASSERT_TRUE(waitFor([&] { return server.requestsFor("/huge.wav") == 1; }, 60));
    // The busy mark is empty before the download too, so this wait means something only after the
    // request has reached the server.
    ASSERT_TRUE(waitFor([&] { return protocol->currentSound().empty(); }, 30)) << "the download was never given up";
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/failed?huge.wav=1") == 1; }, 20));
    // Lets late main-queue work run, so a file or sound arriving after the download was dropped
    // would still be seen.
    DispatchQueue::runMainQueueFor(0.5);
    EXPECT_TRUE(soundFiles().empty());
    EXPECT_EQ(player->currentSound(), nullptr);
}

TEST_F(WidgetPageSounds, ASilentServerTimesOutAndNothingIsKept) {
    forgetSoundFiles();
    // Set before the page asks. The answer is held back 600000 ms, ten minutes, against a 1 s
    // limit and a 20 s wait, so only the timeout can clear the mark in time.
    protocol->setTransferTimeoutMs(1000);
    server.route("/silent.wav", {200, "audio/wav", beep, "", 600000});
    show({"silent.wav"});
    ASSERT_TRUE(waitFor([&] { return server.requestsFor("/silent.wav") == 1; }, 60));
    EXPECT_TRUE(waitFor([&] { return protocol->currentSound().empty(); }, 20)) << "the download never timed out";
    EXPECT_TRUE(soundFiles().empty());
    EXPECT_EQ(player->currentSound(), nullptr);
}

TEST_F(WidgetPageSounds, ABodyUnderElevenBytesIsNoSound) {
    forgetSoundFiles();
    // Ten bytes, one short of the least that counts as a sound.
    server.route("/tiny.wav", {200, "audio/wav", "0123456789"});
    show({"tiny.wav"});
    ASSERT_TRUE(waitFor([&] { return server.requestsFor("/failed?tiny.wav=1") == 1; }, 60))
        << "the page's load of it fails (the request is blocked before the body is known)";
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/tiny.wav") == 1 && protocol->currentSound().empty(); }, 20));
    DispatchQueue::runMainQueueFor(0.5);
    EXPECT_TRUE(soundFiles().empty());
    EXPECT_EQ(player->currentSound(), nullptr);
}

TEST_F(WidgetPageSounds, ASuggestedNameOfAnotherKindKeepsTheAddressExtension) {
    forgetSoundFiles();
    server.route("/named.wav",
                 {200, "audio/wav", beep, "Content-Disposition: attachment; filename=\"run.desktop\"\r\n"});
    show({"named.wav"});
    ASSERT_TRUE(waitFor([&] { return player->currentSound() != nullptr; }, 60));
    const std::vector<fs::path> files = soundFiles();
    // Without this the loop below would pass on an empty list.
    ASSERT_GE(files.size(), 2u);
    for (const fs::path& file : files) EXPECT_EQ(file.extension(), ".wav") << file;
}

}  // namespace
}  // namespace hv
