#pragma once
// GrayThingView: the translucent grey bubble (generic grey 0.46875 at alpha
// 0.7 unless given a colour) with rounded corners and a text field. A bubble
// with a pointer leaves a 20-point strip free along its top for it. The main
// window's comment box shows the comments window when clicked; the comments
// window's note scrolls the comments to their end. HVTrackingGrayThing is the
// latest-comment bubble: 30 s after the pointer leaves it, it asks to hide the
// comment unless the pointer is back over it. Main thread only.
#include <functional>

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

namespace hv {

class GrayThingView : public QWidget {
public:
    static constexpr double kPointerStrip = 20;
    static constexpr double kDefaultCornerRadius = 2;
    static QColor thatGray() { return QColor::fromRgbF(0.46875f, 0.46875f, 0.46875f, 0.7f); }

    explicit GrayThingView(QWidget* parent = nullptr);
    ~GrayThingView() override;

    // The interface file's set-up: the body, and re-laying out after every window resize.
    void awakeFromNib();

    QLabel* textField() const { return mTextField; }
    void setText(const QString& text);
    void setColor(const QColor& color);
    QColor color() const { return mColor; }
    float cornerRad() const { return mCornerRad; }
    void setCornerRad(float radius) { mCornerRad = radius; }
    bool arrowThingy() const { return mArrowThingy; }
    void setArrowThingy(bool flag) { mArrowThingy = flag; }
    bool theCommentBoxThing() const { return mCommentBox; }
    void setTheCommentBoxThing(bool flag) { mCommentBox = flag; }
    bool theOtherCommentNote() const { return mOtherCommentNote; }
    void setTheOtherCommentNote(bool flag) { mOtherCommentNote = flag; }

    void setVisible(bool visible) override;
    double alphaValue() const { return mAlpha; }
    void setAlphaValue(double alpha);
    // Lays the bubble out again: its body covers the full bounds.
    void updateFrame();
    // Where the body is drawn.
    QRectF bodyRect() const { return mBody; }
    QSize oldBounds() const { return mOldBounds; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pathBody(bool withStrip);

    QLabel* mTextField = nullptr;
    QColor mColor = thatGray();
    float mCornerRad = 0;
    bool mArrowThingy = false;
    bool mCommentBox = false;
    bool mOtherCommentNote = false;
    bool mAwake = false;
    double mAlpha = 1.0;
    QRectF mBody;
    QSize mOldBounds;
};

class HVTrackingGrayThing : public GrayThingView {
public:
    static constexpr int kHideAfterMs = 30000;
    using Pointer = std::function<QPoint()>;  // the pointer's global position

    explicit HVTrackingGrayThing(QWidget* parent = nullptr, Pointer pointer = {});

    // Re-arms the one-shot hiding timer.
    void setTimer();
    // Hides the comment unless the pointer is over the bubble.
    void maybeHideNotification();
    QTimer* notificationHidingTimer() const { return mTimer; }

protected:
    void leaveEvent(QEvent* event) override;

private:
    Pointer mPointer;
    QPointer<QTimer> mTimer;
};

}  // namespace hv
