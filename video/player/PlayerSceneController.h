#pragma once
// The scene controller as the movie player uses it: the per-scene settings
// (LOOP_VIDEO) and which scenes are current and being prepared.
#include <optional>
#include <string>

#include "video/compositor/HVSceneController.h"

namespace hv {

class PlayerSceneController : public HVSceneController {
public:
    // UUIDs of the current scene and of the transition scene (none when absent).
    virtual std::optional<std::string> currentSceneUUID() = 0;
    virtual std::optional<std::string> transitionSceneUUID() = 0;
};

}  // namespace hv
