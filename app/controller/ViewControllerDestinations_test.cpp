// The current destination, the pop-up, sign-in and account preferences.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "tests/support/LogLines.h"

namespace hv::test {
namespace {

using K = DestinationKind;

const std::vector<K> kAll = {K::Facebook,    K::YouTube,   K::Periscope,  K::Twitch,   K::Restream,
                             K::Switchboard, K::Instagram, K::RecordOnly, K::StreamKey};

class DestinationsTest : public LiveControllerFixture {
protected:
    std::string lastDest() {
        const Value v = defaults->objectForKey("last_dest");
        return v.is_string() ? v.get<std::string>() : "";
    }
};

TEST_F(DestinationsTest, ThePopUpListsBuiltDestinationsAndChecksTheSavedOne) {
    auto all = [](K) { return true; };
    auto twoBuilt = [](K kind) { return kind == K::RecordOnly || kind == K::StreamKey; };
    struct Case {
        std::string lastDest;
        std::function<bool(K)> built;
        std::string buttonTitle, checked;
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {"RESTREAM", all, "Restream.io", "RESTREAM", 10},
        {"", all, "Facebook", "FACEBOOK", 10},
        {"INSTAGRAM", all, "Instagram", "", 10},
        {"NOWHERE", twoBuilt, "Record Only", "NOWHERE", 2},
        {"YOUTUBE", twoBuilt, "Custom Stream Key", "STREAM_KEY", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDest);
        const DestinationMenu menu = ViewController::destinationMenu(c.lastDest, c.built);
        EXPECT_EQ(menu.items.size(), c.entries);
        EXPECT_EQ(menu.buttonTitle, c.buttonTitle);
        EXPECT_EQ(menu.checked, c.checked);
    }
    const DestinationMenu full = ViewController::destinationMenu("", all);
    std::vector<std::string> titles;
    for (const auto& item : full.items) titles.push_back(item.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Facebook", "Periscope", "Twitch", "YouTube", "", "Restream.io",
                                                "Switchboard Vida", "", "Custom Stream Key", "Record Only"}));
}

