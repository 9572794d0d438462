// The plug-in's buttons against a stand-in studio that answers at once: what
// each key sends, the titles, settings, states and pictures the host gets,
// buttons that appear before the studio is found, and the poll.
#include <gtest/gtest.h>

#include "plugins/streamdeck/ButtonPictures.h"
#include "plugins/streamdeck/MyStreamDeckPlugin.h"
#include "tests/support/OffscreenQtApp.h"

namespace hv::streamdeck {
namespace {

// The studio's side as the bridge passes it on: a little state, getters and
// setters that change it, every command kept.
class StandInRemote : public RemoteCommands {
public:
    Value state = {{"mode", "cam"},        {"mute", "no"},        {"label", "Go Vida"}, {"pause", "None"},
                   {"scene", "scene-a"},   {"viewers", "0"}};
    std::vector<std::string> commands;
    bool isConnected = true;
    int searches = 0;

    // The command is recorded before it is answered, and the reply runs before this returns.
    // Commands sent from inside a reply therefore land after the one that caused them, and a whole
    // chain is finished when the test's call comes back.
    void makeRequest(const std::string& command, Reply reply) override {
        commands.push_back(command);
        const std::optional<Value> answer = answerFor(command);
        if (reply) reply(answer);
    }
    bool connected() const override { return isConnected; }
    void searchForService() override { ++searches; }

