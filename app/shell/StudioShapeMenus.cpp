/*
 * Builds three menus of checkable items from tag tables and mirrors the controller's state in
 * them. A pick sends only the item's tag to the controller; ticks, enabling and visibility come
 * back through update(), which rereads the controller's models. That happens once at construction
 * and again just before one of the menus opens, so a state change in between shows at the next
 * opening or explicit update().
 */
#include "app/controller/ViewController.h"

#include "app/shell/StudioShapeMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>
#include <functional>

#include "app/controller/ButtonState.h"

namespace hv {

namespace {

// The items of each menu: the tag each picks and its title.
struct Item {
    int tag;
    const char* title;
};

// The tag, not the position, identifies an item, so rows can be reordered (7 already stands before
// 6). update() relies on tag 4 being the tall shape.
const Item kAspects[] = {{1, "16:9 Widescreen"}, {2, "4:3 Standard"}, {3, "1:1 Square"},       {4, "9:16 Tall"},
                         {5, "Screen Shape"},    {7, "2:1 Wide"},     {6, "2.13:1 Ultra Wide"}};
const Item kSizes[] = {{360, "360p"},   {480, "480p"},        {720, "720p"},
                       {1080, "1080p"}, {1440, "1440p (2K)"}, {2160, "2160p (4K)"}};
const Item kPipShapes[] = {{1, "16:9"}, {2, "4:3"}, {3, "Square"}, {4, "Tall"}, {5, "Circle"}};

template <std::size_t N>
QMenu* buildMenu(QMenuBar& bar, const char* title, const char* name, const Item (&items)[N],
                 const std::function<void(int)>& picked) {
    QMenu* menu = bar.addMenu(title);
    menu->setObjectName(name);
    menu->setWindowTitle(title);  // the pop-up's name among the desktop's windows
    for (const Item& item : items) {
        QAction* action = menu->addAction(item.title);
        action->setCheckable(true);
        action->setData(item.tag);
        const int tag = item.tag;
        // The callback is copied into the connection because the caller's function object is gone
        // once buildMenu returns.
        QObject::connect(action, &QAction::triggered, menu, [picked, tag] { picked(tag); });
    }
    return menu;
}

// Items missing from the list lose their tick, so an empty list clears the menu. setChecked does
// not emit triggered, so ticking never reports a pick back to the controller.
void tick(QMenu* menu, const std::vector<int>& ticked) {
    if (!menu) return;
    for (QAction* action : menu->actions())
        action->setChecked(std::find(ticked.begin(), ticked.end(), action->data().toInt()) != ticked.end());
}

}  // namespace

StudioShapeMenus::StudioShapeMenus(ViewController& controller, QMenuBar& bar) : mController(controller) {
    mAspect = buildMenu(bar, "Aspect", "aspectMenu", kAspects, [this](int tag) { mController.aspectPicked(tag); });
    mSize = buildMenu(bar, "Size", "sizeMenu", kSizes, [this](int height) { mController.sizePicked(height); });
    mPipShape =
        buildMenu(bar, "PIP Shape", "pipShapeMenu", kPipShapes, [this](int tag) { mController.pipAspectPicked(tag); });
    for (QMenu* menu : {mAspect.data(), mSize.data(), mPipShape.data()})
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { update(); });
    update();
}

void StudioShapeMenus::update() {
    const ViewController::ShapeMenus ticks = mController.shapeMenus();
    // A 16:9 inset answers 1, as its item's tag.
    tick(mAspect, ticks.aspect);
    tick(mSize, ticks.size);
    tick(mPipShape, ticks.pip);
    const ButtonStateModel state = computeButtonState(mController.buttonStateInput());
    if (mAspect)
        for (QAction* action : mAspect->actions())
            action->setEnabled(state.shapeItemsEnabled && (action->data().toInt() != 4 || state.tallEnabled));
    if (mSize)
        for (QAction* action : mSize->actions()) {
            // Each clause restricts one height and passes the others: 1440 without size2KVisible
            // fails the second and is hidden, while 720 passes all three and always shows.
            const int height = action->data().toInt();
            const bool shown = (height != 1080 || state.sizeHighVisible) && (height != 1440 || state.size2KVisible) &&
                               (height != 2160 || state.size4KVisible);
            action->setVisible(shown);
            action->setEnabled(state.sizeItemsEnabled);
        }
}

}  // namespace hv
