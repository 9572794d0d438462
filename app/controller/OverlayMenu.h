#pragma once
// The application's Overlays menu as a model: the commands that make new
// overlays, the overlays added most recently (each toggles its overlay) and
// the commands on the current scene's overlays. Rebuilt from scratch after
// every change of the overlay list, of the scene lock and of the scene.
#include <string>
#include <vector>

#include <QImage>

#include "neighbours/MenuItem.h"

namespace hv {

// What the menu is built from.
struct OverlayMenuFacts {
    struct Recent {
        std::string uuid, title;
        bool heading = false;
        bool text = false, comment = false, countdown = false, ticker = false;
        bool imageExists = true;  // a picture to show for an overlay that is no text
        QImage tinyImage;
        bool visible = false, pinned = false;
    };
    std::vector<Recent> recents;  // newest first, the list's headings among them
    bool sceneLocked = false;
    // The last promoted comment is set and shown.
    bool lastCommentVisible = false;
};

}  // namespace hv
