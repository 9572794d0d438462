#include "app/shell/StudioApp.h"

#include "app/shell/StudioToolWindows.h"

#include "app/controller/ViewController.h"

#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/controller/AppDelegate.h"
#include "app/controller/EngineCapture.h"
#include "app/controller/HVRemoteServerController.h"
#include "app/controller/RTMPEngineLive.h"
#include "app/shell/AppServices.h"
#include "app/shell/DesktopSession.h"
#include "app/shell/ExchangeServiceProcess.h"
#include "app/shell/LevelsMeterView.h"
#include "app/shell/MainControls.h"
#include "app/shell/MainMessages.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MainWindowPlace.h"
#include "app/shell/RemoteBridgeProcess.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioCommentBubble.h"
#include "app/shell/StudioControlWindow.h"
#include "app/shell/StudioControls.h"
#include "app/shell/StudioDrops.h"
#include "app/shell/StudioHelpWindows.h"
#include "app/shell/StudioHotKeys.h"
#include "app/shell/StudioListWindows.h"
#include "app/shell/StudioLiveServices.h"
#include "app/shell/StudioMenus.h"
#include "app/shell/StudioMenusApplication.h"
#include "app/shell/StudioOverlayMenu.h"
#include "app/shell/StudioShapeMenus.h"
#include "app/shell/StudioStage.h"
#include "destinations/exchange/LocalExchange.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FreedMemory.h"
#include "platform/foundation/SignalPipe.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/mainthread/MainThread.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv {

namespace {

// The local file an argument names: a path as given, or the file of a
// "file:" address (the desktop's "open with" hands those); empty for any
// other address.
std::string openedFilePath(const std::string& argument) {
    const QUrl url(QString::fromStdString(argument));
    if (url.isLocalFile()) return url.toLocalFile().toStdString();
    if (argument.find("://") != std::string::npos) return {};
    return argument;
}

}  // namespace

StudioApp::StudioApp(QApplication& application, SingleInstance& instance)
    : mApplication(application), mInstance(instance) {}

StudioApp::~StudioApp() {
    // A scene or movie change drives the engine from its own thread, and the
    // comment polling asks it whether it streams from another: both end
    // before the engine does (a quit ends the polling already; declining the
    // terms does not).
    if (mController) {
        mController->endSceneChanges();
        mController->stopCommentPolling();
    }
    // The stage's movie players pull frames from the engine and feed the audio
    // engine from their own threads: they stop before the engines go.
    if (mStage) mStage->endPlayers();
    // The engines call the controller from their threads: they end first.
    if (mServices) mServices->shutDown();
    if (mServices) mServices->setListWindows(nullptr);
    mListWindows.reset();
    if (DropViewController::sharedController() == mDrops.get()) DropViewController::setSharedController(nullptr);
    mDrops.reset();
    if (mServices) mServices->setStage(nullptr);
    mStage.reset();
    clearControlsServices();
    mApplicationMenus.reset();
    if (mServices) mServices->setMenus(nullptr);
    mMenus.reset();
    if (mServices) mServices->setShapeMenus(nullptr);
    mShapeMenus.reset();
    // Help windows.
    if (mServices) mServices->setHelpWindows(nullptr);
    mHelp.reset();
    mDelegate.reset();
    mRemote.reset();
    mRemoteBridge.reset();
    exchange::setLocalServiceStarter(nullptr);
    mExchange.reset();
    // The services outlive the controller: they must not call it once it is gone.
    if (mServices) mServices->setController(nullptr);
    mController.reset();
    mSession.reset();
    mLiveServices.reset();
    mLiveEngine.reset();
    mServices.reset();
    mWindow.reset();
    DispatchQueue::setMainQueuePoster(nullptr);
}