    // Empties the list as it returns it, so the next expectation sees just the commands sent
    // since.
    std::vector<std::string> take() { return std::exchange(commands, {}); }

private:
    // Getters answer from the state, setters change it and then fall through to "Done". A name
    // that matches nothing and doesn't begin with "set" gets nullopt, which the plug-in sees as a
    // request without an answer.
    std::optional<Value> answerFor(const std::string& command) {
        const std::string name = command.substr(0, command.find('?'));
        const std::string query = command.find('?') == std::string::npos ? "" : command.substr(command.find('?') + 1);
        // Single values come back as a list of one, so getMute gives ["no"], unlike the object of
        // getInfo.
        auto one = [](const Value& v) { return Value::array({v}); };
        if (name == "getInfo")
            return Value{{"ButtonLabel", state["label"]}, {"PauseButtonLabel", state["pause"]},
                         {"CurrentScene", state["scene"]}, {"Mute", state["mute"]}, {"Viewers", state["viewers"]}};
        if (name == "getButtonLabel") return one(state["label"]);
        if (name == "getMute") return one(state["mute"]);
        if (name == "getCurrentMode") return one(state["mode"]);
        if (name == "getCurrentScene") return one(state["scene"]);
        if (name == "getDefaultCamera") return one("cam-1");
        if (name == "getSceneDict")
            return Value{{"scene-a", {{"UUID", "scene-a"}, {"title", "Scene A"}}},
                         {"scene-b", {{"UUID", "scene-b"}, {"title", "Scene B"}}}};
        if (name == "getInputs") return Value{{"items", {{{"UUID", "cam-1"}, {"title", "Front Camera"}}}}};
        // Cuts off "id=", three characters, so the command has to carry its id. The UUID ends up
        // in the picture's text, which lets a test tell whose picture a button got.
        if (name == "getSceneImage") return Value{{"icon", "data:image/jpeg;base64,picture-of-" + query.substr(3)}};
        // setMute carries no value: it flips the state, so two presses bring back the first one.
        if (name == "setMute") state["mute"] = state["mute"] == "yes" ? "no" : "yes";
        // "mode=" is five characters, so "mode=cam" stores "cam". Nothing is unescaped here, so a
        // test that reads a stored value back needs one without escaped characters.
        if (name == "setMode") state["mode"] = query.substr(5);
        // Playing a movie changes the mode, and the movie key's second press finds that when it
        // asks getCurrentMode.
        if (name == "setVideo") state["mode"] = "video";
        if (name == "setScene") state["scene"] = query.substr(3);
        if (name.rfind("set", 0) == 0) return one("Done");
        return std::nullopt;
    }
};

// What the host receives, as the messages the connection would send.
class HostRecorder : public StreamDeckOutput {
public:
    // Every call is kept as one JSON object in the order it was made, so tests can compare whole
    // messages and their sequence across buttons.
    std::vector<Value> sent;
    void setTitle(const std::string& title, const std::string& context) override {
        sent.push_back({{"event", "setTitle"}, {"context", context}, {"title", title}});
    }
    void setImage(const std::string& image, const std::string& context) override {
        sent.push_back({{"event", "setImage"}, {"context", context}, {"image", image}});
    }
    void setState(int state, const std::string& context) override {
        sent.push_back({{"event", "setState"}, {"context", context}, {"state", state}});
    }
    void setSettings(const Value& settings, const std::string& context) override {
        sent.push_back({{"event", "setSettings"}, {"context", context}, {"settings", settings}});
    }
    void getSettings(const std::string& context) override {
        sent.push_back({{"event", "getSettings"}, {"context", context}});
    }
    void sendToPropertyInspector(const Value& payload, const std::string&, const std::string& context,
                                 const std::string&) override {
        sent.push_back({{"event", "sendToPropertyInspector"}, {"context", context}, {"payload", payload}});
    }
    std::vector<Value> take() { return std::exchange(sent, {}); }
    // Leaves the record as it is, unlike take, so a test can look at one button and then go on
    // reading the rest.
    std::vector<Value> forContext(const std::string& context) const {
        std::vector<Value> found;
        for (const Value& m : sent)
            if (m["context"] == context) found.push_back(m);
        return found;
    }
};

// A client of its own around a stand-in the test keeps.
struct Forward : RemoteCommands {
    StandInRemote& to;
    explicit Forward(StandInRemote& remote) : to(remote) {}
    void makeRequest(const std::string& command, Reply reply) override { to.makeRequest(command, std::move(reply)); }
    bool connected() const override { return true; }
    void searchForService() override {}
};

std::string id(Action action) { return actionIdentifier(action); }

// Builds the payload of an event for a key at this place. Without settings it stands for a button
// that nobody has set up yet.
Value at(int column, int row, Value settings = Value::object()) {
    return {{"coordinates", {{"column", column}, {"row", row}}}, {"settings", std::move(settings)}};
}

class DeckButtons : public ::testing::Test {
protected:
    DeckButtons() {
        test::offscreenQtApp();
        MyStreamDeckPlugin::Options options;
        options.pictureFolder = HV_STREAMDECK_PACKAGE;
        // Runs on the first appearance, not here, so a test can still change connectedAtStart
        // before its first appear. The plug-in owns the client; the raw pointer kept in remote is
        // valid as long as the plug-in holds it.
        options.makeRemote = [this](std::function<void()> resolved) {
            auto made = std::make_unique<StandInRemote>();
            remote = made.get();
            remote->isConnected = connectedAtStart;
            resolvedCall = std::move(resolved);
            return made;
        };
        plugin = std::make_unique<MyStreamDeckPlugin>(options, host);
    }
    void appear(Action action, const std::string& context, const Value& payload) {
        plugin->willAppearForAction(id(action), context, payload, "dev");
    }
    // The first appearance makes the client; here it has found the studio.
    void appearResolved(Action action, const std::string& context, const Value& payload) {
        appear(action, context, payload);
        // Does nothing once the plug-in polls, so a client that was connected from the start isn't
        // reported as found a second time.
        if (resolvedCall && !plugin->polling()) resolvedCall();
    }

