#pragma once
// The Restream destination as the studio makes it: the hooks that reach the
// main window controller, the comments window, the Twitch destination (the
// pictures of Twitch's chatters), the browser and the clipboard, and the
// shared sign-in sheet, whose redirect back to the maker's pages is caught
// before it loads and handed to the destination.
#include <memory>

#include "app/shell/StudioSignInSheet.h"

namespace hv {

class HLRestreamDestination;
class ViewController;

class StudioRestream {
public:
    std::unique_ptr<HLRestreamDestination> make(ViewController* controller, bool withWindow);

private:
    StudioSignInSheet mSheet;
};

}  // namespace hv
