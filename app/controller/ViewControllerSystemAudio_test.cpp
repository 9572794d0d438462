/*
 * Checks the controller's decisions about system audio against a fake component set whose version
 * and connection each test controls. A test wires the fake into a fresh controller, sets
 * preferences or scene values, calls the controller and then moves the loop, because delayed
 * questions and main-queue work run only when it advances or drains. Results are read from the
 * alerts the view recorded, the stage's notes, the stored preferences and the fake's own state.
 * The fake, view and preferences outlive a table row, so rows must reset what they depend on.
 */
#include <gtest/gtest.h>

#include "engine/audio/HVAppAudioController.h"
#include "tests/support/AppAudioFakes.h"

namespace hv::test {
namespace {

// Components installed at a version the test sets; installing succeeds or fails as told.
class FakeAppAudio : public HVAppAudioController {
public:
    FakeAppAudio() : HVAppAudioController(NoConnect{}) {}
    // Presence alone satisfies the unchecked question; the checked one also compares versions with
    // a small tolerance for rounding. Version 1.07 therefore counts as installed but not current.
    bool latestComponentsInstalled(bool checkVersion) override {
        return version && (!checkVersion || *version + 0.00005 >= kComponentVersion);
    }
    int installComponents() override {
        ++installs;
        // A failed install leaves the version alone, so the controller's check afterwards still
        // finds the components missing or old.
        if (installWorks) version = kComponentVersion;
        return installWorks ? 0 : kInstallFailed;
    }
    int uninstallComponents() override { return 0; }
    // Connects immediately, and only when a version is present, so the controller's polling loop
    // succeeds on its first check after a good install.
    void connect() override { isConnected = version.has_value(); }
    bool connected() const override { return isConnected; }
    void start() override { isActive = true, ++starts; }
    void stop() override { isActive = false, ++stops; }
    void endXPC() override { isConnected = false; }
    std::optional<double> version;
    bool installWorks = true, isConnected = false, isActive = false;
    int installs = 0, starts = 0, stops = 0;
};

class SystemAudio : public AppAudioFixture {
protected:
    // Changes only the app-audio entry in a copy of the wiring and sets it back, keeping the other
    // fakes that makeWired put there.
    ViewController& wireWith(FakeAppAudio& app) {
        makeWired();
        auto wiring = controller->audioWiring();
        wiring.appAudio = &app;
        controller->setAudioWiring(wiring);
        return *controller;
    }
    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const auto& shown : view.shown) all.push_back(shown.alert.title);
        return all;
    }
    FakeAppAudio app;
};

