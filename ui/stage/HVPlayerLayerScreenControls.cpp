// The stage's pointer over the shared screen and the camera strip: a right
// drag pans the zoomed screen, the wheel zooms it (a touchpad's two-finger
// scroll pans it), the screen bar's crop check box, the camera options menu,
// a click on a camera tile, and what every press on the stage does first.

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "scenes/overlays/OverlayController.h"
#include "ui/stage/HVPlayerLayer.h"
#include "ui/stage/HVPreviewLayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/screen/ScreenGrabController.h"

namespace hv {

// ---- Every press ----

void HVPlayerLayer::pressBegins() {
    // The ending is cancelled only while doubleCheckedStop() holds, but the notification goes out
    // on every press, even without a controller.
    if (mController && mController->doubleCheckedStop()) mController->cancelEnding();
    NotificationCenter::defaultCenter().post("CloseHintPopover");
}

// ---- Right presses ----

void HVPlayerLayer::rightMouseDown(QMouseEvent* event) {
    const image::Point p = stagePoint(event->position());
    // Cleared before the early returns, so a press that ends in one of them can't leave an older
    // pan going.
    mPress = Press::None;
    // The bar and its parts keep the right click to themselves.
    if (!hitButton(p).empty() || (!mItems["controls"].hidden && stageFrame("controls").contains(p))) return;
    // The context menu gets the press before the pan does. A Qt event starts out accepted, so
    // contextMenuEvent has to ignore it for a pan to begin.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(), event->globalPosition().toPoint(),
                           event->modifiers());
    contextMenuEvent(&menu);
    if (menu.isAccepted() || !mController || mController->currentSource() != stage::kScreen) return;
    // Asked last because it may warn: a press that opened the menu or fell on another source
    // passes without a warning.
    if (mController->checkSceneLockedWithWarning()) return;
    mPress = Press::Pan;
    mPanFrom = p;
}

// Sends only the way since the last step, with y turned round: from (100, 100) to (110, 90) gives
// 10 and 10. Moving mPanFrom along keeps the next step from counting this one again.
void HVPlayerLayer::panStep(image::Point p) {
    if (!mController) return;
    mController->panByX(float(p.x - mPanFrom.x), float(mPanFrom.y - p.y));
    mPanFrom = p;
}

// ---- The wheel over the shared screen ----

void HVPlayerLayer::screenWheel(image::Point p, bool shift, bool precise, image::Point pixels, float amount) {
    if (!mController) return;
    // A mouse wheel zooms; a touchpad's scroll (or a Shift-scroll) pans.
    if (!shift && !precise) return zoomScreenAt(p, amount);
    // The pan below goes straight to the controller, so source and lock are checked here;
    // zoomScreenAt checks them for itself.
    if (mController->currentSource() != stage::kScreen || mController->checkSceneLockedWithWarning()) return;
    if (precise)
        mController->panByX(float(pixels.x), float(pixels.y));
    else
        zoomScreenAt(p, amount);
}

void HVPlayerLayer::zoomScreenAt(image::Point p, float amount) {
    // A zero amount leaves before the lock is asked, so an event without any zoom brings no
    // warning.
    if (amount == 0 || !mController || mController->currentSource() != stage::kScreen) return;
    if (mController->checkSceneLockedWithWarning()) return;
    mController->magnifyScreen(amount, p, {0, 0, double(width()), double(height())});
}

// ---- The crop check box ----

namespace {

// Both flags are needed, since currentPicked clears singleApp and yet shares applications.
bool sharesApplications(ScreenGrabController& grabber) { return grabber.singleApp() || grabber.currentApp(); }

}  // namespace

// One check box serves two settings, so its text, key and fallback all have to follow the same
// apps value. Call it after a change of pick or setting; it also repaints.
void HVPlayerLayer::updateCheckboxes() {
    ScreenGrabController* grabber = mController ? mController->sgc() : nullptr;
    if (!grabber) return;
    const bool apps = sharesApplications(*grabber);
    // A boolean in the scene wins: false stored there shows an empty box even if the grabber says
    // true.
    const Value stored = mController->stageSettingForCurrentScene(apps ? "ZOOM_APPS" : "CROP_TO_FIT");
    // The grabber holds what the scene has not said yet.
    const bool on = stored.is_boolean() ? stored.get<bool>() : apps ? grabber->zoomToApp() : grabber->cropToFit();
    mItems["labelTextLayer"].text = apps ? "Zoom To App Windows" : "Crop To Fill";
    mItems["hideHalvoCheckboxLayer"].image = on ? "check" : "uncheck";
    update();
}