int StudioApp::run(const std::vector<std::string>& arguments) {
    // Blocks for the main queue run in Qt's event loop.
    DispatchQueue::setMainQueuePoster([](DispatchQueue::Block block) { mainthread::post(std::move(block)); });
    // Written on every launch: the studio keeps working while it is not in front.
    UserDefaults::standard().setBool(kAppSleepDisabledKey, true);
    UserDefaults::standard().setWritesCoalesced(true);

    mWindow = std::make_unique<MainWindow>();
    mServices = std::make_unique<AppServices>();
    mServices->setMainWindow(mWindow.get());
    // Going live reaches the engine the services create at view loading.
    mLiveEngine = std::make_unique<RTMPEngineLive>([this] { return mServices ? mServices->engine() : nullptr; });
    mLiveServices = std::make_unique<StudioLiveServices>(*mWindow, *mServices);
    mLiveServices->youTubeHolder = [this] { return mServices ? mServices->youTubeHolder() : nullptr; };
    mLiveServices->onAutoPlayOverlays = [this] {
        if (mServices) mServices->autoPlayOverlays();
    };
    ViewController::Environment env;
    env.services = mServices.get();
    env.view = mWindow.get();
    env.engine = mLiveEngine.get();
    env.live = mLiveServices.get();
    mSession = std::make_unique<DesktopSession>(mWindow->previewView());
    env.session = mSession.get();
    env.capture = mServices->capture();
    mController = std::make_unique<ViewController>(env);
    mSession->attach(*mController);
    mController->setMainWindowWidget(mWindow.get());
    mServices->setController(mController.get());
    mLiveServices->setController(mController.get());
    // The spectrum meter at the window's top left, redrawn by the controller's
    // levels timer; it shows with the counter.
    QPointer<LevelsMeterView> levels = new LevelsMeterView(mController->spectrumMeter(), mWindow.get());
    levels->setObjectName("spectroView1");
    levels->setGeometry(8, 8, 28, 16);
    mWindow->controls()->setLevelMeter(levels);
    mController->redrawLevels = [levels] {
        if (levels) levels->update();
    };
    mLiveServices->startLevels = [this] {
        if (mController) mController->startLevelsThread();
    };
    mDelegate = std::make_unique<AppDelegate>(*mController, *mWindow, *mServices);
    mDrops = std::make_unique<StudioDrops>(*mController, *mWindow, *mServices);
    // The stage over the program preview.
    mStage = std::make_unique<StudioStage>(*mWindow, *mController);
    mServices->setStage(mStage.get());
    mLiveServices->onShowControlWindow = [this](float aspect) {
        if (StudioControlWindow* controls = mServices->studioControlWindow()) controls->showControlWindow(aspect);
    };
    mLiveServices->onCloseControlWindow = [this] {
        if (StudioControlWindow* controls = mServices->studioControlWindow()) controls->closeControlWindow();
    };
    mLiveServices->onPlayMovieSource = [this] {
        if (mServices) mServices->playMovieSource();
    };
    mLiveServices->onPlaySceneSound = [this] {
        if (mServices) mServices->playCurrentSceneSound();
    };
    // The welcome message: the same bubble, with the destination's button title.
    mServices->inlineMessage = [this](const std::string& text, const std::string& buttonTitle) {
        mWindow->showWelcomeMessage(text, buttonTitle);
    };
    DropViewController::setSharedController(mDrops.get());
    mDelegate->replyToApplicationShouldTerminate = [this](bool quit) {
        mQuitPending = false;
        if (quit) quitNow();
    };
    // Tool windows and hot keys: the main window's keys (the window owns the filter).
    new StudioHotKeys(*mController, *mWindow);
    // Comments: a promoted comment goes 50 points in and a quarter of the
    // preview's height up, in the program's pixels.
    mController->defaultCommentPoint = [this] {
        const QWidget* preview = mWindow->previewView();
        const image::Size canvas = mController->renderDestinationSize();
        if (!preview || preview->width() <= 0 || preview->height() <= 0) return image::Point{50, 180};
        const double scale =
            std::max(canvas.width / double(preview->width()), canvas.height / double(preview->height()));
        return image::Point{50 * scale, preview->height() / 4.0 * scale};
    };
    // Comments on the main window: clicks on the bubble and its buttons, the bubble's 30 s.
    if (StudioCommentBubble* bubble = mWindow->commentBubble()) {
        bubble->clicked = [this] {
            if (mController) mController->showComments(true);
        };
        bubble->timedOut = [this] {
            if (mController) mController->hideComment();
        };
        bubble->commentClicked = [this] {
            if (mController) mController->showCommentsButtonClicked();
        };
        // The reactions popover when the destination keeps reaction records, else the video's page.
        bubble->viewsClicked = [this, bubble] {
            if (mServices && mServices->showReactionsPopover(bubble->viewsButton())) return;
            if (mController) mController->viewOnFBPicked();
        };
    }
    mWindow->mainButtonClicked = [this] { mController->loginLogout(ViewController::Sender::MainButton); };
    wireMainControls();
    mWindow->shouldClose = [this] {
        if (mQuitting) return true;
        requestQuit();
        return mQuitting;
    };

    // The program outputs' menus and the main window's moves.
    // (The window outlives the controller: late events find none.)
    mWindow->outputItemPicked = [this](OutputMenuKind kind, const MenuItem& item) {
        if (mController) mController->outputItemPicked(kind, item);
    };
    mWindow->frameMoved = [this] {
        if (mController) mController->windowMoved();
    };
    mWindow->frameResized = [this] {
        if (mController) mController->windowResized();
    };
    mWindow->indicatorClicked = [this](OutputMenuKind kind) {
        if (!mController) return;
        switch (kind) {
        case OutputMenuKind::VideoOutput:
            return mController->directVideoClicked();
        case OutputMenuKind::AudioOutput:
            return mController->directAudioClicked();
        case OutputMenuKind::NDI:
            return mController->directNdiClicked();
        case OutputMenuKind::VirtualCam:
            return mController->directCamClicked();
        case OutputMenuKind::AudioDelay:
            return mController->audioDelayClicked();
        case OutputMenuKind::Sharing:
            return mController->sharingWindowClicked();
        }
    };
    auto screensChanged = [this] {
        if (mController) mController->screensChanged();
    };
    QObject::connect(&mApplication, &QGuiApplication::screenAdded, mWindow.get(), screensChanged);
    QObject::connect(&mApplication, &QGuiApplication::screenRemoved, mWindow.get(), screensChanged);

    buildMenus();
    // The menus drawn from the controller's models, before start-up hands the first ones over.
    mMenus = std::make_unique<StudioMenus>(*mController, *mServices, *mWindow);
    mServices->setMenus(mMenus.get());
    // The output shape menus: Aspect, Size and the inset's shape.
    mShapeMenus = std::make_unique<StudioShapeMenus>(*mController, *mWindow->menuBar());
    mServices->setShapeMenus(mShapeMenus.get());
    // The controls reach the studio through their services.
    fillControlsServices(*mController, *mWindow, *mServices);
    // The Overlays menu and the overlay commands' panels.
    mOverlayMenu = std::make_unique<StudioOverlayMenu>(*mController, *mWindow, *mServices);
    mController->setOverlayCommandServices(mOverlayMenu.get());
    // Help windows and the Help menu (the last menu); declining the terms ends
    // the studio at once with the status given.
    mHelp = std::make_unique<StudioHelpWindows>(*mController, *mServices, *mWindow, [this](int status) {
        mQuitting = true;
        QTimer::singleShot(0, mWindow.get(), [this, status] {
            mWindow->close();
            mApplication.exit(status);
        });
    });
    mServices->setHelpWindows(mHelp.get());
    // Demo mode, fade-out, paste, all windows, the log items: on the menus made above.
    mApplicationMenus = std::make_unique<StudioApplicationMenus>(*mController, *mServices, *mWindow);
    mController->viewDidLoad();
    mRemoteBridge = RemoteBridgeProcess::launch();
    mExchange = std::make_unique<ExchangeServiceProcess>();
    exchange::setLocalServiceStarter([service = mExchange.get()] { return service->access(); });
    mRemote = std::make_unique<HVRemoteServerController>(*mController);
    mWindow->resize(997, 561);
    // A later start puts the main window back where the user left it.
    mMainPlace = std::make_unique<MainWindowPlace>(*mWindow, UserDefaults::standard(), [this] {
        return mController && mController->finishedLoadingWindows();
    });
    if (!mController->firstLaunch()) mMainPlace->restore();
    // The first appearance places the window (and arranges the tool windows
    // on a first start) before it is shown: the window manager maps it where
    // the studio put it. Shown first, it was mapped at a place of the window
    // manager's choosing, and a late report of that place could come back
    // after the studio had moved it (its controls then lay under the tool
    // windows).
    mController->viewWillAppear();
    mWindow->show();
    if (QWindow* handle = mWindow->windowHandle())
        QObject::connect(handle, &QWindow::screenChanged, mWindow.get(), [this] {
            if (mController) mController->windowChangedScreen();
        });
    // The list windows, on the scene model and the program overlay list made above.
    mListWindows = std::make_unique<StudioListWindows>(*mController, *mWindow, *mServices);
    mServices->setListWindows(mListWindows.get());
    // The list windows the user left open show as the tool windows they are:
    // at their places, and held by the main window below its dialogs.
    for (ToolWindow which : {ToolWindow::Scenes, ToolWindow::Overlays})
        if (UserDefaults::standard().boolForKey(toolWindowDefaultsKey(which)))
            if (ToolWindowController* tool = mServices->toolWindow(which)) tool->orderFront();
    mController->setupOverlayMenu();

    if (const int fd = SignalPipe::install(); fd >= 0) {
        mSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(mSignals.get(), &QSocketNotifier::activated, [this] {
            const int number = SignalPipe::take();
            HalvoLog("signal %d: quitting", number);
            if (mQuitting) return;
            const auto reply = mDelegate->terminateFromSignal();
            if (reply == AppDelegate::TerminateReply::Now) quitNow();
        });
    }
    if (mInstance.listeningDescriptor() >= 0) {
        mSecondCopies = std::make_unique<QSocketNotifier>(mInstance.listeningDescriptor(), QSocketNotifier::Read);
        QObject::connect(mSecondCopies.get(), &QSocketNotifier::activated, [this] {
            mInstance.acceptOne([this](const std::vector<std::string>& lines) {
                mWindow->activateApplication();
                for (const std::string& line : lines) open(line);
            });
        });
    }
    for (const std::string& argument : arguments) open(argument);
    HalvoLog("studio running");
    const int status = mApplication.exec();
    HalvoLog("event loop ended");
    for (const auto& [key, open] : mOpenAtQuit) UserDefaults::standard().setObject(key, open);
    UserDefaults::standard().synchronize();
    return status;
}

