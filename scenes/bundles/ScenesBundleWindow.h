#pragma once
// The scenes window as scene bundles call it: the scenes window's calls plus
// adding a scene group. The scenes window implements this class; tests use
// ScenesFakeBundleWindow of tests/support/SceneBundlesFakes.h.
#include <string>

#include "scenes/model/ScenesOutlineWindow.h"

namespace hv {

class ScenesBundleWindow : public ScenesSceneWindow {
public:
    // Undoable "Add New Group": a scene group titled `name`, inserted at the
    // selection and selected, its title put into editing. Answers the group.
    virtual HVOutlineItemRef addNewFolderWithInfo(const std::string& name) = 0;
};

}  // namespace hv
