#pragma once
// What the scene model asks of the other lists of this subsystem: the program
// overlay list (copies of its overlays into another scene, its per-scene cache,
// duplicates of overlay files) and the sound library (a scene's sound by uuid).
// The overlay list controller and the sound library implement these and
// register their app-wide instance; tests register doubles.
#include <string>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class SceneOverlayList {
public:
    virtual ~SceneOverlayList() = default;

    // The overlay (or group) with that uuid in the program overlay list, or none.
    virtual HVOutlineItemRef itemWithUUID(const std::string& uuid) = 0;
    // Drops what the list holds in memory for that scene.
    virtual void clearOverlayCacheForSceneID(const std::string& sceneUUID) = 0;
    // A new cache file with the same content as the overlay cache file `path`
    // (HVOverlay.duplicateCachePath:); the path of the new file.
    virtual std::string duplicateCachePath(const std::string& path) = 0;

    // The app-wide program overlay list (not owned); null until one is set.
    static SceneOverlayList* sharedController();
    static void setSharedController(SceneOverlayList* list);
};

class SceneSoundLibrary {
public:
    virtual ~SceneSoundLibrary() = default;

    // The sound (or group) with that uuid in the library, or none.
    virtual HVOutlineItemRef itemWithUUID(const std::string& uuid) = 0;

    // The app-wide sound library (not owned); null until one is set.
    static SceneSoundLibrary* sharedController();
    static void setSharedController(SceneSoundLibrary* library);
};

}  // namespace hv
