#include "ui/windows/CommentsFadingView.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace hv {

namespace {
constexpr double kClear = 10;  // points left clear at a faded top
constexpr double kFade = 30;   // points from the edge to where the rows show fully
}  // namespace

CommentsFadingView::CommentsFadingView(QWidget* list) : QObject(list), mList(list) {
    if (mList) mList->installEventFilter(this);
}

QLinearGradient CommentsFadingView::gradient(double height, bool bottom) {
    const double h = std::max(std::floor(height), kFade);
    QLinearGradient mask(0, 0, 0, h);
    if (bottom) {
        mask.setColorAt(0, Qt::black);
        mask.setColorAt((h - kFade) / h, Qt::black);
        mask.setColorAt(1, Qt::transparent);
    } else {
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(kClear / h, Qt::transparent);
        mask.setColorAt(kFade / h, Qt::black);
        mask.setColorAt(1, Qt::black);
    }
    return mask;
}

void CommentsFadingView::toggleFade(bool on) {
    if (on == mOn) return;
    mOn = on;
    setupGradient();
}

void CommentsFadingView::fadeBottom(bool bottom) {
    if (bottom == mBottom) return;
    mBottom = bottom;
    setupGradient();
}

void CommentsFadingView::setupGradient() {
    if (!mList) return;
    // One effect for the list's life, turned on and off: it may change while
    // the list shows or lays out its children, when deleting it is not safe.
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(mList->graphicsEffect());
    if (!effect && !mOn) return;
    if (!effect) {
        effect = new QGraphicsOpacityEffect(mList);
        effect->setOpacity(1);
        mList->setGraphicsEffect(effect);
    }
    if (mOn) effect->setOpacityMask(gradient(mList->height(), mBottom));
    effect->setEnabled(mOn);
}

bool CommentsFadingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mList && event->type() == QEvent::Resize && mOn) setupGradient();
    return QObject::eventFilter(watched, event);
}

}  // namespace hv
