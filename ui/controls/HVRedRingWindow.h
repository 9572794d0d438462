#pragma once
// HVRedRingWindow: a click-through window over a whole screen that draws a
// 2-point red frame along its edges, marking the screen being captured. The
// pointer never meets it (its input region is empty); without a compositing
// manager, where a transparent window would hide what lies below, it is shaped
// to the frame itself. Main thread only.
#include <QWidget>

class QScreen;

namespace hv {

class HVRedRingView : public QWidget {
public:
    explicit HVRedRingView(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class HVRedRingWindow : public QWidget {
public:
    static constexpr int kFrameWidth = 2;

    // Covers the screen and comes to the front at once.
    explicit HVRedRingWindow(QScreen* screen);
    HVRedRingView* contentView() const { return mView; }
    // True when a compositing manager runs on the display.
    static bool compositing();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HVRedRingView* mView = nullptr;
};

}  // namespace hv
