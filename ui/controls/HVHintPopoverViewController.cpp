/*
 * Shows one hint at a time in a small rounded window next to a rectangle of the main view, and
 * takes it away again. The controller creates the view, sizes it around its label and places it;
 * the view reports presses and window moves back through its controller pointer. closeIt clears
 * that pointer before it closes the view, because the view is deleted later and may still get
 * events until then. The controller's destructor closes too, since the view belongs to the main
 * view and could outlive it.
 */
#include "ui/controls/HVHintPopoverViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/controls/ControlsServices.h"

namespace hv {

// A window of its own that neither grabs the pointer and keys nor takes the
// focus: the click that closes it from elsewhere still reaches its target.
HVHintView::HVHintView(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // An application-wide filter also sees presses on other widgets, which this view's own
    // handlers would not get.
    qApp->installEventFilter(this);
}

bool HVHintView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && controller) {
        auto* target = static_cast<QWidget*>(watched);
        // A press on the tip or its label is left to mousePressEvent. After closeIt the view still
        // exists, as WA_DeleteOnClose defers the deletion, so the lines below can run.
        if (target != this && !isAncestorOf(target)) controller->closeIt();
    }
    // It stays at its place in the window it points into, as that window
    // moves or resizes (the window manager may also place it after the tip shows).
    const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (moved && controller && parentWidget() && watched == parentWidget()->window()) controller->placeIt();
    return QWidget::eventFilter(watched, event);
}

void HVHintView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // Half a pixel inwards puts the one-pixel outline on pixel centres.
    body.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(body, QColor(246, 246, 246, 245));
    painter.setPen(QColor(0, 0, 0, 40));
    painter.drawPath(body);
}

void HVHintView::mousePressEvent(QMouseEvent*) {
    if (controller) controller->closeIt();
}

HVHintPopoverViewController::HVHintPopoverViewController() { viewDidLoad(); }

HVHintPopoverViewController::~HVHintPopoverViewController() { closeIt(); }

void HVHintPopoverViewController::viewDidLoad() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    mCloseObservation = NotificationObservation(
        center, center.addObserver(kCloseHintPopover, nullptr, [this](const Notification&) { closeIt(); }));
}

bool HVHintPopoverViewController::showHint(const std::string& text, const QRect& location, bool once, bool top) {
    ControlsServices& services = controlsServices();
    if (services.mainWindowHasSheet && services.mainWindowHasSheet()) return false;
    UserDefaults& defaults = services.userDefaults();
    if (once) {
        // A stored value of whatever kind counts as shown. Returning here leaves a hint that is
        // already up in place.
        if (!defaults.objectForKey(text).is_null()) return false;
        defaults.setBool(text, true);
    }
    closeIt();
    QWidget* mainView = services.mainView ? services.mainView() : nullptr;
    auto* view = new HVHintView(mainView);
    view->controller = this;
    auto* label = new QLabel(QString::fromStdString(text), view);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(kWidth - 40);
    // The text is 220 wide with 20 on either side; the extra 72 leaves 36 above and below it.
    const int height = label->heightForWidth(kWidth - 40) + kExtraHeight;
    view->resize(kWidth, height);
    label->move(20, (height - label->heightForWidth(kWidth - 40)) / 2);
    label->resize(kWidth - 40, label->heightForWidth(kWidth - 40));
    mPopover = view;
    mText = label;
    mLocation = location;
    mTop = top;
    if (defaults.boolForKey(kSoundEffectsKey) && services.playSound) services.playSound(kPopSound);
    // Placing needs the view's height and the members set above; done before show, so the tip does
    // not appear elsewhere first.
    placeIt();
    view->show();
    return true;
}

// Works in global coordinates, as the tip is a window of its own. For a location of (150, 120,
// 100, 30) the centre is x 199, so the tip's left edge is at 69 in the main view; its top is at
// 149, or at 120 minus its height with mTop.
void HVHintPopoverViewController::placeIt() {
    if (!mPopover) return;
    const QPoint edge = mTop ? QPoint(mLocation.center().x(), mLocation.top())
                             : QPoint(mLocation.center().x(), mLocation.bottom());
    QWidget* mainView = mPopover->parentWidget();
    QPoint global = mainView ? mainView->mapToGlobal(edge) : edge;
    global.rx() -= kWidth / 2;
    if (mTop) global.ry() -= mPopover->height();
    if (mPopover->pos() != global) mPopover->move(global);
}

void HVHintPopoverViewController::closeIt() {
    if (mPopover) {
        mPopover->controller = nullptr;
        mPopover->close();
    }
    mPopover = nullptr;
    mText = nullptr;
}

bool HVHintPopoverViewController::showing() const { return mPopover && mPopover->isVisible(); }

}  // namespace hv
