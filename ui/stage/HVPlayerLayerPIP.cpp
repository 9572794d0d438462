// The picture-in-picture outline's face and its buttons: the close X, the
// microphone and swap badges and the "MIC MUTED" caption are drawn on the
// rectangles where a press acts; the grips of the outlines; the close button
// for every source; the microphone mute with its note; the inset's right-click
// menu.

#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "scenes/model/HVOverlay.h"
#include "ui/stage/HVPlayerLayer.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace {

// The inset's shapes, by the tag the controller takes for each.
struct PIPShapeItem {
    int tag;
    const char* title;
};
constexpr PIPShapeItem kPIPShapeItems[] = {{1, "16:9"}, {2, "4:3"}, {3, "Square"}, {4, "Tall"}, {5, "Circle"}};

QPen gripPen(double width) { return QPen(QColor(255, 255, 255, 77), width, Qt::SolidLine, Qt::FlatCap); }

}  // namespace

// ---- Drawing ----

void HVPlayerLayer::paintOutlineGrips(QPainter& p, const std::string& name, const QRectF& r) {
    const bool overlayOutline = name == "overlayOutlineLayer";
    const std::shared_ptr<HVOverlay> overlay = overlayOutline ? mActionOverlay : nullptr;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // The corner grip: three diagonal strokes at the bottom right, over the
    // resize zone (a ticker has none: it keeps its size).
    if (!overlay || !overlay->isTicker()) {
        p.setPen(gripPen(1));
        for (int n : {5, 10, 15})
            p.drawLine(QPointF(r.right() - 3.5, r.bottom() - (n + 1)), QPointF(r.right() - (n + 1), r.bottom() - 3.5));
    }
    // The side grip of a text that wraps: three short bars at the middle of the
    // right edge, where a drag changes its width.
    if (overlay && overlay->isText() && !overlay->isCountdown() && !overlay->isTicker()) {
        const int length = std::min(int(r.height() - 40), 30);
        if (length >= 10) {
            // An outline reaching past the stage's right side has its grip at the side.
            double right = r.width();
            if (r.left() + r.width() > width() + 2) right = width() - r.left() + 2;
            const int half = length / 2;
            const int middle = int(r.height() / 2);
            p.setPen(gripPen(2));
            for (int n : {3, 6, 9}) {
                const double x = r.left() + std::trunc(right - (n + 1));
                p.drawLine(QPointF(x, r.top() + middle - half), QPointF(x, r.top() + middle + half));
            }
        }
    }
    p.restore();
}

void HVPlayerLayer::paintPIPBadges(QPainter& p, const QRectF& outline) {
    if (!mController) return;
    const int source = mController->currentSource();
    const bool muted = mController->muteMic();
    const stage::PIPRects rects = stage::pipRects(pipRect(), source);
    p.save();
    // The close X in the top-left corner.
    const QRectF close = widgetRect(rects.close).adjusted(2, 2, -2, -2);
    p.setPen(QPen(QColor(255, 255, 255, 204), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(close.topLeft(), close.bottomRight());
    p.drawLine(close.bottomLeft(), close.topRight());
    const QImage mic = imageNamed(muted ? "mute" : "notmuted");
    p.setOpacity(0.8);
    if (source != stage::kCamera) p.drawImage(widgetRect(rects.mute), mic);
    if (muted && outline.height() >= 80) {
        p.setOpacity(0.6);
        const QPointF middle = outline.center();
        p.drawImage(QRectF(middle.x() - 20, middle.y() - 25, 40, 40), mic);
        QFont font("DejaVu Sans");
        font.setBold(true);
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(QColor(255, 255, 255, 204));
        p.drawText(QPointF(middle.x() - 35, middle.y() + 30), "MIC MUTED");
    }
    if (source == stage::kCamera || source == stage::kScreen || source == stage::kMovie)
        p.drawImage(widgetRect(rects.swap), imageNamed("swap"));
    p.restore();
}

// ---- The buttons ----

void HVPlayerLayer::hidePIP() {
    if (!mController) return;
    if (mController->currentSource() != stage::kCamera) {
        pip();
    } else if (HVVideoInputController* inputs = inputController()) {
        // The inset of the camera source shows the other cameras of the picture: they leave it.
        for (const HVVideoInputRef& other : inputs->otherCurrentInputs()) selectPreviewWithInput(other, true);
        inputs->deselectOtherCurrentInputs();
        updateInputControls();
        mController->setupCameraMenu();
    }
    hidePIPOutline();
}

void HVPlayerLayer::toggleMicMute() {
    if (!mController) return;
    mController->setMuteMic(!mController->muteMic());
    if (mController->muteMic())
        mController->showMuteWarning();
    else
        mController->showUnmuteWarning();
    updateSettingsButtons();
}

// ---- The right-click menu ----

bool HVPlayerLayer::handlePIPRightMouse(image::Point p, QPoint global) {
    if (!pipShowing() || !pipRect().contains(p)) return false;
    const auto settings = mController->pipSettings();
    if (!settings || settings->automaticSizing() || mController->sceneLocked()) return false;
    if (!mPIPMenu) {
        mPIPMenu = new QMenu("Picture In Picture", this);
        mPIPMenu->setObjectName("pipMenu");
    }
    mPIPMenu->clear();
    const std::vector<int> ticked = mController->stagePIPShapeTicks();
    for (const PIPShapeItem& item : kPIPShapeItems) {
        QAction* action = mPIPMenu->addAction(item.title);
        action->setCheckable(true);
        action->setChecked(std::find(ticked.begin(), ticked.end(), item.tag) != ticked.end());
        const int tag = item.tag;
        connect(action, &QAction::triggered, this, [this, tag] {
            if (mController) mController->pipAspectPicked(tag);
        });
    }
    mPIPMenu->addSeparator();
    connect(mPIPMenu->addAction("Hide Picture In Picture"), &QAction::triggered, this, [this] { hidePIP(); });
    mPIPMenu->popup(global);
    return true;
}

}  // namespace hv