void StudioApp::open(const std::string& argument) {
    const std::string path = openedFilePath(argument);
    if (path.empty()) {
        mController->getUrl(argument);
        return;
    }
    if (!mDelegate->openFile(path)) HalvoLog("open: refused a file of another kind");
}

void StudioApp::buildMenus() {
    QMenu* halvo = mWindow->menuBar()->addMenu("Halvo Vida");
    // The broadcast items: titles and enabling follow the main button's state.
    QAction* start = halvo->addAction("Begin Vida Session");
    QAction* stop = halvo->addAction("End Vida Session");
    QAction* pause = halvo->addAction("Pause Recording");
    QAction* login = halvo->addAction("Log In");
    QAction* logout = halvo->addAction("Log Out");
    for (QAction* action : {start, stop, pause, login, logout}) action->setEnabled(false);
    mWindow->setBroadcastMenuItems(start, stop, pause, login, logout);
    // Each acts only while the controller's model enables it.
    auto act = [this](QAction* action, std::function<void(ViewController&)> what) {
        QObject::connect(action, &QAction::triggered, mWindow.get(), [this, what] {
            if (mController) what(*mController);
        });
    };
    auto goOrEnd = [](ViewController& c) { c.loginLogout(ViewController::Sender::Other); };
    act(start, goOrEnd);
    act(stop, goOrEnd);
    act(pause, [](ViewController& c) { c.pauseRecording(); });
    act(login, goOrEnd);
    act(logout, [](ViewController& c) { c.askLogout(); });
    halvo->addSeparator();
    // The desktop's file manager opens the recordings folder.
    act(halvo->addAction("Show Recordings Folder"), [](ViewController& c) { c.revealRecordingsClicked(); });
    halvo->addSeparator();
    QAction* quit = halvo->addAction("Quit Halvo Vida");
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    QObject::connect(quit, &QAction::triggered, [this] { requestQuit(); });
    QAction* prefs = halvo->addAction("Preferences...");
    prefs->setShortcut(QKeySequence("Ctrl+,"));
    QObject::connect(prefs, &QAction::triggered, [this] { mServices->showPrefs(); });
    // The tool windows' keys. "=" belongs to the sounds window only: a key
    // given to two items fires neither.
    QMenu* window = mWindow->menuBar()->addMenu("Window");
    window->setWindowTitle("Window");  // the pop-up's name among the desktop's windows
    // Each item shows its window, or closes it when it is open and in
    // sight (the scenes and bandwidth windows only show).
    struct Item {
        const char* title;
        const char* key;
        void (ViewController::*toggle)();
    };
    const Item items[] = {
        {"Comments", "Ctrl+[", &ViewController::showHideComments},
        {"Overlays", "Ctrl+]", &ViewController::showHideOverlayControls},
        {"Scenes", "Ctrl+\\", &ViewController::showScenes},
        {"Sound Effects", "Ctrl+=", &ViewController::showHideSoundEffectsControls},
        {"Audio Mixer", "Ctrl+'", &ViewController::showHideAudioControls},
        {"Camera Effects", "Ctrl+;", &ViewController::showHideEffectsControls},
        {"Bandwidth Statistics", nullptr, &ViewController::showBandwidthWindow},
    };
    for (const Item& item : items) {
        QAction* action = window->addAction(item.title);
        if (item.key) action->setShortcut(QKeySequence(item.key));
        auto toggle = item.toggle;
        QObject::connect(action, &QAction::triggered, [this, toggle] {
            if (mController) (mController.get()->*toggle)();
        });
    }
    QAction* main = window->addAction("Main Window");
    main->setShortcut(QKeySequence("Ctrl+0"));
    QObject::connect(main, &QAction::triggered, [this] { mWindow->activateApplication(); });
}

