/*
 * Lets a tool window offer its key presses to the hot-key handler before handling them itself.
 * windowDidLoad installs a filter on the window, the filter asks keyDown, and keyDown asks the
 * controller given at construction or else the shared one.
 */
#include "ui/keys/HVKeyHandlingWindowController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include "ui/keys/KeyHandlingViewController.h"

namespace hv {

// Sees every key press that reaches the window itself: those sent to it while
// it has the keyboard, and those its controls passed up unused.
class HVKeyHandlingWindowController::KeyFilter : public QObject {
public:
    explicit KeyFilter(HVKeyHandlingWindowController& controller) : mController(controller) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Presses sent to child controls are not watched here; one arrives once the control has
        // left it unused and Qt passes it up.
        if (event->type() != QEvent::KeyPress || watched != mController.window()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!mController.keyDown(*key)) return false;
        // Returning true ends the delivery, so the window's own keyPressEvent does not run.
        key->accept();
        return true;
    }

private:
    HVKeyHandlingWindowController& mController;
};

HVKeyHandlingWindowController::HVKeyHandlingWindowController(UserDefaults& defaults,
                                                             KeyHandlingViewController* viewController)
    : HVWindowController(defaults), mViewController(viewController) {}

HVKeyHandlingWindowController::~HVKeyHandlingWindowController() {
    // The filter refers back to this controller, so it leaves the window first.
    if (mFilter && window()) window()->removeEventFilter(mFilter.get());
}

void HVKeyHandlingWindowController::windowDidLoad() {
    HVWindowController::windowDidLoad();
    // A repeated call keeps the filter already installed.
    if (!window() || mFilter) return;
    mFilter = std::make_unique<KeyFilter>(*this);
    window()->installEventFilter(mFilter.get());
}

KeyHandlingViewController* HVKeyHandlingWindowController::handler() const {
    return mViewController ? mViewController : KeyHandlingViewController::sharedController();
}

bool HVKeyHandlingWindowController::keyDown(const QKeyEvent& event) {
    KeyHandlingViewController* viewController = handler();
    return viewController && viewController->handleHotKeys(event);
}

}  // namespace hv
