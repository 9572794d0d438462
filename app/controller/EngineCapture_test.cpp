// The capture services while start-up hands them their objects one by one on
// the main thread: other threads asking meanwhile find none or the whole
// object, never a half-written one (ThreadSanitizer checks the reads).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/controller/EngineCapture.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/scenes/HVSceneController.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WindowlessEngineCapture.h"

namespace hv {
namespace {

// The scene controller is complete, with one scene that is both current and in transition, before
// the second thread starts. The changing pointer is therefore the only thing the two threads
// contend for.
TEST(EngineCapture, ObjectsHandedOverWhileOtherThreadsAskForThem) {
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "settings.json");
    HVSceneController::Options options;
    options.defaults = &defaults;
    options.outputAspect = [] { return 16.0f / 9.0f; };
    options.hasInputs = [] { return false; };
    HVSceneController scenes(options);
    scenes.appendScene(HVScene::newSceneNamed("A", scenes));
    scenes.setupScenes();
    scenes.setTransitionScene(scenes.currentScene());
    const std::string uuid = scenes.currentScene()->uuid();

    EngineCapture::Objects objects;
    objects.defaults = &defaults;
    test::WindowlessEngineCapture capture(objects);
    std::atomic<bool> done{false};
    std::atomic<int> sawTheScenes{0};
    // A round counts only when both questions found the controller. The pointer may change between
    // the two calls, so a mixed result is legal and is ignored.
    std::thread asker([&] {
        while (!done.load()) {
            const bool transition = capture.hasTransitionScene();
            const bool found = capture.sceneWithUUID(uuid) != nullptr;
            if (transition && found) ++sawTheScenes;
            (void)capture.hasInputs();
            (void)capture.renderHeight();
        }
    });
    for (int round = 0; round < 200; ++round) {
        capture.setScenes(&scenes);
        capture.setInputs(nullptr);
        std::this_thread::yield();
        capture.setScenes(nullptr);
    }
    // The last round left the pointer null, so it is set again and held until the asker has
    // counted at least one full sighting. Without this wait, the 200 rounds could pass without the
    // asker ever meeting the controller.
    capture.setScenes(&scenes);
    while (sawTheScenes.load() == 0) std::this_thread::yield();
    done = true;
    asker.join();
    EXPECT_TRUE(capture.hasTransitionScene());
    // The asker has been joined, so these answers depend on this thread alone.
    capture.setScenes(nullptr);
    EXPECT_FALSE(capture.hasTransitionScene());
    EXPECT_EQ(capture.sceneWithUUID(uuid), nullptr);
}

}  // namespace
}  // namespace hv
