// The remote's scene, source and picture-in-picture commands, sent by a
// stand-in bridge on the test's own socket to a controller on the real scene
// model and input controller.
#include "tests/support/AppSceneSwitching.h"

#include <gtest/gtest.h>

#include "app/controller/HVRemoteServerController.h"
#include "tests/support/FakeRemoteBridge.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

// Fixture with both ends of the connection in one process. The requests are answered on the thread
// that runs the test, so every wait for a reply must also drain the event loop.
class RemoteScenes : public AppSceneSwitchFixture {
protected:
    // Call it after build(), because the remote takes a reference to the controller. The bridge
    // has to listen before the remote is made. The names message is read here, so that the next
    // message a test reads is the reply to its own request.
    void connect() {
        bridge = std::make_unique<FakeRemoteBridge>(dir / "bridge.sock");
        ASSERT_TRUE(bridge->listening());
        remote = std::make_unique<HVRemoteServerController>(*controller, dir / "bridge.sock");
        ASSERT_TRUE(bridge->accept(kGenerousSeconds));
        ASSERT_TRUE(bridge->next(kGenerousSeconds)) << "the names";
    }
    // Ends the remote first, while the controller it refers to and the bridge still exist.
    void TearDown() override { remote.reset(); }

    // Sends a setter and answers its reply (with `settle`, once every change it started has ended).
    Value set(const std::string& name, const Value& params = Value::object(), bool settle = true) {
        const int id = ++lastId;
        bridge->send({{"id", id}, {"set", name}, {"params", params}});
        // The callback keeps the event loop going during the wait. Without it the request would
        // not be handled and the wait would run out.
        const std::optional<Value> reply = bridge->next(kGenerousSeconds, [&] { loop.drain(); });
        if (settle) {
            EXPECT_TRUE(waitFor([&] { return settled(); }));
        }
        // No reply gives a null Value, which differs from every expected array, so the comparison
        // in the test fails.
        return reply ? (*reply)["reply"] : Value();
    }
    Value get(const std::string& name) {
        const int id = ++lastId;
        bridge->send({{"id", id}, {"get", name}, {"params", Value::object()}});
        const std::optional<Value> reply = bridge->next(kGenerousSeconds, [&] { loop.drain(); });
        return reply ? (*reply)["reply"] : Value();
    }
    std::string current() {
        // Reads the scene model itself, not the remote's answer, so a wrong reply cannot hide a
        // wrong switch.
        HVSceneRef scene = scenes->currentScene();
        return scene ? scene->title() : "";
    }

    std::unique_ptr<FakeRemoteBridge> bridge;
    std::unique_ptr<HVRemoteServerController> remote;
    int lastId = 0;
};

const Value kDone = Value::array({"Done"});
const Value kClicked = Value::array({"Clicked it!"});

// Goes A to C by id, back to B, then on to C again. The ids in between that name no scene must
// leave C on the program.
TEST_F(RemoteScenes, SceneNextAndPrevSwitchTheProgram) {
    build({"A", "B", "C"});
    connect();
    EXPECT_EQ(set("Scene", {{"id", scene("C")->uuid()}}), kDone);
    EXPECT_EQ(current(), "C");
    EXPECT_EQ(defaults->stringForKey("CURRENT_SCENE"), scene("C")->uuid());
    EXPECT_EQ(set("Scene", {{"id", "no-such-scene"}}), kDone);
    EXPECT_EQ(set("Scene"), kDone);
    EXPECT_EQ(current(), "C");
    EXPECT_EQ(set("Prev"), kClicked);
    EXPECT_EQ(current(), "B");
    EXPECT_EQ(set("Next"), kClicked);
    EXPECT_EQ(set("Next"), kClicked) << "past the last scene nothing changes, the reply still comes";
    EXPECT_EQ(current(), "C");
    // Three switches took effect: to C, to B and to C. The unknown id, the missing id and the
    // second "Next" add none.
    EXPECT_EQ(engine.primesTaken().size(), 3u);
}

// Starts on the camera with an input in use, so that "cam" asks for what is already there and only
// "screen" is a real change.
TEST_F(RemoteScenes, ModeScreenChangesTheSourceAndAnUnknownModeNothing) {
    ViewController& c = build({"A"});
    auto cam = addInput("Cam");
    inputs->toggleInput(cam, false, true, false);
    c.setCurrentSource(0);
    connect();
    EXPECT_EQ(set("Mode", {{"mode", "dancing"}}), kDone);
    EXPECT_EQ(set("Mode", {{"mode", "cam"}}), kDone) << "already the camera";
    EXPECT_TRUE(engine.primesTaken().empty());
    // Does not settle here, since the change is still waiting for screen frames and the test wants
    // to see it prepared first.
    EXPECT_EQ(set("Mode", {{"mode", "screen"}}, false), kDone);
    ASSERT_TRUE(waitFor([&] { return !engine.primesTaken().empty(); }));
    // Source 1 is the screen; the test began on source 0, the camera.
    EXPECT_EQ(engine.primesTaken()[0].source, 1);
    // Without screen frames the change starts when the wait for them ends.
    EXPECT_TRUE(waitFor([&] { return engine.starts == 1 && settled(); }));
}

