#pragma once
// What scene bundles ask of the main window controller (ViewController): a
// fresh thumbnail of the current scene, picking a scene, and error
// presentation. The application's controller implements this slice beside its
// others and registers itself as the app-wide instance; tests register a double.
#include <string>

#include "scenes/model/HVOutlineItem.h"

namespace hv {

class SceneBundlesViewController {
public:
    virtual ~SceneBundlesViewController() = default;

    // Renders the scene's picture and saves it as its thumbnail
    // (thumbImageForScene:); may wait up to 3 s for a render.
    virtual void thumbImageForScene(const HVOutlineItemRef& scene) = 0;
    // Starts a change to the scene (refused while another change runs).
    virtual void pickScene(const HVOutlineItemRef& scene) = 0;
    // Presents an error (any thread; returns at once).
    virtual void generalErrorHappened(const std::string& title, const std::string& details) = 0;

    // The app-wide instance (not owned); null until the main window controller sets it.
    static SceneBundlesViewController* sharedController();
    static void setSharedController(SceneBundlesViewController* controller);
};

}  // namespace hv