TEST_F(DestinationsTest, DestinationsNotAvailableAreGreyedSayWhyAndCannotBePicked) {
    auto all = [](K) { return true; };
    auto standIns = [](K kind) {
        return kind == K::Periscope ? "Periscope" : kind == K::Switchboard ? "Switchboard" : kind == K::Instagram ? "Instagram" : "";
    };
    struct Case {
        std::string lastDest, buttonTitle, checked;
        bool buttonAvailable;
    };
    const std::vector<Case> cases = {
        {"PERISCOPE", "Periscope \u2014 not available", "PERISCOPE", false},
        {"SWITCHBOARD", "Switchboard Vida \u2014 not available", "SWITCHBOARD", false},
        {"INSTAGRAM", "Instagram \u2014 not available", "", false},
        {"", "Facebook", "FACEBOOK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDest);
        const DestinationMenu menu = ViewController::destinationMenu(c.lastDest, all, standIns);
        EXPECT_EQ(menu.buttonTitle, c.buttonTitle);
        EXPECT_EQ(menu.checked, c.checked);
        EXPECT_EQ(menu.buttonAvailable, c.buttonAvailable);
    }
    const DestinationMenu menu = ViewController::destinationMenu("", all, standIns);
    ASSERT_EQ(menu.items.size(), 10u);
    auto unavailable = [](const std::string& title, const std::string& identifier, const std::string& toolTip) {
        MenuItem item = MenuItem::choice(title, identifier);
        item.enabled = false;
        item.toolTip = toolTip;
        return item;
    };
    EXPECT_EQ(menu.items[1], unavailable("Periscope \u2014 not available", "PERISCOPE",
                                         "No service address is set for Periscope."));
    EXPECT_EQ(menu.items[6], unavailable("Switchboard Vida \u2014 not available", "SWITCHBOARD",
                                         "No service address is set for Switchboard."));
    EXPECT_EQ(menu.items[2], MenuItem::choice("Twitch", "TWITCH"));

    // In the running controller: a pick does nothing; a saved choice shows the
    // pop-up and the status line only.
    services.built = kAll;
    defaults->setString("last_dest", "SWITCHBOARD");
    services.unavailable = {K::Switchboard, K::Periscope};
    startUp();
    EXPECT_EQ(controller->currentDestination(), controller->destination(K::Switchboard));
    const ButtonStateModel shown = computeButtonState(controller->buttonStateInput());
    EXPECT_FALSE(shown.mainVisible);
    EXPECT_TRUE(shown.menusStackVisible);
    EXPECT_FALSE(shown.login.enabled);
    EXPECT_FALSE(shown.start.enabled);
    EXPECT_EQ(shown.label, "Switchboard is not available.");
    controller->destPicked("NOWHERE");
    controller->destPicked("PERISCOPE");
    EXPECT_EQ(lastDest(), "NOWHERE");
    EXPECT_TRUE(controller->recordOnly());
    EXPECT_TRUE(computeButtonState(controller->buttonStateInput()).mainVisible);
}

TEST_F(DestinationsTest, PicksSetLastDestTheCurrentDestinationAndTheQualityFactor) {
    services.built = kAll;
    startUp();
    controller->streamKeyAddressSource = [] {
        return std::optional<ViewController::StreamKeyAddress>({"rtmp://h/app/k", std::nullopt});
    };
    struct Case {
        std::string identifier;
        K current;
        float factor;
    };
    const std::vector<Case> cases = {
        {"PERISCOPE", K::Periscope, 0.9f}, {"YOUTUBE", K::YouTube, 1.0f},    {"STREAM_KEY", K::StreamKey, 1.0f},
        {"NOWHERE", K::RecordOnly, 1.0f},  {"INSTAGRAM", K::Facebook, 1.0f}, {"TWITCH", K::Twitch, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        controller->destPicked(c.identifier);
        EXPECT_EQ(lastDest(), c.identifier);
        EXPECT_EQ(controller->currentDestination(), controller->destination(c.current));
        EXPECT_FLOAT_EQ(engine.qualityFactor, c.factor);
    }
    controller->resetDestination();
    EXPECT_EQ(controller->currentDestination(), controller->destination(K::Facebook));
    EXPECT_FLOAT_EQ(engine.qualityFactor, 0.9f);
}

TEST_F(DestinationsTest, UnbuiltDestinationsFallBackToRecordOnlyKeepingTheChoice) {
    startUp();  // record-only and stream key built
    controller->destPicked("YOUTUBE");
    EXPECT_EQ(lastDest(), "YOUTUBE");
    EXPECT_TRUE(controller->recordOnly());
    controller->destPicked("STREAM_KEY");  // no address yet: the sheet opens instead
    EXPECT_EQ(live.notes.count("openStreamKeySheet"), 1);
    EXPECT_EQ(lastDest(), "YOUTUBE");
    EXPECT_TRUE(controller->recordOnly());
}

TEST_F(DestinationsTest, ResetForgetsAStreamKeyChoiceOnly) {
    startUp();
    defaults->setString("last_dest", "STREAM_KEY");
    controller->resetDestination();
    EXPECT_TRUE(defaults->objectForKey("last_dest").is_null());
    defaults->setString("last_dest", "NOWHERE");
    controller->resetDestination();
    EXPECT_EQ(lastDest(), "NOWHERE");
}

// The destinations read account preferences on their own queues while the
// main thread reads them too: every thread gets the one login name.
TEST(AccountID, ThreadsAskingAtOnceEachGetTheLoginName) {
    std::vector<std::string> names(4);
    std::vector<std::thread> threads;
    for (std::string& name : names)
        threads.emplace_back([&name] {
            for (int i = 0; i < 50; ++i) name = ViewController::accountID();
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& name : names) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name, names[0]);
    }
}

TEST_F(DestinationsTest, AccountPreferencesLiveUnderTheLoginNameAndMigrateOnce) {
    startUp();
    const std::string account = "ACCOUNT_" + ViewController::accountID();
    EXPECT_FALSE(ViewController::accountID().empty());
    controller->setAccountPref("42", "user_id");
    controller->setAccountPref("Ann", "user_name");
    controller->setAccountPref(nullptr, "user_id");
    EXPECT_EQ(defaults->objectForKey(account), (Value{{"default", {{"user_name", "Ann"}}}}));
    EXPECT_TRUE(controller->accountPrefForKey("").is_null());

    EXPECT_TRUE(controller->hasMigrated("Pref Info")) << "start-up completes the set-up";
    defaults->removeObjectForKey("Pref Info Migrated");
    defaults->setString("twitch_user_id", "t1");
    defaults->setString("user_name", "Old");
    controller->migrateAccountPrefs();
    EXPECT_EQ(controller->accountPrefForKey("twitch_user_id"), "t1");
    EXPECT_EQ(controller->accountPrefForKey("user_name"), "Ann") << "a set preference is not overwritten";
    EXPECT_EQ(defaults->objectForKey("twitch_user_id"), "t1") << "the old key stays";
    defaults->setString("last_sw", "moved later");
    controller->migrateAccountPrefs();
    EXPECT_TRUE(controller->accountPrefForKey("last_sw").is_null()) << "migration runs once";
    EXPECT_TRUE(controller->somethingLoggedIn()) << "twitch_user_id alone counts";
}

// The destinations read their account's preferences on their network threads
// while the main thread reads them too.
TEST_F(DestinationsTest, AccountPreferencesAreReadFromTwoThreadsAtOnce) {
    startUp();
    controller->setAccountPref("Ann", "user_name");
    auto read = [this] {
        int same = 0;
        for (int i = 0; i < 200; ++i) same += controller->accountPrefForKey("user_name") == "Ann";
        return same;
    };
    std::future<int> other = std::async(std::launch::async, read);
    EXPECT_EQ(read(), 200);
    EXPECT_EQ(other.get(), 200);
}

TEST_F(DestinationsTest, ResponseLogsAreCutAndMasked) {
    LogLines log;
    startUp();
    controller->logResponseData(std::string(5000, 'x'));
    controller->logResponseData(R"({"access_token":"tok123","stream_key":"sk456","name":"ok"} &password=pw789&x=1)");
    bool sawCut = false;
    for (const std::string& line : log.messages()) {
        if (line.find("Non-JSON response was x") != std::string::npos) {
            sawCut = true;
            EXPECT_EQ(line.size() - line.find(" was ") - 5, 1000u);
        }
        EXPECT_EQ(line.find("tok123"), std::string::npos) << line;
        EXPECT_EQ(line.find("sk456"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw789"), std::string::npos) << line;
    }
    EXPECT_TRUE(sawCut);
    EXPECT_TRUE(log.contains("\"name\":\"ok\""));
}

TEST_F(DestinationsTest, SignInBracketAndSignOut) {
    startUp();
    LiveFakeDestination* d = use(K::StreamKey);
    controller->doLogin();
    controller->setStarting(true);
    controller->loginDoneOrAborted();
    EXPECT_FALSE(controller->starting());
    controller->askLogout();
    ASSERT_EQ(titles(), std::vector<std::string>{"Log out of StreamKey?"});
    EXPECT_EQ(view.shown[0].alert.buttons, (std::vector<std::string>{"Log Out", "Cancel"}));
    view.answerSheet(1);
    loop.drain();
    EXPECT_EQ(d->notes.count("deauthorize"), 1);
    EXPECT_EQ(d->notes.count("dismissLoginView:0"), 1);
}

TEST_F(DestinationsTest, TheSpinnerTimerIsForgottenWhenItFiresOrIsHidden) {
    startUp();
    controller->showDestinationSpinnerAfterDelay();
    loop.drain();
    EXPECT_TRUE(controller->destinationSpinnerPending());
    loop.advance(0.7);
    EXPECT_FALSE(controller->destinationSpinnerPending());
    controller->showDestinationSpinnerAfterDelay();
    controller->hideDestinationSpinner();
    loop.drain();
    EXPECT_FALSE(controller->destinationSpinnerPending());
}

}  // namespace
}  // namespace hv::test