    bool connectedAtStart = true;
    HostRecorder host;
    // Null until the first button has appeared, as the client is made then.
    StandInRemote* remote = nullptr;
    std::function<void()> resolvedCall;
    // Declared last and so destroyed first, while the host it refers to still exists.
    std::unique_ptr<MyStreamDeckPlugin> plugin;
};

// The two viewer buttons stand on either side of the scene button on purpose: a replay grouped by
// action would give v1, v2, s1 instead of v1, s1, v2.
TEST_F(DeckButtons, ButtonsThatAppearBeforeTheStudioIsFoundAreHandledInTheirOrderOnceItIs) {
    connectedAtStart = false;
    appear(Action::viewers, "v1", at(0, 0));
    appear(Action::runscene, "s1", at(1, 0));
    appear(Action::viewers, "v2", at(2, 0));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(remote->commands.empty());
    // Three buttons are waiting, yet the search is started once.
    EXPECT_EQ(remote->searches, 1);
    EXPECT_FALSE(plugin->polling());

    remote->isConnected = true;
    resolvedCall();
    // Runs of messages for the same button are folded into one entry, so the check is about the
    // order of the buttons and not about how many messages each one gets.
    std::vector<std::string> order;
    for (const Value& m : host.sent)
        if (order.empty() || order.back() != m["context"]) order.push_back(m["context"]);
    EXPECT_EQ(order, (std::vector<std::string>{"v1", "s1", "v2"}));
    EXPECT_EQ(host.sent.front(), (Value{{"event", "setTitle"}, {"context", "v1"}, {"title", "0"}}));
    EXPECT_TRUE(plugin->polling());
    EXPECT_EQ(plugin->knownContexts().size(), 3u);
}

// A scene button without a scene takes the current one: settings written
// back with its UUID and title, the title on the key, the studio's picture,
// and a key that now names the scene.
TEST_F(DeckButtons, ASceneButtonWithoutASceneShowsTheCurrentScene) {
    appearResolved(Action::runscene, "s1", at(3, 1));
    // The dictionary is asked for before the current scene, and the picture comes last because its
    // UUID is the answer to the second question.
    EXPECT_EQ(remote->take(), (std::vector<std::string>{"getSceneDict", "getCurrentScene", "getSceneImage?id=scene-a"}));
    const auto sent = host.forContext("s1");
    // (The fourth: once the studio is found, scene buttons ask for their settings.)
    ASSERT_EQ(sent.size(), 4u) << Value(sent).dump();
    EXPECT_EQ(sent[0], (Value{{"event", "setImage"}, {"context", "s1"}, {"image", "data:image/jpeg;base64,picture-of-scene-a"}}));
    EXPECT_EQ(sent[1]["title"], "Scene A");
    EXPECT_EQ(sent[2]["settings"], (Value{{"UUID", "scene-a"}, {"title", "Scene A"}}));
    EXPECT_EQ(sent[3]["event"], "getSettings");
    EXPECT_EQ(plugin->knownContexts(), (std::map<std::string, std::string>{{"dev|" + id(Action::runscene) + "|3|1|scene-a", "s1"}}));

    // Another scene chosen in the inspector replaces the key of that place.
    plugin->didReceiveSettingsForAction(id(Action::runscene), "s1", at(3, 1, {{"UUID", "scene-b"}, {"title", "Old"}}),
                                        "dev");
    // The scene-a entry has to be gone, not just joined by a new one. With both, a poll would
    // treat s1 as a button of two scenes and send it state 0 and state 1.
    EXPECT_EQ(plugin->knownContexts(), (std::map<std::string, std::string>{{"dev|" + id(Action::runscene) + "|3|1|scene-b", "s1"}}));
    EXPECT_EQ(host.sent.back()["settings"], (Value{{"UUID", "scene-b"}, {"title", "Scene B"}}));
}

// A scene whose title changed shows its stored title on appearance (after
// the one from the studio), the new one after the next settings reply.
TEST_F(DeckButtons, AStoredTitleIsShownAfterTheStudiosOnAppearance) {
    appearResolved(Action::runscene, "s1", at(0, 0, {{"UUID", "scene-b"}, {"title", "Old Name"}}));
    std::vector<std::string> titles;
    for (const Value& m : host.sent)
        if (m["event"] == "setTitle") titles.push_back(m["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Scene B", "Old Name"}));
}

// From "cam", the first press reads "cam" and plays the movie, which puts the studio in "video".
// The second press reads "video" and goes back to the remembered "cam". Starting in "video" there
// is no earlier source to return to, so both presses play.
TEST_F(DeckButtons, TheMovieKeyTogglesBackToTheSourceBeforeIt) {
    struct Case {
        const char* startMode;
        std::vector<std::string> commands;
    } cases[] = {
        {"cam", {"getCurrentMode", "setVideo?id=%2Fm%2Fa%20b.mov", "getCurrentMode", "setMode?mode=cam"}},
        {"screen", {"getCurrentMode", "setVideo?id=%2Fm%2Fa%20b.mov", "getCurrentMode", "setMode?mode=screen"}},
        // Already on a movie: the movie starts on every press.
        {"video", {"getCurrentMode", "setVideo?id=%2Fm%2Fa%20b.mov", "getCurrentMode", "setVideo?id=%2Fm%2Fa%20b.mov"}},
    };
    // Each case gets its own studio and plug-in, since the source remembered in one case would
    // otherwise decide what the next one sends. The studio is declared before the plug-in and so
    // outlives it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startMode);
        StandInRemote studio;
        studio.state["mode"] = c.startMode;
        MyStreamDeckPlugin::Options options;
        // The found callback is ignored because a Forward reports itself connected from the start.
        options.makeRemote = [&studio](std::function<void()>) { return std::make_unique<Forward>(studio); };
        MyStreamDeckPlugin movie(options, host);
        const Value payload = at(0, 0, {{"UUID", "/m/a b.mov"}});
        movie.willAppearForAction(id(Action::play), "p1", payload, "dev");
        // Drops what the appearance asked, so the expected lists hold the two presses alone.
        studio.take();
        for (int press = 0; press < 2; ++press) movie.keyDownForAction(id(Action::play), "p1", payload, "dev");
        EXPECT_EQ(studio.take(), c.commands);
    }
}