void HVPlayerLayer::hideHalvoCheckboxClicked() {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    ScreenGrabController* grabber = mController->sgc();
    if (!grabber) return;
    const bool apps = sharesApplications(*grabber);
    const char* key = apps ? "ZOOM_APPS" : "CROP_TO_FIT";
    // The new state is the opposite of the picture shown: "uncheck" gives true, "check" gives
    // false. The picture therefore has to be kept current by updateCheckboxes.
    const bool on = mItems["hideHalvoCheckboxLayer"].image != "check";
    // Has to come before updateCheckboxes, which reads the scene first and would otherwise draw
    // the old state again.
    mController->stageSetObjectForCurrentScene(on, key);
    {
        // The zoom reset and the new setting go in under one lock, as in a screen pick.
        std::lock_guard<std::recursive_mutex> guard(grabber->outputArrayLock());
        mController->setResetZoom(true);
        if (apps)
            grabber->setZoomToApp(on);
        else
            grabber->setCropToFit(on);
    }
    updateCheckboxes();
}

// The check box's two pictures (a box, ticked or empty) and the camera
// options' gear.
bool HVPlayerLayer::drawControlImage(QPainter& p, const std::string& name) {
    // The pictures are drawn around the centre (24, 24). Eight teeth stand 45 degrees apart, from
    // radius 12 to 21; the first runs from (36, 24) to (45, 24).
    if (name == "gearthing") {
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::FlatCap));
        for (int tooth = 0; tooth < 8; ++tooth) {
            const double a = tooth * M_PI / 4;
            p.drawLine(QPointF(24 + 12 * std::cos(a), 24 + 12 * std::sin(a)),
                       QPointF(24 + 21 * std::cos(a), 24 + 21 * std::sin(a)));
        }
        // A pen 6 wide on radius 11 covers 8 to 14, so the ring overlaps the teeth's inner ends at
        // 12 and leaves no gap.
        p.setPen(QPen(Qt::white, 6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(24, 24), 11, 11);
        return true;
    }
    // False tells the caller that nothing was drawn for this name.
    if (name != "check" && name != "uncheck") return false;
    p.setPen(QPen(Qt::white, 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 4, 40, 40), 6, 6);
    if (name == "check") {
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(12, 25), QPointF(21, 34), QPointF(37, 13)}));
    }
    return true;
}

// ---- The camera strip ----

void HVPlayerLayer::tileClicked(const HVVideoInputRef& input) {
    // Comes before the checks, so a click on a tile without a picture still counts as a press.
    pressBegins();
    // An input that has no frame can't be switched by a click.
    if (!mController || !input || !input->newFrame()) return;
    if (mController->checkSceneLockedWithWarning()) return;
    if (HVVideoInputController* inputs = inputController()) inputs->toggleInputForClick(input);
    mController->setupCameraMenu();
}

void HVPlayerLayer::runCamOptionsButton() {
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    HVVideoInputController* inputs = inputController();
    if (!mCamOptionsMenu) {
        mCamOptionsMenu = new QMenu(this);
        mCamOptionsMenu->setObjectName("camOptionsMenu");
    }
    // Filled anew at every opening, so the enabled and checked states match the inputs and
    // settings of that moment.
    mCamOptionsMenu->clear();
    QAction* swap = mCamOptionsMenu->addAction("Swap Cameras");
    // Without an input controller this entry and the next are shown disabled.
    swap->setEnabled(inputs && inputs->moreThanOneInputSelected());
    connect(swap, &QAction::triggered, this, [this] { camOptionsSwapPicked(); });
    QAction* all = mCamOptionsMenu->addAction("Select All Cameras");
    all->setEnabled(inputs && inputs->multipleInputsAvailable());
    connect(all, &QAction::triggered, this, [this] { camOptionsSelectAllPicked(); });
    QAction* crop = mCamOptionsMenu->addAction("Crop Split Screen");
    crop->setCheckable(true);
    crop->setChecked(mController->pipSettings() && mController->pipSettings()->cropSplitScreen());
    connect(crop, &QAction::triggered, this, [this] { cropSplitScreenPicked(); });
    updateInputControls();
    const QRectF at = widgetRect(stageFrame("camOptionsButton"));
    // popup() returns at once, so the picks arrive later through the connected handlers. The menu
    // opens 10 to the left of the button's bottom left corner and 25 below it.
    mCamOptionsMenu->popup(mapToGlobal(at.bottomLeft().toPoint() + QPoint(-10, 25)));
}

void HVPlayerLayer::cropSplitScreenPicked() {
    // The lock is asked again, as the scene may have been locked while the menu was open.
    if (!mController || mController->checkSceneLockedWithWarning()) return;
    const auto pip = mController->pipSettings();
    // The setting itself is turned over, not the entry's check mark. Missing settings count as
    // off, so the pick then asks for on.
    cropSplitScreen(!(pip && pip->cropSplitScreen()));
    updateInputControls();
}

}  // namespace hv
