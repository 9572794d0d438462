#pragma once
// The YouTube destination as the studio makes it: the studio's one HVYouTube
// (its keyring item named by the user's account), the main window's privacy
// and schedule pop-ups, the sign-in's waiting sheet, and the hooks that reach
// the main window controller and the browser.
#include <memory>

#include <QPointer>

#include "engine/destination/HVPopupButton.h"

class QMessageBox;

namespace hv {

class HLYoutubeDestination;
class HVProgressWindowController;
class YouTubeHolder;
class MainWindow;
class ViewController;

namespace youtube {
class HVYouTube;
}

class StudioYouTube {
public:
    StudioYouTube();
    ~StudioYouTube();
    // `window` may be null (the studio without a window): the menus are then models alone.
    std::unique_ptr<HLYoutubeDestination> make(ViewController* controller, MainWindow* window);
    // The controller's YouTube holder (the upload of recordings); null until made.
    YouTubeHolder* holder() { return mHolder.get(); }

private:
    HVPopupButton mPrivacy, mSchedule;
    std::shared_ptr<youtube::HVYouTube> mYouTube;
    QPointer<QMessageBox> mWaitSheet;
    QPointer<HVProgressWindowController> mProgress;
    std::unique_ptr<YouTubeHolder> mHolder;
};

}  // namespace hv
