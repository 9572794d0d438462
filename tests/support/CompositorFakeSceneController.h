/*
 * Keeps two independent key-value objects, one for the current scene and one for the transition
 * scene, and answers the compositor's setting lookups from them. Both setters go through one
 * helper, so a value written for one scene never shows up in the other. The scene identifiers are
 * plain fields that a test can change or empty.
 */
#pragma once
// Scene settings in memory: a current scene and a transition scene, each a
// dictionary. Registers itself as the app-wide scene controller while it lives.
#include <string>

#include "video/compositor/CompositorSceneController.h"

namespace hv::test {

class CompositorFakeSceneController : public CompositorSceneController {
public:
    CompositorFakeSceneController() { CompositorSceneController::setSharedController(this); }
    ~CompositorFakeSceneController() override {
        // Another instance may have registered itself since; its registration must survive this
        // one's end.
        if (CompositorSceneController::sharedController() == this)
            CompositorSceneController::setSharedController(nullptr);
    }

    Value settingForCurrentScene(const std::string& key, bool transition) override {
        const Value& scene = transition ? transitionScene : currentScene;
        auto it = scene.find(key);
        // A missing key reads as a null value, without being added to the scene.
        return it == scene.end() ? Value() : *it;
    }
    void setObjectForCurrentScene(const Value& value, const std::string& key) override {
        store(currentScene, value, key);
    }
    void setObjectForTransitionScene(const Value& value, const std::string& key) override {
        store(transitionScene, value, key);
    }

    std::optional<std::string> currentSceneUUID() override { return currentSceneID; }
    std::optional<std::string> transitionSceneUUID() override { return transitionSceneID; }

    Value currentScene = Value::object();
    std::optional<std::string> currentSceneID = "scene-A", transitionSceneID = "scene-B";
    Value transitionScene = Value::object();

private:
    static void store(Value& scene, const Value& value, const std::string& key) {
        // Storing null removes the key, so a scene set through here holds no null entries; erasing
        // an absent key does nothing.
        if (value.is_null()) {
            scene.erase(key);
        } else {
            scene[key] = value;
        }
    }
};

}  // namespace hv::test
