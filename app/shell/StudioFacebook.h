#pragma once
// The Facebook destination as the studio makes it: its menus (the main
// window's where, privacy and schedule pop-ups, and a target model of its
// own), and the hooks that reach the main window controller, the window and
// the browser.
#include <memory>

#include <QObject>
#include <QPointer>

#include "engine/destination/HVPopupButton.h"

namespace hv {

class HLFacebookDestination;
class MainWindow;
class MyWebView;
class ViewController;

class StudioFacebook {
public:
    StudioFacebook();
    ~StudioFacebook();
    // `window` may be null (the studio without a window): the menus are then models alone.
    std::unique_ptr<HLFacebookDestination> make(ViewController* controller, MainWindow* window);

private:
    HVPopupButton mPostWhere, mPostAs, mPrivacy, mSchedule;
    std::unique_ptr<MyWebView> mLoginWebView;
    QPointer<QObject> mInterceptor;  // the sheet page's request watcher of the current sign-in  // the shared sign-in sheet, made on first use
};

}  // namespace hv
