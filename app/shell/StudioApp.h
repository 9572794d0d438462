#pragma once
// The running studio: the main window, the main window controller with the
// studio's services, the application delegate, the application menu, and the
// ways a quit arrives (Quit, closing the main window, SIGTERM, SIGINT).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

class QApplication;
class QSocketNotifier;

namespace hv {

class AppDelegate;
class AppServices;
class StudioLiveServices;
class DesktopSession;
class HVRemoteServerController;
class RemoteBridgeProcess;
class ExchangeServiceProcess;
class MainWindow;
class MainWindowPlace;
class RTMPEngineLive;
class SingleInstance;
class StudioDrops;
class StudioStage;
class StudioListWindows;
class StudioHelpWindows;
class StudioMenus;
class StudioShapeMenus;
class StudioApplicationMenus;
class StudioOverlayMenu;
class ViewController;

class StudioApp {
public:
    StudioApp(QApplication& application, SingleInstance& instance);
    ~StudioApp();

    // Starts up, opens `arguments` (files, or the application's URL), and runs
    // the event loop; answers the exit status.
    int run(const std::vector<std::string>& arguments);

    // A file path or URL handed to the studio (command line or a second copy).
    void open(const std::string& argument);

private:
    void buildMenus();
    // The main window's controls and messages call the controller.
    void wireMainControls();
    void requestQuit();
    void quitNow();

    QApplication& mApplication;
    SingleInstance& mInstance;
    std::unique_ptr<MainWindow> mWindow;
    std::unique_ptr<AppServices> mServices;
    std::unique_ptr<RTMPEngineLive> mLiveEngine;
    std::unique_ptr<StudioLiveServices> mLiveServices;
    std::unique_ptr<DesktopSession> mSession;
    std::unique_ptr<ViewController> mController;
    std::unique_ptr<AppDelegate> mDelegate;
    std::unique_ptr<RemoteBridgeProcess> mRemoteBridge;  // the bridge the remote-control client talks to
    std::unique_ptr<ExchangeServiceProcess> mExchange;   // the user's own token-exchange service, when asked for
    std::unique_ptr<HVRemoteServerController> mRemote;
    std::unique_ptr<StudioDrops> mDrops;  // what drops on the windows become
    std::unique_ptr<StudioStage> mStage;  // the editing view over the program preview
    std::unique_ptr<StudioListWindows> mListWindows;  // the overlays and scenes windows
    std::unique_ptr<StudioMenus> mMenus;  // menus drawn from the controller's models
    std::unique_ptr<StudioShapeMenus> mShapeMenus;  // Aspect, Size, inset shape
    std::unique_ptr<StudioApplicationMenus> mApplicationMenus;  // the items acting on the whole studio
    std::unique_ptr<QSocketNotifier> mSignals, mSecondCopies;
    bool mQuitting = false;
    bool mQuitPending = false;
    // Overlay commands: the Overlays menu and the panels (outlives the controller).
    std::unique_ptr<StudioOverlayMenu> mOverlayMenu;
    // Help windows: the terms sheet, support chat, log sender, about and notices.
    std::unique_ptr<StudioHelpWindows> mHelp;
    // The main window's place between runs.
    std::unique_ptr<MainWindowPlace> mMainPlace;
    // The tool windows' open settings as the quit found them (its closing of every window stores NO).
    std::vector<std::pair<std::string, Value>> mOpenAtQuit;
};

// The start of the program, for main(): the display check, the single
// instance, then the studio. Answers the exit status.
int runStudio(int argc, char** argv);

}  // namespace hv
