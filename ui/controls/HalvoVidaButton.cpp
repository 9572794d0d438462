#include "ui/controls/HalvoVidaButton.h"

#include <cmath>

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include "ui/controls/ControlsImaging.h"

namespace hv {

namespace {

QColor withAlpha(QColor color, bool shown) {
    color.setAlphaF(shown ? 1.0f : 0.0f);
    return color;
}

}  // namespace

HalvoVidaButtonColors halvoVidaButtonColors(const HalvoVidaButtonPalette& palette, int state, bool enabled,
                                            bool showTitle) {
    HalvoVidaButtonColors colors;
    if (state == 1) {
        colors.stroke = palette.borderHighlightColor;
        colors.fill = palette.backgroundHighlightColor;
        colors.title = palette.titleHighlightColor;
        colors.tint = palette.titleHighlightColor;
    } else {
        colors.stroke = palette.borderNormalColor;
        colors.fill = palette.backgroundNormalColor;
        colors.title = enabled ? palette.titleNormalColor : palette.titleHighlightColor;
        colors.tint = palette.imageNormalColor;
    }
    colors.title = withAlpha(colors.title, showTitle);
    colors.tint = withAlpha(colors.tint, showTitle);
    return colors;
}

std::optional<QRectF> halvoVidaButtonImageRect(const HalvoVidaButtonLayoutInput& in) {
    if (!in.image || in.imagePosition == HVImagePosition::NoImage) return std::nullopt;
    const double H = in.bounds.height();
    const double iw = in.image->width(), ih = in.image->height();
    const double tw = in.title.width();
    const double R = tw + 59;  // the reference width: the title's width cancels out of the image-left place
    double x = 0, y = 0;
    switch (in.imagePosition) {
    case HVImagePosition::ImageOnly:
    case HVImagePosition::ImageOverlaps:
        x = (R - iw) / 2;
        y = (H - ih) / 2;
        break;
    case HVImagePosition::ImageLeft:
        x = (R - tw) / 2 - iw / 2 - in.spacing / 2;
        y = (H - ih) / 2;
        break;
    case HVImagePosition::ImageRight:
        x = R - iw - in.spacing;
        y = (H - ih) / 2;
        break;
    case HVImagePosition::ImageBelow:
        x = (R - iw) / 2;
        y = H - ih - in.spacing;
        break;
    case HVImagePosition::ImageAbove:
        x = (R - iw) / 2;
        y = in.spacing;
        break;
    default:
        break;
    }
    return QRectF(x, y, iw, ih);
}

std::optional<QRectF> halvoVidaButtonTitleRect(const HalvoVidaButtonLayoutInput& in) {
    const double W = in.bounds.width(), H = in.bounds.height();
    const double tw = in.title.width(), th = in.title.height();
    const double centredX = (W - tw) / 2, centredY = (H - th) / 2;
    if (!in.image) return QRectF(in.leftAligned ? in.spacing : centredX, centredY, tw, th);
    const double iw = in.image->width();
    double x = 0, y = 0;
    switch (in.imagePosition) {
    case HVImagePosition::ImageOnly:
        return std::nullopt;
    case HVImagePosition::NoImage:
    case HVImagePosition::ImageOverlaps:
        x = centredX;
        y = centredY;
        break;
    case HVImagePosition::ImageLeft:
        x = centredX + iw / 2 + in.spacing / 2;
        y = centredY;
        break;
    case HVImagePosition::ImageRight:
        x = in.spacing;
        y = centredY;
        break;
    case HVImagePosition::ImageBelow:
        x = centredX;
        y = in.spacing;
        break;
    case HVImagePosition::ImageAbove:
        x = centredX;
        y = H - th - in.spacing;
        break;
    default:
        break;
    }
    return QRectF(x, y, tw, th);
}

QRect halvoVidaButtonFrame(const QRect& frame, float edgeMargin) {
    return QRect(frame.x(), frame.y(), static_cast<int>(std::lround(frame.width() + edgeMargin)), frame.height());
}

void HalvoVidaButtonPresses::pressed(bool enabled) {
    if (!enabled) return;
    mouseDown = true;
    state = flipped(state);
}

void HalvoVidaButtonPresses::exited() {
    if (!mouseDown) return;
    mouseDown = false;
    state = flipped(state);
}

void HalvoVidaButtonPresses::entered() {
    if (mouseDown) state = flipped(state);
}

bool HalvoVidaButtonPresses::released() {
    if (!mouseDown) return false;
    mouseDown = false;
    if (momentary) state = flipped(state);
    return true;
}

HalvoVidaButton::HalvoVidaButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    mAlpha = isEnabled() ? 1.0 : 0.5;  // set once, here
    QFont font = QApplication::font();
    font.setPointSizeF(15);
    QWidget::setFont(font);
    animateColorWithState(state());
    setupImageLayer();
}

