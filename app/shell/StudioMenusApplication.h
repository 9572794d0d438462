#pragma once
// The menu bar's items that act on the studio as a whole: Vida Demo Mode,
// Fade Out When Finished, Stop Current Sound and Uninstall System Audio in the
// application menu; Edit ▸ Paste (the clipboard's picture or text as an
// overlay); Show, Hide and Arrange All Windows in the Window menu; Reveal Log
// File and Send Logs in the Help menu, shown while Alt is held; Hide in the
// inset's shape menu; the scene's own transition in the Scenes menu.
// Main thread.
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace hv {

class AppServices;
class MainWindow;
class ViewController;

class StudioApplicationMenus : public QObject {
public:
    // Adds the items to the menus already in the window's menu bar.
    StudioApplicationMenus(ViewController& controller, AppServices& services, MainWindow& window);

    // The Scenes menu's Transition submenu, added to `scenes` after each redraw.
    static void addTransitionMenu(QMenu& scenes, ViewController& controller);
    // The scene transition codes the Transition submenu offers, by title.
    struct Transition {
        int code;
        const char* title;
    };
    static const Transition kTransitions[9];

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addApplicationItems();
    void addEditMenu();
    void addWindowItems();
    void addHelpItems();
    void addInsetHide();
    void stopCurrentSound();
    void showLogItems(bool shown);

    ViewController& mController;
    AppServices& mServices;
    MainWindow& mWindow;
    QPointer<QMenu> mHelp;
    QPointer<QAction> mRevealLog, mSendLogs;
};

}  // namespace hv