void StudioApp::wireMainControls() {
    MainControls& controls = *mWindow->controls();
    auto call = [this](void (ViewController::*what)()) {
        return [this, what] {
            if (mController) (mController.get()->*what)();
        };
    };
    controls.cancelClicked = call(&ViewController::cancelEnding);
    controls.pauseClicked = call(&ViewController::pauseRecording);
    controls.moreInfoClicked = call(&ViewController::moreInfo);
    controls.streamNowClicked = call(&ViewController::streamNowPicked);
    controls.hdClicked = call(&ViewController::hdClicked);
    controls.eyeBallClicked = call(&ViewController::viewOnFBPicked);
    controls.deleteScheduledClicked = call(&ViewController::cancelScheduledClicked);
    controls.viewScheduledClicked = call(&ViewController::scheduleButtonPicked);
    controls.scheduleSettingsClicked = call(&ViewController::settingsPicked);
    controls.controlRoomClicked = call(&ViewController::controlRoomButtonPicked);
    controls.audioClicked = call(&ViewController::showHideAudioControls);
    controls.accountClicked = [this] {
        if (!mController) return;
        if (HVDestination* d = mController->currentDestination(); d && d->hasLogin() && !d->loggedIn())
            mController->doLogin();
        else
            mController->askLogout();
    };
    controls.destinationPicked = [this](const std::string& identifier) {
        if (mController) mController->destPicked(identifier);
    };
    controls.startButtonIcon = [this] {
        HVDestination* d = mController ? mController->currentDestination() : nullptr;
        return d ? d->startButtonIcon() : QImage();
    };
    controls.scheduledFace = [this]() -> std::optional<CountdownFace> {
        return mController ? mController->scheduledTitle() : std::nullopt;
    };
    // The inline message's button answers it as the end message's OK does.
    mWindow->inlineMessage()->buttonClicked = [this] {
        if (mController) mController->messageOkClicked(false);
    };
    EndMessagePanel& end = *mWindow->endMessage();
    end.okClicked = [this] {
        if (mController) mController->messageOkClicked(false);
    };
    end.viewPostClicked = call(&ViewController::viewOnFBPicked);
    end.deletePostClicked = call(&ViewController::deleteClicked);
    end.showFileClicked = call(&ViewController::revealRecordingClicked);
    end.youTubeClicked = call(&ViewController::sendToYoutubeClicked);
}

