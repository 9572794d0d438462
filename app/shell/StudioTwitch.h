#pragma once
// The Twitch destination as the studio makes it: the hooks that reach the
// main window controller, the browser and the clipboard, and the shared
// sign-in sheet, whose redirect back to the maker's pages is caught before it
// loads and handed to the destination.
#include <memory>

#include "app/shell/StudioSignInSheet.h"

namespace hv {

class HLTwitchDestination;
class ViewController;

class StudioTwitch {
public:
    StudioTwitch();
    ~StudioTwitch();
    std::unique_ptr<HLTwitchDestination> make(ViewController* controller, bool withWindow);

private:
    StudioSignInSheet mSheet;
};

}  // namespace hv
