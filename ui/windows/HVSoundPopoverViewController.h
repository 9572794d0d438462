#pragma once
// HVSoundPopoverViewController: the options of one sound of the library, in a
// popup beside its row's gear button: the sound's own volume, loop or stop at
// its end, its keyboard shortcut (recorded straight into the user default
// "MASHOTKEY_<uuid>" in the form the library binds) and making it the current
// scene's sound. The library saves at once; the shortcuts are bound again when
// the popup closes. One controller lives for the whole run; each opening makes
// a new popup around its view. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/sounds/HVSound.h"

class QKeySequenceEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace hv {

class HVSlider;
class HVSoundController;
class SoundsViewController;

class HVSoundPopoverViewController {
public:
    static constexpr const char* kCloseSoundPopover = "CloseSoundPopover";

    struct Wiring {
        HVSoundController* library = nullptr;
        // The effects bus's level and mute and the engine's bus gains (null: the app-wide one).
        SoundsViewController* viewController = nullptr;
        // The main window controller's addSceneSound.
        std::function<void(const std::string& soundUUID)> addSceneSound;
        // The sounds window reloads the sound's row.
        std::function<void(const HVSoundRef& sound)> reloadRow;
    };

    explicit HVSoundPopoverViewController(Wiring wiring, UserDefaults& defaults = UserDefaults::standard());
    ~HVSoundPopoverViewController();

    void viewDidLoad();
    // Opens a new popup for the sound, on the right edge of `at`.
    void showSoundOptionsFor(const HVSoundRef& item, QWidget* at);
    void closeIt();
    bool showing() const;
    void updateControls();
    void sliderSlid();
    void loopClicked();
    void addClicked();
    // The popup is closing: the recording ends, then the row and the bindings follow.
    void popoverWillClose();

    QWidget* view() const { return mView.get(); }
    QWidget* popover() const { return mPopover; }
    HVSlider* slider() const { return mSlider; }
    QToolButton* loop() const { return mLoop; }
    QKeySequenceEdit* customShortcutView() const { return mCustomShortcutView; }
    QPushButton* addButton() const { return mAdd; }
    HVSoundRef sound() const { return mSound; }
    HVSoundRef lastSound() const { return mLastSound; }
    // The loop button's alpha: 1.0 while the sound loops, else 0.4.
    double loopAlpha() const;

private:
    class Popup;
    void recorded();
    // Deletes the last popup, keeping the view.
    void dropPopover();
    void clearShortcut();
    std::string shortcutKey() const;
    SoundsViewController* viewController() const;

    Wiring mWiring;
    UserDefaults& mDefaults;
    std::unique_ptr<QWidget> mView;
    QWidget* mPopover = nullptr;  // the popup now or last shown (owned)
    HVSlider* mSlider = nullptr;
    QToolButton* mLoop = nullptr;
    QKeySequenceEdit* mCustomShortcutView = nullptr;
    QToolButton* mClearShortcut = nullptr;
    QPushButton* mAdd = nullptr;
    HVSoundRef mSound;
    HVSoundRef mLastSound;
    bool mBinding = false;  // the recorder shows the stored shortcut (no recording)
    std::unique_ptr<NotificationObservation> mCloseObservation;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
};

}  // namespace hv
