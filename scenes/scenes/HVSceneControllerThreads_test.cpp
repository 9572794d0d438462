// Scene changes while the render thread reads and writes the current scene's
// keys, the preparation queue reads and writes the target's, a screen grabber
// writes its display index and the preview overlay list is built from the
// target's "OVERLAYS". Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "scenes/scenes/HVSceneController.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "tests/support/ScenesFakeViewController.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace hv;

class Signal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mCount;
        }
        mWake.notify_all();
    }
    // Waits until raised `count` times in all (generous deadline); false on timeout.
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mWake.wait_for(lock, std::chrono::seconds(60), [&] { return mCount >= count; });
    }

private:
    std::mutex mLock;
    std::condition_variable mWake;
    int mCount = 0;
};

TEST(HVSceneControllerThreads, SceneChangesWhileOtherThreadsUseTheSettings) {
    test::TempDir folder;
    UserDefaults settings(folder / "defaults.json");
    settings.setWritesCoalesced(true);
    test::ScenesFakeViewController viewController;
    test::ScenesFakeSceneWindow window;
    HVSceneController::Options options;
    options.defaults = &settings;
    options.outputAspect = [] { return 16.0f / 9.0f; };
    options.hasInputs = [] { return true; };
    HVSceneController model(options);
    window.setObjectController(&model);
    model.setWindowController(&window);
    std::vector<HVSceneRef> scenes;
    for (int i = 0; i < 4; ++i) {
        scenes.push_back(model.newSceneNamed("Scene " + std::to_string(i), false));
        Value overlays = Value::array();
        for (int o = 0; o < 5; ++o) overlays.push_back(Value{{"UUID", std::to_string(i) + "-" + std::to_string(o)}});
        model.setObject(overlays, "OVERLAYS", scenes.back());
    }
    model.setCurrentSceneWithID(scenes[0]->uuid());

    constexpr int kChanges = 40;
    std::atomic<bool> done{false};
    std::atomic<int> pendingTarget{-1};
    Signal completed;
    std::atomic<long> renderReads{0}, previewBuilds{0};

    // The render thread: reads zoom and pan every pass; at the swap of the
    // renderers it completes the transition and writes the target's zoom.
    std::thread render([&] {
        while (!done) {
            CompositorSceneController* store = CompositorSceneController::sharedController();
            (void)store->settingForCurrentScene("SCREEN_ZOOM");
            (void)store->settingForCurrentScene("SCREEN_PAN");
            ++renderReads;
            const int target = pendingTarget.exchange(-1);
            if (target >= 0) {
                EngineSceneController::sharedController()->completeTransition();
                store->setObjectForCurrentScene(100.0 + target, "SCREEN_ZOOM");
                completed.raise();
            }
            std::this_thread::yield();
        }
    });
    // The preview overlay list: builds the target's list whenever one is heading.
    std::thread preview([&] {
        while (!done) {
            const Value overlays = model.settingForCurrentScene("OVERLAYS", true);
            if (overlays.is_array()) {
                for (const Value& record : overlays) (void)record.value("UUID", std::string());
                ++previewBuilds;
            }
            (void)model.transitionSceneUUID();
            std::this_thread::yield();
        }
    });
    // A screen grabber writing its display index for the current scene.
    std::thread grabber([&] {
        for (int i = 0; !done; ++i) {
            model.setObjectForCurrentScene(i % 3, "WHICH_DISPLAY_INDEX");
            std::this_thread::yield();
        }
    });

    for (int change = 1; change <= kChanges; ++change) {
        const int target = change % 4;
        model.setTransitioning(true);
        model.beginTransitionToScene(scenes[target]->uuid());
        // The preparation queue reads and writes the target's keys.
        std::thread prepare([&] {
            (void)model.settingForCurrentScene("source", true);
            model.setObjectForTransitionScene(target, "PREPARED_FOR");
            (void)model.allKeysForCurrentSceneForTransition(true);
        });
        prepare.join();
        pendingTarget = target;
        ASSERT_TRUE(completed.waitFor(change)) << "the render thread did not complete change " << change;
        model.setCurrentSceneWithID(scenes[target]->uuid());
        model.setTransitioning(false);

        EXPECT_EQ(model.settingForCurrentScene("SCREEN_ZOOM"), 100.0 + target) << "change " << change;
        EXPECT_EQ(model.settingForCurrentScene("PREPARED_FOR"), target);
    }
    done = true;
    render.join();
    preview.join();
    grabber.join();

    ASSERT_TRUE(settings.synchronize());
    UserDefaults reread(settings.file());
    for (int i = 0; i < 4; ++i) {
        const Value stored = reread.objectForKey("SCENE_" + scenes[i]->uuid());
        EXPECT_EQ(stored["SCREEN_ZOOM"], 100.0 + i) << "scene " << i;
        EXPECT_EQ(stored["OVERLAYS"].size(), 5u);
    }
    EXPECT_GT(renderReads.load(), 0);
    EXPECT_GT(previewBuilds.load(), 0);
}

}  // namespace
