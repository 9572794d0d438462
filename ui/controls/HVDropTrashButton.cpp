/*
 * Turns Qt's drag events into a check and a deletion. Enter and move events are reduced to an
 * HVDragInfo and the text of the accepted type, on which canDrag decides; a drop goes to
 * performDragOperation, which removes the deletable rows through the list window. The open image
 * shows from an accepted enter until the leave or the drop. A pasteboard type must be set first,
 * since a widget takes no drops by default.
 */
#include "ui/controls/HVDropTrashButton.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>

#include "platform/foundation/UndoManager.h"
#include "ui/controls/DropViewController.h"
#include "ui/controls/HVDropView.h"
#include "ui/controls/ListIcons.h"

namespace hv {

HVDropTrashButton::HVDropTrashButton(QWidget* parent, DropViewController* controller)
    : QPushButton(parent), mController(controller) {
    setImageName(kClosedImage);
}

DropViewController* HVDropTrashButton::controller() const {
    return mController ? mController : DropViewController::sharedController();
}

void HVDropTrashButton::setImageName(const char* name) {
    mImageName = name;
    setIcon(listIcon(name));
    setProperty("imageName", QString(name));
}

void HVDropTrashButton::setPasteBoardType(const std::string& type) {
    _pasteBoardType = type;
    // An empty type turns drops off altogether.
    setAcceptDrops(!type.empty());
}

bool HVDropTrashButton::canDrag(const HVDragInfo& info, const std::string& typeText) {
    if (info.fromSelf) return false;
    if (mOutlineWindow) {
        const auto deletable = mOutlineWindow->deletableUUIDs(splitUUIDs(typeText));
        // No answer means the model sets no restriction and the drag goes on to the type check; an
        // empty answer means nothing may go.
        if (deletable && deletable->empty()) {
            // The lock note shows while the scene is locked.
            if (DropViewController* c = controller()) c->checkSceneLockedWithWarning();
            return false;
        }
    }
    return !_pasteBoardType.empty() && info.hasType(_pasteBoardType);
}

bool HVDropTrashButton::performDragOperation(const HVDragInfo& info, const std::string& typeText) {
    (void)info;
    update();
    std::vector<std::string> uuids = splitUUIDs(typeText);
    if (!mOutlineWindow) return true;
    // canDrag accepts a drag when at least one row may go, so the list is narrowed again here: of
    // "a,b" with only b deletable, b alone is removed.
    if (auto deletable = mOutlineWindow->deletableUUIDs(uuids)) uuids = *deletable;
    UndoManager* undo = mOutlineWindow->undoManager();
    // The group makes the removals one undo step, and must be closed after them.
    if (undo) undo->beginUndoGrouping();
    mOutlineWindow->removeItemsByID(uuids);
    if (undo) undo->endUndoGrouping();
    return true;
}

// ---- Qt's drag events ----

namespace {

HVDragInfo infoOf(const QDropEvent& event, const QWidget* self) {
    HVDragInfo info = HVDragInfo::fromMimeData(*event.mimeData());
    info.fromSelf = event.source() == self;
    return info;
}

std::string typeTextOf(const QDropEvent& event, const std::string& type) {
    return event.mimeData()->data(QString::fromStdString(type)).toStdString();
}

}  // namespace

void HVDropTrashButton::dragEnterEvent(QDragEnterEvent* event) {
    if (canDrag(infoOf(*event, this), typeTextOf(*event, _pasteBoardType))) {
        setImageName(kOpenImage);
        // The action is set explicitly because the one Qt proposes may be a copy.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void HVDropTrashButton::dragMoveEvent(QDragMoveEvent* event) {
    if (canDrag(infoOf(*event, this), typeTextOf(*event, _pasteBoardType))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void HVDropTrashButton::dragLeaveEvent(QDragLeaveEvent* event) {
    setImageName(kClosedImage);
    event->accept();
}

void HVDropTrashButton::dropEvent(QDropEvent* event) {
    performDragOperation(infoOf(*event, this), typeTextOf(*event, _pasteBoardType));
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The drag has ended.
    setImageName(kClosedImage);
}

}  // namespace hv