TEST_F(DeckButtons, ACameraKeySwitchesToTheCameraSourceUnlessTheButtonSaysOtherwise) {
    // This viewer button is there to have the client made. The camera key itself doesn't appear
    // first: its press works from the payload it brings along.
    appearResolved(Action::viewers, "v", at(4, 4));
    const std::string input = "setInput?id=usb%3A0x14%26cam";
    // A missing "singlechk" counts as "true", and the setting is text, not a boolean. An empty
    // UUID sends nothing at all, not even the change of mode. The "&" in the UUID must become %26,
    // or it would start a second parameter.
    struct Case {
        Value settings;
        std::vector<std::string> commands;
    } cases[] = {
        {{{"UUID", "usb:0x14&cam"}}, {input, "setMode?mode=cam"}},
        {{{"UUID", "usb:0x14&cam"}, {"singlechk", "true"}}, {input, "setMode?mode=cam"}},
        {{{"UUID", "usb:0x14&cam"}, {"singlechk", "false"}}, {input}},
        {{{"UUID", ""}}, {}},
    };
    for (const Case& c : cases) {
        remote->take();
        plugin->keyDownForAction(id(Action::camera), "c1", at(0, 1, c.settings), "dev");
        EXPECT_EQ(remote->take(), c.commands) << c.settings.dump();
    }
}

TEST_F(DeckButtons, StartStopReleasedWhileTheLabelIsWaitSendsNothing) {
    appearResolved(Action::startstop, "g", at(0, 0));
    for (const char* label : {"Wait", "Go Vida"}) {
        // The label is changed without a poll in between, so the expected result depends on the
        // key asking the studio itself and not on a label seen earlier.
        remote->state["label"] = label;
        remote->take();
        plugin->keyDownForAction(id(Action::startstop), "g", at(0, 0), "dev");
        plugin->keyUpForAction(id(Action::startstop), "g", at(0, 0), "dev");
        const std::vector<std::string> expected =
            std::string(label) == "Wait" ? std::vector<std::string>{"getButtonLabel"}
                                         : std::vector<std::string>{"getButtonLabel", "setClickButton"};
        EXPECT_EQ(remote->take(), expected) << label;
    }
}

// Key down mutes, key up shows the studio's answer, and the poll right after
// has nothing more to send for that button.
TEST_F(DeckButtons, TheMuteKeyShowsTheStudiosStateAndThePollAfterItSendsNothingMore) {
    appearResolved(Action::mute, "m", at(1, 1));
    host.take();
    plugin->keyDownForAction(id(Action::mute), "m", at(1, 1), "dev");
    plugin->keyUpForAction(id(Action::mute), "m", at(1, 1), "dev");
    // setMute flips "no" to "yes", getMute reads it back, and getInfo is the poll that follows.
    EXPECT_EQ(remote->take(), (std::vector<std::string>{"setMute", "getMute", "getInfo"}));
    // One setState although getMute and getInfo both report the mute: showPolled skips a key whose
    // entry in mMutes already has that value.
    EXPECT_EQ(host.take(), (std::vector<Value>{{{"event", "setState"}, {"context", "m"}, {"state", 1}}}));
    plugin->updateImages();
    EXPECT_TRUE(host.take().empty());
}

