#include "app/controller/ViewController.h"

#include "app/shell/StudioHotKeys.h"

#include <QKeyEvent>
#include <QWidget>

namespace hv {

StudioHotKeys::StudioHotKeys(ViewController& controller, QWidget& window) : QObject(&window), mController(controller) {
    window.installEventFilter(this);
}

// Key presses a child did not take travel up to the window and pass here.
bool StudioHotKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    return mController.handleHotKeys(*static_cast<QKeyEvent*>(event));
}

}  // namespace hv
