/*
 * Extends a menu bar that already stands: the constructor runs the add methods once, and each
 * finds its menu by title or object name, puts new actions in it and wires them up. A pick goes to
 * the controller, the preferences, the sound players, the logger or the inset's stage. Ticks and
 * enabling are mostly not kept up to date in between but read afresh from their source as a menu
 * opens. The Transition submenu stands apart: it is static, needs no instance, and is added by
 * whoever redraws the Scenes menu.
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioMenusApplication.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "app/shell/AppServices.h"
#include "app/shell/MainWindow.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/AppStage.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/overlays/OverlayController.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/HVSoundEffectPlayer.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// The title must match the action's text in full, and Qt keeps a mnemonic's ampersand in that
// text: "&Window" would not be found as "Window". Null when no menu matches.
QMenu* menuTitled(QMenuBar& bar, const QString& title) {
    for (QAction* action : bar.actions())
        if (action->menu() && action->text() == title) return action->menu();
    return nullptr;
}

// Matches like menuTitled, and callers must cope with null when the item is absent.
QAction* itemTitled(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

}  // namespace

// A negative code is a cut; -2 leaves the choice to the preferences' transition.
const StudioApplicationMenus::Transition StudioApplicationMenus::kTransitions[9] = {
    {-2, "Default"}, {-1, "Cut"},    {0, "Dissolve"},     {3, "Swipe"},     {4, "Zoom"},
    {5, "Flash"},    {6, "Ripple"}, {7, "Copy Machine"}, {8, "Page Curl"},
};

// The menus to extend must be in the menu bar before this runs, as nothing looks for them again
// later. A missing menu costs only its own items; Edit is a new menu and is added either way.
StudioApplicationMenus::StudioApplicationMenus(ViewController& controller, AppServices& services, MainWindow& window)
    : mController(controller), mServices(services), mWindow(window) {
    addApplicationItems();
    addEditMenu();
    addWindowItems();
    addHelpItems();
    addInsetHide();
}

void StudioApplicationMenus::addApplicationItems() {
    QMenu* halvo = menuTitled(*mWindow.menuBar(), "Halvo Vida");
    if (!halvo) return;
    // Before the separator above Quit.
    QAction* quit = itemTitled(*halvo, "Quit Halvo Vida");
    const QList<QAction*> all = halvo->actions();
    // With Quit at index 5 the new items go in front of index 4. With Quit first they go right
    // before it; without Quit, `before` is null and Qt appends them at the end.
    const qsizetype at = all.indexOf(quit);
    QAction* before = at > 0 ? all[at - 1] : quit;

    QAction* demo = new QAction("Vida &Demo Mode", halvo);
    demo->setObjectName("demonstrationMode");
    demo->setCheckable(true);
    connect(demo, &QAction::triggered, this, [this](bool on) {
        HalvoLog("Vida Demo Mode picked: %s", on ? "on" : "off");
        mController.setDemonstrateHalvoVida(on);
    });
    QAction* fade = new QAction("&Fade Out When Finished", halvo);
    fade->setObjectName("fadeOutWhenFinished");
    fade->setCheckable(true);
    // The tick goes straight to the preferences under the same key that is read back when the menu
    // opens.
    connect(fade, &QAction::triggered, this, [](bool on) {
        HalvoLog("Fade Out When Finished: %s", on ? "on" : "off");
        UserDefaults::standard().setBool(kFadeOutKey, on);
    });
    QAction* stopSound = new QAction("Stop Current &Sound", halvo);
    stopSound->setObjectName("stopSound");
    connect(stopSound, &QAction::triggered, this, [this] { stopCurrentSound(); });
    QAction* uninstall = new QAction("&Uninstall System Audio...", halvo);
    uninstall->setObjectName("uninstallAudio");
    connect(uninstall, &QAction::triggered, this, [this] {
        HalvoLog("Uninstall System Audio picked");
        mController.uninstallAudio();
    });
    // Each insertion lands directly above `before`, so the calls read top to bottom as the menu
    // does: demo, fade, separator, stop sound, uninstall, separator.
    halvo->insertActions(before, {demo, fade});
    halvo->insertSeparator(before);
    halvo->insertActions(before, {stopSound, uninstall});
    halvo->insertSeparator(before);
    // The ticks and enabling as the menu opens.
    connect(halvo, &QMenu::aboutToShow, this, [this, demo, fade, uninstall] {
        // setChecked does not emit triggered, so bringing the ticks up to date here does not run
        // the handlers above.
        demo->setChecked(mController.demonstrateHalvoVida());
        fade->setChecked(UserDefaults::standard().boolOrDefault(kFadeOutKey));
        fade->setEnabled(mController.fadeOutWhenFinishedAvailable());
        uninstall->setEnabled(mController.appAudioInstalled());
    });
}

// Sounds can come from two players, the sound library's and the program overlays', so both are
// told to stop. Either owner or its player may be absent.
void StudioApplicationMenus::stopCurrentSound() {
    HalvoLog("Stop Current Sound picked");
    if (HVSoundController* library = mServices.soundController())
        if (auto player = library->soundEffectPlayer()) player->stopCurrentSound();
    if (OverlayController* program = OverlayController::programOverlayController())
        if (auto player = program->soundEffectPlayer()) player->stopCurrentSound();
}

void StudioApplicationMenus::addEditMenu() {
    QMenuBar& bar = *mWindow.menuBar();
    QMenu* halvo = menuTitled(bar, "Halvo Vida");
    auto* edit = new QMenu("Edit", &bar);
    edit->setObjectName("editMenu");
    edit->setWindowTitle("Edit");  // the pop-up's name among the desktop's windows
    const QList<QAction*> menus = bar.actions();
    // Edit goes right after the application menu: found at index 0, it is inserted before the menu
    // at index 1. When the application menu is missing or last, Edit goes to the end of the bar.
    const qsizetype at = halvo ? menus.indexOf(halvo->menuAction()) : -1;
    if (at >= 0 && at + 1 < menus.size())
        bar.insertMenu(menus[at + 1], edit);
    else
        bar.addMenu(edit);
    QAction* paste = edit->addAction("Paste");
    paste->setObjectName("pasteOverlay");
    // A text field with the focus takes its own Ctrl+V first.
    paste->setShortcut(QKeySequence::Paste);
    connect(paste, &QAction::triggered, this, [this] { mController.pasteAsOverlay(); });
    // Qt ignores the shortcut of a disabled action, so Ctrl+V works only while this state is
    // current. Checking as the menu opens is not enough: the clipboard can change and the keys be
    // pressed without the menu ever opening.
    auto validate = [this, paste] { paste->setEnabled(mController.validateMenuItem("pasteAsOverlay:")); };
    connect(edit, &QMenu::aboutToShow, this, validate);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, validate);
    // Neither signal has fired yet, so the starting state is set by hand.
    validate();
}

void StudioApplicationMenus::addWindowItems() {
    QMenu* window = menuTitled(*mWindow.menuBar(), "Window");
    if (!window) return;
    window->addSeparator();
    // The desktop test picks these three by position, 9 to 11, so an item added above them shifts
    // what it picks.
    connect(window->addAction("Show &All Windows"), &QAction::triggered, this, [this] {
        HalvoLog("Show All Windows picked");
        mController.showAllWindows();
    });
    connect(window->addAction("&Hide All Windows"), &QAction::triggered, this, [this] {
        HalvoLog("Hide All Windows picked");
        mController.hideAllWindows();
    });
    connect(window->addAction("A&rrange All Windows"), &QAction::triggered, this, [this] {
        HalvoLog("Arrange All Windows picked");
        mController.arrangeAllWindows();
    });
}

void StudioApplicationMenus::addHelpItems() {
    mHelp = mWindow.menuBar()->findChild<QMenu*>("helpMenu");
    if (!mHelp) return;
    mHelp->setWindowTitle("Help");  // the pop-up's name among the desktop's windows
    mSendLogs = itemTitled(*mHelp, "Send Logs...");
    mRevealLog = new QAction("&Reveal Log File", mHelp);
    mRevealLog->setObjectName("revealLogMenuitem");
    connect(mRevealLog, &QAction::triggered, this, [] {
        HalvoLog("Reveal Log File picked");
        if (auto logger = HalvoLogger::defaultLogger()) logger->revealLogFile();
    });
    // Without a Send Logs item the pointer is null and Qt appends the new action instead.
    mHelp->insertAction(mSendLogs, mRevealLog);
    // Both log items show only while Alt is held, also when it is pressed
    // or let go with the menu open.
    connect(mHelp, &QMenu::aboutToShow, this,
            [this] { showLogItems(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)); });
    // The filter sees the menu's key events before the menu does, which lets it hold back Alt.
    mHelp->installEventFilter(this);
    showLogItems(false);
}

void StudioApplicationMenus::showLogItems(bool shown) {
    // Send Logs may not have been found, and a QPointer turns null once its action is deleted,
    // hence the check.
    for (QAction* item : {mRevealLog.data(), mSendLogs.data()})
        if (item) item->setVisible(shown);
}

bool StudioApplicationMenus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mHelp && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Meta counts as Alt here. Press and release are both swallowed; other keys, such as the
        // items' letters, pass on to the menu.
        if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta) {
            showLogItems(event->type() == QEvent::KeyPress);
            // The menu would take Alt alone as leaving the menus.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void StudioApplicationMenus::addInsetHide() {
    QMenu* shapes = mWindow.menuBar()->findChild<QMenu*>("pipShapeMenu");
    if (!shapes) return;
    const QList<QAction*> items = shapes->actions();
    QAction* hide = new QAction("Hide", shapes);
    hide->setObjectName("pip2Hide");
    connect(hide, &QAction::triggered, this, [this] {
        HalvoLog("inset Hide picked");
        if (AppPlayerLayer* stage = mServices.stage()) stage->hidePIP();
    });
    // Hide becomes the first item with a separator under it; in an empty menu `first` is null and
    // both are appended.
    QAction* first = items.isEmpty() ? nullptr : items.front();
    shapes->insertAction(first, hide);
    shapes->insertSeparator(first);
}

// The connections have the submenu as their context, so they end when it is deleted. They hold the
// controller by reference, so it must outlive the submenu.
void StudioApplicationMenus::addTransitionMenu(QMenu& scenes, ViewController& controller) {
    scenes.addSeparator();
    QMenu* transitions = scenes.addMenu("Transition");
    transitions->setObjectName("transitionMenu");
    transitions->setWindowTitle("Transition");
    for (const Transition& t : kTransitions) {
        QAction* item = transitions->addAction(t.title);
        item->setCheckable(true);
        // The code travels with the item so that the opening handler can compare it with the
        // scene's.
        item->setData(t.code);
        const int code = t.code;
        QObject::connect(item, &QAction::triggered, transitions, [&controller, code] {
            HalvoLog("scene transition picked: %d", code);
            controller.setSceneTransition(code);
        });
    }
    // Ticked and enabled as it opens: the scene's own code; none while the scene is locked.
    QObject::connect(transitions, &QMenu::aboutToShow, transitions, [&controller, transitions] {
        const bool locked = controller.sceneLocked();
        // The items form no exclusive group, so a pick flips its own tick and leaves the former
        // one standing; setting them all at each opening puts that right. A scene code of 3 ticks
        // Swipe alone, and a code outside the table ticks nothing.
        for (QAction* item : transitions->actions()) {
            item->setChecked(item->data().toInt() == controller.sceneTransition());
            item->setEnabled(!locked);
        }
    });
}

}  // namespace hv