TEST_F(DeckButtons, APollTurnsTheOldScenesButtonsOffAndTheNewScenesOnWithTheirPictures) {
    appearResolved(Action::runscene, "a", at(0, 0, {{"UUID", "scene-a"}}));
    appear(Action::runscene, "b", at(1, 0, {{"UUID", "scene-b"}}));
    // Makes sure scene-a is recorded as the current scene, so that the later poll has a previous
    // scene whose button it can turn off.
    plugin->updateImages();
    host.take();
    remote->take();
    plugin->keyDownForAction(id(Action::runscene), "b", at(1, 0, {{"UUID", "scene-b"}}), "dev");
    // The press asks for the new scene's picture at once, without waiting for a poll.
    EXPECT_EQ(remote->take(), (std::vector<std::string>{"setScene?id=scene-b", "getSceneImage?id=scene-b"}));
    host.take();
    // The studio now reports scene-b and the plug-in still holds scene-a, so the buttons of both
    // pass the filter: a gets state 0 and b gets state 1, each with its picture.
    plugin->updateImages();
    const auto sent = host.take();
    // Looks for a message anywhere in the list, so the test doesn't depend on the order in which
    // buttons are refreshed.
    auto has = [&](const Value& m) { return std::find(sent.begin(), sent.end(), m) != sent.end(); };
    EXPECT_TRUE(has({{"event", "setState"}, {"context", "a"}, {"state", 0}}));
    EXPECT_TRUE(has({{"event", "setState"}, {"context", "b"}, {"state", 1}}));
    EXPECT_TRUE(has({{"event", "setImage"}, {"context", "a"}, {"image", "data:image/jpeg;base64,picture-of-scene-a"}}));
    EXPECT_TRUE(has({{"event", "setImage"}, {"context", "b"}, {"image", "data:image/jpeg;base64,picture-of-scene-b"}}));
    // The next poll refreshes the current scene's button only.
    plugin->updateImages();
    // With the scene unchanged there is no previous one, so button a matches nothing, while b is
    // sent its picture and state again.
    for (const Value& m : host.take()) EXPECT_EQ(m["context"], "b") << m.dump();
}

TEST_F(DeckButtons, PauseAndStartStopPicturesFollowTheirLabelsOnlyWhenInTheTable) {
    appearResolved(Action::pause, "p", at(0, 0));
    appear(Action::startstop, "g", at(1, 0));
    const std::string folder = HV_STREAMDECK_PACKAGE;
    // The rows run in order against one plug-in, and each builds on the labels shown before it;
    // the second is empty because the first already showed both. Within a row pause comes first,
    // as in showPolled. The expected pictures are read from the folder the plug-in uses, so those
    // files have to be there.
    struct Case {
        const char* pause;
        const char* label;
        std::vector<Value> sent;
    } cases[] = {
        {"None", "Go Vida",
         {{{"event", "setImage"}, {"context", "p"}, {"image", *CreateBase64EncodedString(folder + "/PauseDisabled@2x.png")}},
          {{"event", "setImage"}, {"context", "g"}, {"image", *CreateBase64EncodedString(folder + "/GoVida@2x.png")}}}},
        {"None", "Go Vida", {}},  // unchanged: nothing again
        {"", "Somewhere Else", {}},
        {"Resume", "Stop",
         {{{"event", "setImage"}, {"context", "p"}, {"image", *CreateBase64EncodedString(folder + "/Resume@2x.png")}},
          {{"event", "setImage"}, {"context", "g"}, {"image", *CreateBase64EncodedString(folder + "/EndTest@2x.png")}}}},
    };
    // Drops the messages of the two appearances, which are not part of the first row.
    host.take();
    for (const Case& c : cases) {
        remote->state["pause"] = c.pause;
        remote->state["label"] = c.label;
        plugin->updateImages();
        EXPECT_EQ(host.take(), c.sent) << c.pause << " / " << c.label;
    }
}

