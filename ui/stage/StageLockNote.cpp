/*
 * Paints a grey bubble holding a message and an unlock button, and takes it away by a single-shot
 * timer. showMessage() lays the note out, shows it and starts the timer; the timeout leads to
 * maybeHide(), which hides the note or, under the pointer, leaves it up with no timer running.
 * From then on leaveEvent() or an outside call to rearm() starts the wait that ends it.
 */
#include "ui/stage/StageLockNote.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

#include "foundation/HalvoLogger.h"

namespace hv {

namespace {

constexpr int kHeight = 28;
constexpr int kButtonWidth = 58;
constexpr int kTop = 12;

QFont noteFont() {
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    return font;
}

}  // namespace

StageLockNote::StageLockNote(QWidget* stage) : QWidget(stage), mUnlock(new QPushButton("Unlock", this)) {
    setObjectName("lockNote");
    setAttribute(Qt::WA_NoSystemBackground);
    mUnlock->setObjectName("unlockButton");
    mUnlock->setCursor(Qt::ArrowCursor);
    mUnlock->setFocusPolicy(Qt::NoFocus);
    mUnlock->setStyleSheet(
        "QPushButton { color: #202020; background: #f0f0f0; border: none; border-radius: 9px;"
        " font: bold 11px 'DejaVu Sans'; padding: 0 6px; }"
        "QPushButton:pressed { background: #b8b8b8; }");
    connect(mUnlock, &QPushButton::clicked, this, [this] {
        HalvoLog("lock note: unlock pressed");
        if (onUnlock) onUnlock();
    });
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, [this] { maybeHide(); });
    hide();
}

void StageLockNote::showMessage(const std::string& text) {
    mText = text;
    place();
    show();
    raise();
    update();
    mTimer.start(3000);
    HalvoLog("lock note: shown \"%s\"", text.c_str());
}

void StageLockNote::hideNote() {
    mTimer.stop();
    if (isHidden()) return;
    hide();
    HalvoLog("lock note: hidden");
}

void StageLockNote::rearm() {
    // A running timer is left alone, so crossing the note during the first wait doesn't lengthen
    // it.
    if (shown() && !mTimer.isActive()) mTimer.start(3500);
}

void StageLockNote::place() {
    QWidget* stage = parentWidget();
    const int textWidth = QFontMetrics(noteFont()).horizontalAdvance(QString::fromStdString(mText));
    // Margin, text, gap, button, margin: a text 100 px wide gives 12 + 100 + 10 + 58 + 6 = 186.
    // The button then starts at 186 - 58 - 6 = 122, which is 10 px after the text ends at 112.
    const int w = 12 + textWidth + 10 + kButtonWidth + 6;
    setGeometry(((stage ? stage->width() : w) - w) / 2, kTop, w, kHeight);
    mUnlock->setGeometry(w - kButtonWidth - 6, 5, kButtonWidth, kHeight - 10);
}

bool StageLockNote::pointerOver() const { return rect().contains(mapFromGlobal(QCursor::pos())); }

void StageLockNote::maybeHide() {
    mTimer.stop();
    if (pointerOver()) {
        HalvoLog("lock note: kept under the pointer");
        return;
    }
    hideNote();
}

void StageLockNote::leaveEvent(QEvent* event) {
    rearm();
    QWidget::leaveEvent(event);
}

void StageLockNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.46875f, 0.46875f, 0.46875f, 0.7f));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setFont(noteFont());
    p.setPen(QColor(255, 255, 255, 178));
    // The text box ends where the button begins, so the two can't overlap.
    p.drawText(QRect(12, 0, mUnlock->x() - 12, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(mText));
}

}  // namespace hv
