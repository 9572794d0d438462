/*
 * Builds one small tile from two stacked child widgets: the live GL picture below, and a
 * transparent sheet above it that carries the border, name, icon and button. State changes set
 * members and ask the sheet to repaint; the event filter catches that paint and draws from the
 * current members. Presses pass through the sheet to the tile, which turns them into onPlus or
 * onClick.
 */
#include "ui/stage/HVPreviewLayer.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/stage/HVPlayerLayer.h"

namespace hv {

namespace {

// What the tile's live picture reads of the input.
class InputPreview : public PreviewInput {
public:
    explicit InputPreview(HVVideoInputRef input) : mInput(std::move(input)) {}
    std::recursive_mutex& imageLock() override { return mInput->imageLock(); }
    media::PixelBufferRef imageBuffer() override { return mInput->imageBuffer(); }
    bool newFrame() override { return mInput->newFrame(); }

private:
    HVVideoInputRef mInput;
};

constexpr int kTileHeight = 58;

// A frame given y-up inside the tile, in the widget's y-down points.
QRect tileRect(int x, int y, int w, int h) { return QRect(x, std::max(0, kTileHeight - y - h), w, h); }

}  // namespace

HVPreviewLayer::HVPreviewLayer(QWidget* parent, HVVideoInputRef input, const std::string& label, bool withPlusButton)
    : QWidget(parent),
      mInput(std::move(input)),
      mLabel(label),
      mHasPlusButton(withPlusButton),
      mIconShown(!withPlusButton) {
    setObjectName("previewTile");
    resize(80, kTileHeight);
    setAttribute(Qt::WA_NoSystemBackground);
    mGL = new HVPreviewCAOpenGLLayer(this);
    // Less one row, the picture fills rows 0 to 43 and stays clear of the name, which starts at
    // row 45.
    mGL->setGeometry(tileRect(0, 14, 80, 45).adjusted(0, 0, 0, -1));
    mGL->lower();
    if (mInput) {
        mPreviewInput = std::make_shared<InputPreview>(mInput);
        mGL->setInput(mPreviewInput);
    }
    mDecorations = new QWidget(this);
    mDecorations->setGeometry(rect());
    mDecorations->setAttribute(Qt::WA_TransparentForMouseEvents);
    mDecorations->setAttribute(Qt::WA_NoSystemBackground);
    mDecorations->installEventFilter(this);
    mDecorations->raise();
    if (mIconShown) {
        // Autoreversing: 1 → 0.4 over the first second of each loop, back over the next.
        mPulse.setStartValue(1.0);
        mPulse.setKeyValueAt(0.5, 0.4);
        mPulse.setEndValue(1.0);
        mPulse.setDuration(2000);
        mPulse.setLoopCount(-1);
        connect(&mPulse, &QVariantAnimation::valueChanged, this, [this] { mDecorations->update(); });
        mPulse.start();
    }
}

HVPreviewLayer::~HVPreviewLayer() {
    mPulse.stop();
    if (mGL) {
        // The QWidget base deletes the GL child after this class's own members are gone, so the
        // child has to stop and let go of its input here.
        mGL->stopUpdating();
        mGL->setInput(nullptr);
    }
}

void HVPreviewLayer::setSelected(bool selected) {
    mSelected = selected;
    mDecorations->update();
}

void HVPreviewLayer::setPlusButton(bool hidden, const std::string& image) {
    mPlusHidden = hidden;
    mPlusImage = image;
    mDecorations->update();
}

void HVPreviewLayer::hideIcon() {
    // A repeated call changes nothing. mHasPlusButton keeps its constructor value, so a tile made
    // with the icon still has no plus button afterwards.
    if (!mIconShown) return;
    mIconShown = false;
    mPulse.stop();
    mDecorations->update();
}

QRect HVPreviewLayer::plusRect() const { return tileRect(68, 47, 12, 12); }

bool HVPreviewLayer::eventFilter(QObject* watched, QEvent* event) {
    // A widget can be painted only during its own paint event, so the drawing happens inside the
    // filter. Returning true keeps the sheet's own handler from running after it.
    if (watched == mDecorations && event->type() == QEvent::Paint) {
        paintDecorations();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void HVPreviewLayer::paintDecorations() {
    QPainter p(mDecorations);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect picture = mGL->geometry();
    if (mSelected) {
        // Border width 1.5 in grey 0.9333 round the picture.
        p.setPen(QPen(QColor::fromRgbF(0.93333f, 0.93333f, 0.93333f), 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen width, so the whole stroke falls inside the picture's edge.
        p.drawRect(QRectF(picture).adjusted(0.75, 0.75, -0.75, -0.75));
    }
    QFont font("Helvetica");
    font.setPixelSize(9);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRect label = tileRect(0, 0, 80, 13);
    p.drawText(label, Qt::AlignCenter,
               p.fontMetrics().elidedText(QString::fromStdString(mLabel), Qt::ElideMiddle, label.width()));
    if (mIconShown) {
        p.setOpacity(mPulse.currentValue().isValid() ? mPulse.currentValue().toDouble() : 1.0);
        p.drawImage(tileRect(31, 31, 19, 9), HVPlayerLayer::imageNamed("cam"));
        p.setOpacity(1);
    }
    if (mHasPlusButton && !mPlusHidden) p.drawImage(plusRect(), HVPlayerLayer::imageNamed(mPlusImage));
}

void HVPreviewLayer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A hidden plus button takes no press: the same spot then counts as a click on the tile.
    if (mHasPlusButton && !mPlusHidden && plusRect().contains(event->position().toPoint())) {
        if (onPlus) onPlus();
        return;
    }
    if (onClick) onClick();
}

}  // namespace hv