void StudioApp::requestQuit() {
    if (mQuitting || mQuitPending) return;
    switch (mDelegate->applicationShouldTerminate()) {
    case AppDelegate::TerminateReply::Now:
        quitNow();
        break;
    case AppDelegate::TerminateReply::Later:
        mQuitPending = true;
        break;
    case AppDelegate::TerminateReply::Cancel:
        break;
    }
}

void StudioApp::quitNow() {
    mQuitting = true;
    // Bound to the window: a quit the event loop no longer takes goes with this studio.
    QTimer::singleShot(0, mWindow.get(), [this] {
        // Quitting closes every window, and a tool window that closes
        // remembers it is closed: which are open is kept as the user left them.
        for (ToolWindow which : {ToolWindow::Overlays, ToolWindow::Scenes, ToolWindow::Sounds, ToolWindow::AudioLevels,
                                 ToolWindow::Effects, ToolWindow::Comments, ToolWindow::Bandwidth})
            mOpenAtQuit.emplace_back(toolWindowDefaultsKey(which),
                                     UserDefaults::standard().objectForKey(toolWindowDefaultsKey(which)));
        // Where the user leaves them: the next start is not the first.
        mMainPlace->store();
        for (ToolWindow which : {ToolWindow::Overlays, ToolWindow::Scenes, ToolWindow::Sounds, ToolWindow::AudioLevels,
                                 ToolWindow::Effects, ToolWindow::Comments, ToolWindow::Bandwidth})
            if (auto* tool = dynamic_cast<StudioToolWindow*>(mServices->toolWindow(which))) tool->storePlace();
        mWindow->close();
        mApplication.quit();
    });
}

