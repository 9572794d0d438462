#pragma once
// The Facebook destination as the studio makes it: its menus (the main
// window's Post as, target, privacy and schedule pop-ups), and the hooks that
// reach the main window controller, the window, the preferences window and
// the browser.
#include <functional>
#include <memory>

#include <QObject>
#include <QMenu>
#include <QPointer>

#include "engine/destination/HVPopupButton.h"
#include "ui/windows/HVMapPicker.h"
#include "ui/windows/HVSponsorWindowController.h"

namespace hv {

class HLFacebookDestination;
class HVAddByIDWindowController;
class HVPrefsWindowController;
class MainWindow;
class MyWebView;
class ViewController;

class StudioFacebook {
public:
    StudioFacebook();
    ~StudioFacebook();
    // `window` may be null (the studio without a window): the menus are then
    // models alone. `prefs` answers the preferences window once it exists.
    std::unique_ptr<HLFacebookDestination> make(ViewController* controller, MainWindow* window,
                                                std::function<HVPrefsWindowController*()> prefs = {});

private:
    class MainWindowPlace;
    // The menu bar's Facebook menu: events (and, unavailable, groups) added by id.
    void buildMenu(ViewController* controller, MainWindow* window);
    void wireMainWindowPlace(MainWindow* window, HLFacebookDestination* made);
    static HVMapPicker::Owner mapPickerOwner(ViewController* controller, HLFacebookDestination* facebook,
                                             MainWindow* window);
    static HVSponsorWindowController::Owner sponsorOwner(HLFacebookDestination* facebook,
                                                         std::function<HVPrefsWindowController*()> prefs);

    HVPopupButton mPostWhere, mPostAs, mPrivacy, mSchedule;
    std::unique_ptr<MyWebView> mLoginWebView;
    QPointer<HVAddByIDWindowController> mAddByID;  // the add-by-id sheet, made on first use
    QPointer<HVMapPicker> mMapPicker;               // the place picker, made on first use
    std::unique_ptr<MainWindowPlace> mMainPlace;    // the main window as the picker's opener
    QPointer<QMenu> mMenu;                          // the menu bar's Facebook menu
    HLFacebookDestination* mMade = nullptr;         // the destination last made
    QPointer<HVSponsorWindowController> mSponsor;   // the sponsor sheet, made on first use
    QPointer<QObject> mInterceptor;  // the sheet page's request watcher of the current sign-in  // the shared sign-in sheet, made on first use
};

}  // namespace hv
