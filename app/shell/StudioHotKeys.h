#pragma once
// The main window's keyboard shortcuts: a key press that no control of the
// main window used (a focused field keeps its typing) goes to the main window
// controller's hot keys (sound effects, Page Up / Page Down for the scenes).
#include <QObject>

class QWidget;

namespace hv {

class ViewController;

class StudioHotKeys : public QObject {
public:
    // Watches `window`'s key presses for as long as this object lives.
    StudioHotKeys(ViewController& controller, QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ViewController& mController;
};

}  // namespace hv