HalvoVidaButton::~HalvoVidaButton() = default;

void HalvoVidaButton::awakeFromNib() {
    setupTitleLayer();
    if (mCloudy) {
        setCornerRadius(2);
        return;
    }
    animateColorWithState(state());
}

void HalvoVidaButton::setState(int state) {
    mPresses.state = state;
    animateColorWithState(state);
}

void HalvoVidaButton::setMomentary(bool momentary) {
    mPresses.momentary = momentary;
    animateColorWithState(state());
}

void HalvoVidaButton::setShowTitle(bool show) {
    mShowTitle = show;
    animateColorWithState(state());
}

void HalvoVidaButton::setCornerRadius(double radius) {
    mCornerRadius = radius;
    update();
}

void HalvoVidaButton::setBorderWidth(double width) {
    mBorderWidth = width;
    update();
}

void HalvoVidaButton::setSpacing(double spacing) {
    mSpacing = spacing;
    setupTitleLayer();
}

void HalvoVidaButton::setColour(QColor& field, const QColor& color) {
    field = color;
    animateColorWithState(state());
}

void HalvoVidaButton::setTitleHighlightColor(const QColor& color, bool calibrated) {
    if (calibrated && color.redF() == 0.0f) return;
    setColour(mPalette.titleHighlightColor, color);
}

void HalvoVidaButton::setTitle(const QString& title) {
    QAbstractButton::setText(title);
    mOurTitle = title;
    setupTitleLayer();
}

void HalvoVidaButton::setImage(const QImage& image, const QString& name) {
    mImage = image;
    mImageName = image.isNull() ? QString() : name;
    setupTitleLayer();
    setupImageLayer();
    animateColorWithState(state());
}

void HalvoVidaButton::setImagePosition(HVImagePosition position) {
    mImagePosition = position;
    setupImageLayer();
    setupTitleLayer();
}

void HalvoVidaButton::setAlignment(Qt::Alignment alignment) {
    mAlignment = alignment;
    setupTitleLayer();
}

void HalvoVidaButton::setFrame(const QRect& frame) {
    setGeometry(halvoVidaButtonFrame(frame, mEdgeMargin));
    setupTitleLayer();
}

void HalvoVidaButton::animateColorWithState(int state) {
    mColors = halvoVidaButtonColors(mPalette, state, isEnabled(), mShowTitle);
    update();
}

HalvoVidaButtonLayoutInput HalvoVidaButton::layoutInput() const {
    HalvoVidaButtonLayoutInput in;
    in.bounds = QSizeF(size());
    if (!mImage.isNull()) {
        // A picture taller than the button's inner height (a destination's
        // 64-point icon) is drawn smaller, in its own shape, so the title keeps its room.
        QSizeF image = QSizeF(mImage.size()) / mImage.devicePixelRatio();
        const double room = in.bounds.height() - 2 * mSpacing;
        if (room > 0 && image.height() > room) image = image * (room / image.height());
        in.image = image;
    }
    in.title = titleSize();
    in.imagePosition = mImagePosition;
    in.leftAligned = (mAlignment & Qt::AlignHorizontal_Mask) == Qt::AlignLeft;
    in.spacing = mSpacing;
    return in;
}

QSizeF HalvoVidaButton::titleSize() const {
    if (mOurTitle.isEmpty()) return {};
    QFontMetricsF metrics(font());
    return QSizeF(metrics.horizontalAdvance(mOurTitle), metrics.height());
}

void HalvoVidaButton::setupTitleLayer() {
    if (auto rect = halvoVidaButtonTitleRect(layoutInput())) mTitleRect = rect;
    update();
}

void HalvoVidaButton::setupImageLayer() {
    mImageRect = halvoVidaButtonImageRect(layoutInput());
    update();
}

QSize HalvoVidaButton::sizeHint() const { return QSize(static_cast<int>(std::ceil(titleSize().width() + 59)), 40); }

void HalvoVidaButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button lets clicks through to whatever lies behind it.
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
        if (!isEnabled() && mPresses.mouseDown) mPresses.mouseDown = false;
        animateColorWithState(state());
    } else if (event->type() == QEvent::FontChange) {
        setupTitleLayer();
    }
}

void HalvoVidaButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    setupImageLayer();
    setupTitleLayer();
    if (mCloudy) QTimer::singleShot(0, this, [this] { grabBackdrop(); });
}

void HalvoVidaButton::moveEvent(QMoveEvent* event) {
    QAbstractButton::moveEvent(event);
    if (mCloudy) QTimer::singleShot(0, this, [this] { grabBackdrop(); });
}

void HalvoVidaButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    if (mCloudy) QTimer::singleShot(0, this, [this] { grabBackdrop(); });
}

// ---- press tracking -------------------------------------------------------

void HalvoVidaButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    mInside = true;
    mPresses.pressed(isEnabled());
    animateColorWithState(state());
}

void HalvoVidaButton::pointerInside(bool inside) {
    if (inside == mInside) return;
    mInside = inside;
    if (inside)
        mPresses.entered();
    else
        mPresses.exited();
    animateColorWithState(state());
}

void HalvoVidaButton::mouseMoveEvent(QMouseEvent* event) {
    pointerInside(rect().contains(event->position().toPoint()));
}

void HalvoVidaButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    pointerInside(true);
}

void HalvoVidaButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    pointerInside(false);
}

void HalvoVidaButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const bool send = mPresses.released();
    animateColorWithState(state());
    if (send) emit clicked(state() == 1);
}

// ---- cloudy variant -------------------------------------------------------

void HalvoVidaButton::setFilters(double radius, double exposure) {
    mFiltersMade = true;
    mBlurRadius = radius;
    mExposure = exposure;
    update();
}

bool HalvoVidaButton::filtersAnimating() const {
    return mFilterAnimation && mFilterAnimation->state() == QAbstractAnimation::Running;
}

void HalvoVidaButton::setVisible(bool visible) {
    if (mCloudy) {
        if (visible)
            setFilters(kCloudyBlurRadius, kCloudyExposure);
        else
            setFilters(0, 0);
    }
    QAbstractButton::setVisible(visible);
}

void HalvoVidaButton::animateFilters(bool in) {
    if (!mFilterAnimation) {
        mFilterAnimation = new QVariantAnimation(this);
        mFilterAnimation->setDuration(kCloudyAnimationMs);
        connect(mFilterAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double t = value.toDouble();  // 0: no filter, 1: full filter
            mBlurRadius = kCloudyBlurRadius * t;
            mExposure = kCloudyExposure * t;
            update();
        });
    }
    mFilterAnimation->stop();
    mFilterAnimation->setStartValue(in ? 0.0 : 1.0);
    mFilterAnimation->setEndValue(in ? 1.0 : 0.0);
    mFilterAnimation->start();
}

void HalvoVidaButton::setAlphaValue(double alpha) {
    if (alpha == mAlpha) return;
    if ((isHidden() && alpha != 0) || !mCloudy) {
        mAlpha = alpha;
        update();
        return;
    }
    const bool in = alpha > 0;
    setFilters(in ? kCloudyBlurRadius : 0, in ? kCloudyExposure : 0);
    animateFilters(in);
    mAlpha = alpha;
    update();
}

void HalvoVidaButton::grabBackdrop() {
    QWidget* behind = parentWidget();
    if (!mCloudy || !behind || !isVisible()) return;
    mGrabbing = true;  // the button itself is left out of the picture of what lies behind it
    mBackdrop = behind->grab(geometry()).toImage();
    mGrabbing = false;
    update();
}

// ---- painting -------------------------------------------------------------

void HalvoVidaButton::paintBackdrop(QPainter& painter) {
    if (mCloudy) {
        if (!mBackdrop.isNull())
            painter.drawImage(rect(), controls::blurredAndExposed(mBackdrop, mBlurRadius, mExposure));
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 2, 2);
    painter.fillPath(shape, mColors.fill);
    if (mColors.stroke.alpha() > 0) {
        painter.setPen(QPen(mColors.stroke, 1));
        painter.drawPath(shape);
    }
}

void HalvoVidaButton::paintImage(QPainter& painter) {
    if (!mImageRect || mImage.isNull()) return;
    if (mImageName == kOwnColoursImage) {
        // Its own colours, shown only with the title.
        if (mShowTitle) painter.drawImage(*mImageRect, mImage);
        return;
    }
    painter.drawImage(mImageRect->topLeft(),
                      controls::tintedMask(mImage, mImageRect->size().toSize(), mColors.tint, devicePixelRatioF()));
}

void HalvoVidaButton::paintEvent(QPaintEvent*) {
    if (mGrabbing) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(mAlpha);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), mCornerRadius, mCornerRadius);
    painter.setClipPath(clip);
    paintBackdrop(painter);
    paintImage(painter);
    if (mTitleRect && !mOurTitle.isEmpty() && mColors.title.alpha() > 0) {
        painter.setFont(font());
        painter.setPen(mColors.title);
        painter.drawText(*mTitleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, mOurTitle);
    }
    if (mBorderWidth > 0) {
        painter.setPen(QPen(Qt::black, mBorderWidth * 2));  // half of it falls outside the bounds
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(clip);
    }
}

}  // namespace hv