TEST_F(SystemAudio, QuestionTable) {
    struct Case {
        const char* name;
        std::optional<double> installed;
        std::optional<double> dontAsk;
        std::optional<std::string> question;
    };
    // No installed version means absent components, and no question means that no sheet may
    // appear. The two 1.07 suppressions differ on purpose: the value silences the install
    // question, but not the update question, where 1.07 + 0.005 is still below 1.08.
    const std::vector<Case> cases = {
        {"absent: install", std::nullopt, std::nullopt, "Install System Audio?"},
        {"absent, an older suppression: nothing", std::nullopt, 1.07, std::nullopt},
        {"absent, suppressed: nothing", std::nullopt, 1.08, std::nullopt},
        {"old: update", 1.07, std::nullopt, "Update System Audio?"},
        {"old, suppressed at 1.08: nothing", 1.07, 1.08, std::nullopt},
        {"old, suppressed at 1.07: update", 1.07, 1.07, "Update System Audio?"},
        {"current: nothing", 1.08, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller starts each row without a question showing or a timer from the row
        // before.
        controller.reset();
        view.shown.clear();
        app.version = c.installed;
        if (c.dontAsk)
            defaults->setDouble("DONT_ASK_ABOUT_APP_AUDIO_VERSION", *c.dontAsk);
        else
            defaults->removeObjectForKey("DONT_ASK_ABOUT_APP_AUDIO_VERSION");
        wireWith(app).possiblyAskAboutAppAudio();
        // The two steps, 0.99 and 0.02, straddle the one-second delay, proving that the question
        // comes neither early nor late.
        loop.advance(0.99);
        EXPECT_TRUE(view.shown.empty());
        loop.advance(0.02);
        ASSERT_EQ(view.shown.size(), c.question ? 1u : 0u);
        if (!c.question) continue;
        EXPECT_EQ(view.shown[0].alert.title, *c.question);
        EXPECT_TRUE(view.shown[0].alert.suppressionCheckBox);
        EXPECT_EQ(view.shown[0].alert.buttons.back(), "Cancel");
        view.answerSheet(0);
    }
}

TEST_F(SystemAudio, SuppressionIsStoredOnlyWithTheBoxAndOneQuestionShowsAtATime) {
    wireWith(app);
    controller->possiblyAskAboutAppAudio();
    controller->possiblyAskAboutAppAudio();  // asked twice while the first waits
    // Both queued requests come due here. The first shows the sheet and the second finds it
    // showing, so one title is expected even after the direct call below.
    loop.advance(1.1);
    controller->_possiblyAskAboutAppAudio();  // and again while it shows
    EXPECT_EQ(titles(), std::vector<std::string>{"Install System Audio?"});
    // The answer handler is taken out and called directly, so the test chooses the checkbox value
    // as well as the button.
    auto done = std::move(view.sheets[AlertHost::MainWindow]);
    done(0, false);
    EXPECT_TRUE(defaults->objectForKey("DONT_ASK_ABOUT_APP_AUDIO_VERSION").is_null());
    controller->_possiblyAskAboutAppAudio();
    ASSERT_EQ(view.shown.size(), 2u);
    done = std::move(view.sheets[AlertHost::MainWindow]);
    done(0, true);
    // The stored value is a float widened to double, hence a near comparison instead of an exact
    // one.
    EXPECT_NEAR(defaults->doubleForKey("DONT_ASK_ABOUT_APP_AUDIO_VERSION"), 1.08, 1e-6);
    controller->_possiblyAskAboutAppAudio();
    EXPECT_EQ(view.shown.size(), 2u);
}

TEST_F(SystemAudio, InstallingFromTheQuestionTurnsCaptureOnAndAFailureIsTold) {
    defaults->setBool("APP_AUDIO", true);
    defaults->setBool("ALWAYS_ON_APP_AUDIO", true);
    app.installWorks = false;
    wireWith(app)._possiblyAskAboutAppAudio();
    view.answerSheet(1);
    // Runs work still queued after the answer before the alerts and flags are examined.
    loop.drain();
    EXPECT_EQ(app.installs, 1);
    EXPECT_EQ(titles().back(), "System Audio Not Installed");
    EXPECT_FALSE(app.isActive);
    EXPECT_FALSE(controller->appAudioAlertShowing());

    app.installWorks = true;
    // Muted beforehand, so the later check shows that a successful install unmutes the bus.
    controller->setMuteSystemAudio(true);
    controller->installAppAudio();
    EXPECT_TRUE(app.isConnected);
    EXPECT_TRUE(app.isActive);
    EXPECT_FALSE(controller->muteSystemAudio());
    EXPECT_TRUE(defaults->boolForKey("APP_AUDIO"));
}

TEST_F(SystemAudio, CaptureFollowsTheSettingAndTheSource) {
    struct Case {
        bool appAudio, alwaysOn;
        int source;
        bool demo, on;
    };
    // The first six rows keep the main setting on and vary the reasons for capture. The last has
    // both always-on and source 1 but no main setting, and must stay off.
    const std::vector<Case> cases = {
        {true, false, 1, false, true},   {true, false, 0, false, false}, {true, false, 2, false, false},
        {true, false, -1, false, false}, {true, false, 0, true, true},   {true, true, 0, false, true},
        {false, true, 1, false, false},
    };
    app.version = 1.08;
    // Without a connection the controller would neither start nor stop the fake, and the rows
    // expecting capture would fail.
    app.isConnected = true;
    wireWith(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + (c.alwaysOn ? " always" : "") + (c.demo ? " demo" : ""));
        defaults->setBool("APP_AUDIO", c.appAudio);
        defaults->setBool("ALWAYS_ON_APP_AUDIO", c.alwaysOn);
        controller->setCurrentSource(c.source);
        controller->setDemonstrateHalvoVidaConfirmed(c.demo);
        controller->possiblyTurnOnOffAppAudio();
        EXPECT_EQ(app.isActive, c.on);
    }
    // Not connected: capture is not asked for; the mixer refreshes.
    AppFakeAudioControlsWindow mixer;
    auto wiring = controller->audioWiring();
    wiring.mixer = &mixer;
    controller->setAudioWiring(wiring);
    app.isConnected = false;
    // Taken before the call, so that a start made without a connection would show as a higher
    // count.
    const int starts = app.starts;
    controller->activateAppAudio(true);
    loop.drain();
    EXPECT_EQ(app.starts, starts);
    EXPECT_EQ(mixer.count("updateAppAudioControls"), 1);
}

TEST_F(SystemAudio, DeviceMuteMirrorTable) {
    struct Case {
        const char* name;
        bool sceneMutes;
        std::vector<bool> reports;
        bool muted;
        std::vector<std::string> notes;
    };
    // In the second row the bus is already muted by the scene, so the mute report changes nothing
    // and the unmute is refused, leaving no notes. In the third, only the first report changes the
    // bus.
    const std::vector<Case> cases = {
        {"mute then unmute", false, {true, false}, false, {"Muted System Audio", "Unmuted System Audio"}},
        {"the scene mutes: the unmute is refused", true, {true, false}, true, {}},
        {"the same report twice: one note", false, {true, true}, true, {"Muted System Audio"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        stage.notes.clear();
        services.scene.clear();
        if (c.sceneMutes) services.scene["mutebus_4"] = true;
        wireWith(app);
        // Applies the scene's mute to the bus before the device reports, which the expected
        // absence of notes relies on.
        if (c.sceneMutes) controller->loadAudioSettingsForScene(false);
        for (bool report : c.reports) {
            controller->setAppAudioDeviceMuted(report);
            // Drained after each report so that the next one compares against the bus state this
            // one left.
            loop.drain();
        }
        EXPECT_EQ(controller->muteSystemAudio(), c.muted);
        EXPECT_EQ(stage.notes, c.notes);
        // The scene must keep its starting value even where the bus ends up muted, as in the third
        // row. Counting first avoids inserting the key just by looking it up.
        EXPECT_EQ(services.scene.count("mutebus_4") ? services.scene["mutebus_4"] : Value(false), Value(c.sceneMutes));
    }
}

}  // namespace
}  // namespace hv::test
