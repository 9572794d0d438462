#pragma once
// What the compositor needs of the scene controller: reading and writing the
// settings of the current scene or of the scene being prepared for a
// transition. The scene controller itself belongs to the scenes subsystem; it
// implements this class and registers its one instance as the app-wide one.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv {

class CompositorSceneController {
public:
    virtual ~CompositorSceneController() = default;

    // The value stored under `key` for the current scene (or the transition
    // scene when `transition`); a null Value when absent.
    virtual Value settingForCurrentScene(const std::string& key, bool transition) = 0;
    Value settingForCurrentScene(const std::string& key) { return settingForCurrentScene(key, false); }
    // Stores `value` under `key` in that scene's settings; a null value removes the key.
    virtual void setObjectForCurrentScene(const Value& value, const std::string& key) = 0;
    virtual void setObjectForTransitionScene(const Value& value, const std::string& key) = 0;

    // The `uuid` of the current scene and of the transition scene; none when
    // there is no such scene.
    virtual std::optional<std::string> currentSceneUUID() { return std::nullopt; }
    virtual std::optional<std::string> transitionSceneUUID() { return std::nullopt; }

    // The app-wide instance (not owned); null until the scenes subsystem sets it.
    static CompositorSceneController* sharedController();
    static void setSharedController(CompositorSceneController* controller);
};

}  // namespace hv
