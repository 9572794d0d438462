#pragma once
// The output shape menus of the menu bar: Aspect (the program's aspect
// ratio), Size (the output height) and Picture-in-Picture Shape (the inset's
// shape in the current scene). Their ticks follow the main window
// controller's shape menus; which items can be picked follows its button
// state (no change of shape or size while live, tall only where the
// destination allows it, the large sizes only where the encoder reaches them).
// Main thread.
#include <QObject>
#include <QPointer>

class QMenu;
class QMenuBar;

namespace hv {

class ViewController;

class StudioShapeMenus : public QObject {
public:
    StudioShapeMenus(ViewController& controller, QMenuBar& bar);

    // The ticks (and the items' enabling) as the controller's models say now.
    void update();

    QMenu* aspectMenu() const { return mAspect; }
    QMenu* sizeMenu() const { return mSize; }
    QMenu* pipShapeMenu() const { return mPipShape; }

private:
    ViewController& mController;
    QPointer<QMenu> mAspect, mSize, mPipShape;
};

}  // namespace hv