namespace {

bool hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (x && *x) || (wayland && *wayland) || (platform && std::string(platform) == "offscreen");
}

// The web views run in Chromium's sandbox, which refuses to start for root.
// Only the web engine's own switch (QTWEBENGINE_DISABLE_SANDBOX, set by whoever
// starts the studio, never by it) lets it run without one.
bool refusedAsRoot() { return geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"); }

constexpr const char* kRootTitle = "Halvo Vida Cannot Run as Root";
constexpr const char* kRootText =
    "Halvo Vida's web views need the Chromium sandbox, which refuses to run as root. Please start Halvo Vida as "
    "your own user.";

// Said on standard error first (the dialog needs a display that answers),
// then in a dialog; the status is 1.
int refuseRoot(int argc, char** argv) {
    std::fprintf(stderr, "Halvo Vida cannot run as root. %s\n", kRootText);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Halvo Vida");
    QMessageBox box(QMessageBox::Critical, kRootTitle, kRootTitle, QMessageBox::Ok);
    box.setInformativeText(kRootText);
    box.setObjectName("runningAsRoot");
    box.exec();
    return 1;
}

}  // namespace

int runStudio(int argc, char** argv) {
    // A broadcast frees and makes encoders, connections and pictures for hours.
    keepLargeBlocksOutOfArenas();
    if (!hasDisplay()) {
        std::fprintf(stderr, "Halvo Vida needs a graphical session: set DISPLAY or WAYLAND_DISPLAY (or start Xvfb).\n");
        return 2;
    }
    if (refusedAsRoot()) return refuseRoot(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    SingleInstance instance;
    const SingleInstance::Role role = instance.acquire();
    if (role == SingleInstance::Role::Second && !arguments.empty()) {
        // As the desktop starts it with files or a URL: the running copy takes
        // them, files by their full paths (it runs in another folder).
        std::vector<std::string> handed;
        for (const std::string& argument : arguments) {
            const std::string path = openedFilePath(argument);
            handed.push_back(path.empty() ? argument : std::filesystem::absolute(path).lexically_normal().string());
        }
        if (instance.handOver(handed)) return 0;
    }
    // Web widgets render with the web engine, which shares the application's GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Halvo Vida");
    if (role == SingleInstance::Role::Second) {
        QMessageBox box(QMessageBox::Warning, "Halvo Vida is Already Running", "Halvo Vida is Already Running",
                        QMessageBox::Ok);
        box.setInformativeText("Another copy of Halvo Vida is open. Please quit that before running this copy.");
        box.setObjectName("alreadyRunning");
        box.exec();
        std::fprintf(stderr, "Halvo Vida is Already Running: this copy ends.\n");
        // Refused: not a success.
        return 1;
    }
    StudioApp studio(application, instance);
    return studio.run(arguments);
}

}  // namespace hv
