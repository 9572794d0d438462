#pragma once
// The main window's menus drawn from the models the main window controller
// computes: Source, Scenes, Camera, Movies and the microphone menus in the
// menu bar, and the scene pop-up under the program preview. A menu is drawn
// from scratch whenever its model changes (the Movies and microphone menus
// each time they open). A picked item goes back to the controller by its
// action and its represented value (a scene's UUID, an input's saved name, a
// device's UID), never through an object the menu kept.
//
// Items that stay hidden while their menu is open (the Shift variants of the
// Camera menu) are window-level shortcuts of the main window: Qt ignores the
// keys of hidden menu actions. Main thread; models handed over on another
// thread are drawn on the main thread.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "neighbours/AudioMenus.h"
#include "app/controller/SceneSwitching.h"

class QAction;
class QMenu;
class QKeySequence;
class QLabel;
class QWidget;

namespace hv {

class HVMenu;
class HVPopupButtonWidget;
class MainWindow;
class ViewController;
class ViewControllerServices;

class StudioMenus : public QObject {
public:
    StudioMenus(ViewController& controller, ViewControllerServices& services, MainWindow& window);
    ~StudioMenus() override;

    // The models, as the controller hands them over.
    void showSceneMenu(const MenuModel& menu);
    void showCameraMenu(const MenuModel& menu);
    void showScenePopup(const MenuModel& popup, const MenuModel& controlMenu, bool locked);
    void showSourceControls(const SourceControls& controls);
    // The current scene's sound (none: no sound) as the scene pop-up's tip.
    void showSceneSound(const std::optional<std::string>& title);

    // What an item of a model does when picked; performLater does it once
    // the event that picked it is over.
    void perform(const MenuItem& item);
    void performLater(const MenuItem& item);

    // Draws a model into `menu` (emptied first). Items hidden while the menu
    // is open are left out and handed to `hidden`; a picked item calls `picked`.
    using Picked = std::function<void(const MenuItem& item)>;
    static void fill(QMenu& menu, const MenuModel& model, const Picked& picked,
                     const std::function<void(const MenuItem& item)>& hidden = {});
    // The same into a pop-up button's menu (engine/destination/HVPopupButton.h).
    static void fillHVMenu(HVMenu& menu, const MenuModel& model, const Picked& picked);
    static QKeySequence shortcutFor(const std::string& key, unsigned modifiers);

    QMenu* sourceMenu() const { return mSource; }
    QMenu* scenesMenu() const { return mScenes; }
    QMenu* cameraMenu() const { return mCamera; }
    QMenu* moviesMenu() const { return mMovies; }
    QMenu* microphoneMenu() const { return mMic; }
    QMenu* secondMicrophoneMenu() const { return mMic2; }
    QMenu* speakersMenu() const { return mSpeakers; }
    HVPopupButtonWidget* scenePopup() const { return mScenePopup; }
    // The floating control window's scene menu as last handed over.
    const MenuModel& controlSceneMenu() const { return mControlSceneMenu; }

    // Redraws the Movies and microphone menus from the controller's models
    // (their menus do so each time they open).
    void drawMoviesMenu();
    void drawMicrophoneMenus();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeSceneBubble();
    void buildSceneSoundBubble();
    void onMain(std::function<void()> work);
    void buildSourceMenu();
    void drawAudioMenu(QMenu& menu, const AudioMenu& model, AudioMenuKind kind);
    void clearHiddenShortcuts();

    ViewController& mController;
    ViewControllerServices& mServices;
    MainWindow& mWindow;
    QMenu *mSource = nullptr, *mScenes = nullptr, *mCamera = nullptr, *mMovies = nullptr;
    QMenu *mAudio = nullptr, *mMic = nullptr, *mMic2 = nullptr, *mSpeakers = nullptr;
    QAction *mBlank = nullptr, *mCam = nullptr, *mScreen = nullptr, *mPlayVideo = nullptr;
    QWidget* mSceneBubble = nullptr;
    QWidget* mSoundBubble = nullptr;  // the scene sound's title with its note and remove buttons
    QLabel* mSoundTitle = nullptr;
    HVPopupButtonWidget* mScenePopup = nullptr;
    QPointer<QMenu> mShownPopup;
    std::vector<QAction*> mHiddenShortcuts;  // the Camera menu's Shift variants, on the window
    MenuModel mControlSceneMenu;
};

}  // namespace hv
