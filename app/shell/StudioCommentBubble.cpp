/*
 * Draws the comment bubble in the top right corner of a preview widget and makes two buttons on a
 * separate bar. The wanted state, mShown, changes at once in showBubble and hideBubble, while the
 * widget itself stays visible until the fade-out has ended. New text, a new image, showing the
 * bubble and a moved or resized preview all lead to place, which works out the geometry afresh.
 * Clicks and the timeout change nothing here; they call whichever callbacks have been set.
 */
#include "app/shell/StudioCommentBubble.h"

#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace hv {
namespace {

constexpr int kWidth = 320;
constexpr int kMargin = 12;
constexpr int kAvatar = 36;
constexpr int kFadeMilliseconds = 250;

// The avatar at the bubble's size, cut to a circle or to a rectangle with curved corners.
QPixmap maskedAvatar(const QImage& image, bool round) {
    QPixmap masked(kAvatar, kAvatar);
    masked.fill(Qt::transparent);
    // A null image gives a fully transparent square, not a null pixmap.
    if (image.isNull()) return masked;
    QPainter painter(&masked);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    if (round)
        clip.addEllipse(QRectF(0, 0, kAvatar, kAvatar));
    else
        clip.addRoundedRect(QRectF(0, 0, kAvatar, kAvatar), 6, 6);
    painter.setClipPath(clip);
    painter.drawImage(QRect(0, 0, kAvatar, kAvatar),
                      image.scaled(kAvatar, kAvatar, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return masked;
}

}  // namespace

// The bubble is a sibling of the preview, so both geometries use the same parent's coordinates.
// The preview must not be null, as it is used at once.
StudioCommentBubble::StudioCommentBubble(QWidget* preview, QWidget* bar)
    : QWidget(preview->parentWidget()), mPreview(preview) {
    setObjectName("commentBox");
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(10);
    mImage = new QLabel(this);
    mImage->setObjectName("commentImage");
    mImage->setFixedSize(kAvatar, kAvatar);
    mImage->hide();
    row->addWidget(mImage, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    mLabel = new QLabel(this);
    mLabel->setObjectName("commentLabel");
    mText = new QLabel(this);
    mText->setObjectName("commentText");
    mText->setWordWrap(true);
    for (QLabel* label : {mLabel, mText}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(palette);
        // Clicks pass through the two text labels to the bubble, whose mouseReleaseEvent handles
        // them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A comment is plain text: one that looks like markup shows as it stands.
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label);
    }
    QFont bold = mLabel->font();
    bold.setBold(true);
    mLabel->setFont(bold);
    row->addLayout(column, 1);
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(0);
    setGraphicsEffect(opacity);
    mFade = new QPropertyAnimation(opacity, "opacity", this);
    mFade->setDuration(kFadeMilliseconds);
    // This signal also ends a fade-in, so mShown decides: only a finished fade-out takes the
    // widget off the screen.
    QObject::connect(mFade, &QPropertyAnimation::finished, this, [this] {
        if (!mShown) QWidget::hide();
    });
    // Without an explicit hide, Qt would show this child together with its parent.
    QWidget::hide();

    mHideTimer.setSingleShot(true);
    // With the pointer on the bubble this timeout passes unused. The timer is single-shot, so the
    // next one comes only after another showBubble.
    QObject::connect(&mHideTimer, &QTimer::timeout, this, [this] {
        if (!pointerOver() && timedOut) timedOut();
    });
    preview->installEventFilter(this);

    // Both buttons belong to the bar, not to the bubble, and start out hidden.
    mCommentButton = new QPushButton("Comments", bar);
    mCommentButton->setObjectName("commentButton");
    mCommentButton->setVisible(false);
    QObject::connect(mCommentButton, &QPushButton::clicked, this, [this] {
        if (commentClicked) commentClicked();
    });
    // The viewer count: white medium 16-point text on the application's grey.
    mViewsButton = new QPushButton(bar);
    mViewsButton->setObjectName("viewsButton");
    mViewsButton->setFlat(true);
    mViewsButton->setStyleSheet(
        "QPushButton { color: white; background: rgb(128, 128, 128); border-radius: 4px;"
        " padding: 2px 10px; }");
    QFont views = mViewsButton->font();
    views.setPointSizeF(16);
    views.setWeight(QFont::Medium);
    mViewsButton->setFont(views);
    mViewsButton->setVisible(false);
    QObject::connect(mViewsButton, &QPushButton::clicked, this, [this] {
        if (viewsClicked) viewsClicked();
    });
}

void StudioCommentBubble::setLabel(const std::string& label) { mLabel->setText(QString::fromStdString(label)); }

void StudioCommentBubble::setText(const std::string& text) {
    mText->setText(QString::fromStdString(text));
    place();
}

QString StudioCommentBubble::text() const { return mText->text(); }

void StudioCommentBubble::setImage(const QImage& image, bool round) {
    mImage->setPixmap(maskedAvatar(image, round));
    mImage->setVisible(!image.isNull());
    place();
}

void StudioCommentBubble::showBubble() {
    // Starting a running timer restarts it, so each new comment gets the full 30 * 1000 = 30000
    // ms.
    mHideTimer.start(kHideSeconds * 1000);
    mShown = true;
    place();
    QWidget::show();
    raise();
    fadeTo(1);
}

void StudioCommentBubble::hideBubble() {
    mHideTimer.stop();
    // Already hidden or fading out: leaving here keeps a running fade-out from starting over.
    if (!mShown) return;
    mShown = false;
    fadeTo(0);
}

// Starts from the current opacity, so a change of direction does not jump: hiding at 0.4 runs from
// 0.4 to 0, still over 250 ms. The cast relies on the effect the constructor installed.
void StudioCommentBubble::fadeTo(double opacity) {
    auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    mFade->stop();
    mFade->setStartValue(effect->opacity());
    mFade->setEndValue(opacity);
    mFade->start();
}

bool StudioCommentBubble::pointerOver() const { return isVisible() && rect().contains(mapFromGlobal(QCursor::pos())); }

void StudioCommentBubble::setViewsTitle(const std::string& title) {
    mViewsButton->setText(QString::fromStdString(title));
}

// In the preview's top right corner, as tall as its text needs.
void StudioCommentBubble::place() {
    if (!mPreview) return;
    // At most 320 and at least 160 wide: a 1000-pixel preview gives 320, a 250-pixel one 226, and
    // a 100-pixel one 160.
    const int width = std::min(kWidth, std::max(160, mPreview->width() - 2 * kMargin));
    // The floor is 36 + 2 * 12 = 60, room for the avatar and its margins. heightForWidth is not
    // positive when the layout has no width-dependent height, and then the size hint serves.
    const int height =
        std::max(kAvatar + 2 * kMargin, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    const QPoint corner = mPreview->geometry().topRight();
    setGeometry(corner.x() - width - kMargin, corner.y() + kMargin, width, height);
}

bool StudioCommentBubble::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mPreview && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) place();
    return QWidget::eventFilter(watched, event);
}

void StudioCommentBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bubble;
    // The half-pixel inset keeps the smoothed outline within the widget.
    bubble.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(bubble, QColor(50, 50, 50, 215));
}

void StudioCommentBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
}

}  // namespace hv