TEST_F(DeckButtons, AViewerCountIsShownUnshortenedOnlyWhenItChanges) {
    appearResolved(Action::viewers, "v", at(0, 0));
    host.take();
    remote->state["viewers"] = "1234";
    plugin->updateImages();
    // The second poll gets "1234" again, finds it in mViewerCounts and sends no title.
    plugin->updateImages();
    EXPECT_EQ(host.take(), (std::vector<Value>{{{"event", "setTitle"}, {"context", "v"}, {"title", "1234"}}}));
}

TEST_F(DeckButtons, WithOnlyOverlayAndSoundButtonsThePollAsksNothing) {
    appearResolved(Action::sound, "s", at(0, 0));
    // Neither sound nor overlay is among the five actions updateImages collects, so it returns
    // before sending getInfo.
    appear(Action::overlay, "o", at(1, 0, {{"UUID", "ov-1"}, {"title", "Logo"}}));
    remote->take();
    plugin->updateImages();
    EXPECT_TRUE(remote->take().empty());
}

// The sound key's volume (80 when absent) and end action ("(null)" when
// absent), and every item escaped on its way.
TEST_F(DeckButtons, ItemKeysSendTheirItemsEscaped) {
    appearResolved(Action::viewers, "v", at(4, 4));
    // Slashes, spaces and characters with a meaning in a query are all escaped: "a&b#c" becomes
    // a%26b%23c, and the plus in "x=1+2" becomes %2B so that it can't be read as a space.
    struct Case {
        Action action;
        Value settings;
        std::string command;
    } cases[] = {
        {Action::sound, {{"UUID", "/home/u/My Sounds/sting one.wav"}},
         "setSound?id=%2Fhome%2Fu%2FMy%20Sounds%2Fsting%20one.wav&volume=80&action=%28null%29"},
        {Action::sound, {{"UUID", "snd-1"}, {"volume", "35"}, {"action", "loop"}}, "setSound?id=snd-1&volume=35&action=loop"},
        {Action::runscene, {{"UUID", "a&b#c"}}, "setScene?id=a%26b%23c"},
        {Action::overlay, {{"UUID", "x=1+2"}}, "setOverlay?id=x%3D1%2B2"},
    };
    for (const Case& c : cases) {
        remote->take();
        plugin->keyDownForAction(id(c.action), "k", at(0, 2, c.settings), "dev");
        const auto sent = remote->take();
        // An assertion that ends the test, because front() must not be called on an empty list.
        ASSERT_FALSE(sent.empty());
        // Just the first command is compared, since a key may send more after it; a scene key goes
        // on to ask for its picture.
        EXPECT_EQ(sent.front(), c.command);
    }
    remote->take();
    // Moving the volume in the inspector takes effect without a key press: "sdpi_collection" names
    // the setting that changed, and its value, 42, is in the settings.
    plugin->messageFromPIAction(id(Action::sound), "k",
                                {{"settings", {{"volume", "42"}}}, {"sdpi_collection", {{"key", "volume"}}}}, "");
    EXPECT_EQ(remote->take(), (std::vector<std::string>{"setSoundVolume?volume=42"}));
}

TEST_F(DeckButtons, TheStudiosEndStopsThePolling) {
    appearResolved(Action::viewers, "v", at(0, 0));
    // Has to hold before the rest means anything: without a running poll, the last check would
    // pass for no reason.
    ASSERT_TRUE(plugin->polling());
    // The end of another application must leave the poll running; the identifier in the payload
    // decides.
    plugin->applicationDidTerminate({{"application", "com.other.App"}});
    EXPECT_TRUE(plugin->polling());
    plugin->applicationDidTerminate({{"application", "com.halvo.HalvoVida"}});
    // polling() tells whether the timer object exists, so it has to be released at the studio's
    // end and not merely stopped.
    EXPECT_FALSE(plugin->polling());
}

}  // namespace
}  // namespace hv::streamdeck