TEST_F(RemoteScenes, ModeVideoPlaysTheMostRecentMovie) {
    // The first path is the one that "Mode" with "video" is expected to play.
    movies.recents = {"/movies/last.mov", "/movies/older.mov"};
    capture = &movies;
    build({"A"});
    connect();
    EXPECT_EQ(set("Mode", {{"mode", "video"}}, false), kDone);
    // The movie may be loaded directly or as part of a transition. Adding both counts accepts
    // either way.
    EXPECT_TRUE(waitFor([&] {
        return movies.count("setItemForPath:/movies/last.mov") +
                   movies.count("setTransitionItemForPath:/movies/last.mov") >
               0;
    }));
    EXPECT_EQ(
        movies.count("setTransitionItemForPath:/movies/older.mov") + movies.count("setItemForPath:/movies/older.mov"),
        0);
}

// The camera buttons' lists: every input in the sorted order, by the name
// "Input" takes, and the default camera among them.
TEST_F(RemoteScenes, InputsListsTheInputsAndDefaultCameraNamesOne) {
    build({"A"});
    connect();
    // With no inputs the replies keep their shape: an empty list, and an array holding one empty
    // string.
    EXPECT_EQ(get("Inputs"), (Value{{"items", Value::array()}}));
    EXPECT_EQ(get("DefaultCamera"), Value::array({""}));
    addInput("Front");
    addInput("Side");
    // Built from the controller's own sorted order, so the test does not fix what that order is.
    Value expected = Value::array();
    for (const HVVideoInputRef& input : inputs->sortedVideoInputs())
        expected.push_back({{"UUID", input->saveName()}, {"title", input->name()}});
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(get("Inputs"), (Value{{"items", expected}}));
    const Value camera = get("DefaultCamera");
    ASSERT_TRUE(camera.is_array() && camera.size() == 1);
    // Which of the two becomes the default is left open; it only has to be a name from the list,
    // so that "Input" can take it.
    EXPECT_TRUE(camera[0] == expected[0]["UUID"] || camera[0] == expected[1]["UUID"]) << camera.dump();
}

// Two inputs share the name "Twin" and a third one is in use at first, so picking a twin is a
// visible change.
TEST_F(RemoteScenes, InputTakesTheLastOfTheSameNameAndALockedSceneRefusesInputAndPip) {
    ViewController& c = build({"A"});
    auto first = addInput("Twin");
    auto second = addInput("Twin");
    auto other = addInput("Other");
    inputs->toggleInput(other, false, true, false);
    c.setCurrentSource(0);
    connect();
    EXPECT_EQ(set("Input", {{"id", "Twin"}}), kDone);
    const HVVideoInputList sorted = inputs->sortedVideoInputs();
    // Finds the expected twin by the same rule as the command: the last match in sorted order.
    HVVideoInputRef later;
    for (const HVVideoInputRef& input : sorted)
        if (input->saveName() == "Twin") later = input;
    ASSERT_TRUE(later);
    EXPECT_TRUE(inputs->currentlyUsing(later));
    EXPECT_FALSE(inputs->currentlyUsing(later == first ? second : first));
    // A name that fits no input is answered too. The check after the lock shows the later twin
    // still in use.
    EXPECT_EQ(set("Input", {{"id", "Nobody"}}), kDone);

    scenes->currentScene()->setLocked(true);
    // Taken before the two refused commands, so only the messages they cause are counted.
    const int notes = stage.count("showLockedMessage");
    const bool pipBefore = c.pipSettingForCurrentSource();
    EXPECT_EQ(set("Input", {{"id", "Other"}}), kDone);
    EXPECT_EQ(set("PIP"), kDone);
    EXPECT_EQ(stage.count("showLockedMessage"), notes + 2) << "the locked-scene note, once per command";
    EXPECT_TRUE(inputs->currentlyUsing(later));
    EXPECT_EQ(c.pipSettingForCurrentSource(), pipBefore);
    // Changing the camera input within the same source prepares no scene transition, and the
    // refused commands prepare none either.
    EXPECT_EQ(engine.primesTaken().size(), 0u);
}

}  // namespace
}  // namespace hv::test
