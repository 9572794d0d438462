#pragma once
// HVSlider and HVSliderCell: the volume slider. Its track carries a level meter
// of 43 segments per channel (one or two channels) with a held peak; its round
// knob shows the value as a number while pressed or hovered; instead of the
// meter it can show "MUTED" (disabled) or, on a microphone slider without
// microphone access, "MIC ACCESS DENIED". HVLevelIndicator is a plain level
// indicator by which the window can be dragged. Main thread only.
#include <cstdint>
#include <functional>

#include <QColor>
#include <QSlider>
#include <QString>

namespace hv {

// Lit segments for a level in rounded decibels: (dB x 50 + 3000) / 66, truncated
// toward zero (0 dB gives 45, -60 dB gives 0); drawing clamps to 43.
int hvMeterSegments(int dB);
// The knob's text for a value: the integer part of the percentage of the range
// (less 50 for a range with a negative minimum, so a centred control reads -50
// to 50), never "-0".
QString hvKnobText(double value, double minimum, double maximum);
// The colour of segment n (1 to 43).
QColor hvMeterSegmentColour(int n);

class HVSliderCell {
public:
    static constexpr int kSegments = 43;
    static constexpr const char* kMuted = "MUTED";
    static constexpr const char* kMicAccessDenied = "MIC ACCESS DENIED";

    // Whether the studio may use the microphone (the main window controller's
    // answer through the controls' services; granted when nobody answers).
    static bool hasAudioPermission();

    bool mic() const { return mMic; }
    void setMic(bool mic) { mMic = mic; }
    bool hasMute() const { return mHasMute; }
    void setHasMute(bool hasMute) { mHasMute = hasMute; }
    bool useWidth() const { return mUseWidth; }
    void setUseWidth(bool useWidth) { mUseWidth = useWidth; }
    bool mouseOver() const { return mMouseOver; }

    // The caption shown instead of the meter; empty while the meter shows.
    // `meterHidden` tells whether the meter is left out at all.
    QString caption(bool enabled, bool* meterHidden = nullptr) const;

private:
    friend class HVSlider;
    bool mMic = true;
    bool mHasMute = true;
    bool mUseWidth = false;
    bool mMouseOver = false;
};

class HVSlider : public QSlider {
public:
    using Clock = std::function<std::int64_t()>;  // whole seconds of a monotonic clock
    using Action = std::function<void(HVSlider* sender)>;
    static constexpr int kOneChannel = -1000;
    static constexpr double kKnobSize = 19;
    static constexpr double kTrackHeight = 20;

    explicit HVSlider(QWidget* parent = nullptr, Clock clock = {});

    HVSliderCell& cell() { return mCell; }
    const HVSliderCell& cell() const { return mCell; }
    void setAction(Action action) { mAction = std::move(action); }

    // The value in the slider's own range (0 to 1 unless set).
    void setRange(double minimum, double maximum);
    double minValue() const { return mMinimum; }
    double maxValue() const { return mMaximum; }
    double doubleValue() const;
    void setDoubleValue(double value);

    // Feeds the meter: levels in rounded decibels, `other` kOneChannel for one channel.
    void doDisplay(int level, int other, bool active);

    int vuMeterLevel() const { return mLevel; }
    int vuMeterLevel2() const { return mLevel2; }
    int vuMeterPeak() const { return mPeak; }
    int vuMeterPeak2() const { return mPeak2; }
    bool vuMeterHasChannel2() const { return mHasChannel2; }
    bool pressed() const { return mPressed; }
    // How often the meter asked to be drawn again.
    int displayRequests() const { return mDisplayRequests; }

    // Where things are drawn, in the slider's coordinates.
    QRectF trackRect() const;
    QRectF knobRect() const;
    QRectF segmentRect(int n, int channel) const;
    // The knob's text while shown, else empty.
    QString knobText() const;

    QSize sizeHint() const override { return QSize(160, static_cast<int>(kTrackHeight)); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr int kSteps = 10000;
    void setMouseOver(bool over);
    void holdPeaks();
    void drawMeter(QPainter& painter);
    void drawKnob(QPainter& painter);
    double segmentStep() const;

    HVSliderCell mCell;
    Clock mClock;
    Action mAction;
    double mMinimum = 0;
    double mMaximum = 1;
    int mLevel = 0, mLevel2 = 0;
    int mPeak = 0, mPeak2 = 0;
    std::int64_t mPeakTime = 0, mPeakTime2 = 0;
    bool mHasChannel2 = false;
    bool mPressed = false;
    bool mMouseDown = false;
    int mDisplayRequests = 0;
};

class HVLevelIndicator : public QWidget {
public:
    explicit HVLevelIndicator(QWidget* parent = nullptr) : QWidget(parent) {}
    void setRange(double minimum, double maximum);
    void setValue(double value);
    double value() const { return mValue; }
    void setWarningValue(double value) { mWarning = value; }
    void setCriticalValue(double value) { mCritical = value; }
    // Pressing it drags the window.
    bool mouseDownCanMoveWindow() const { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    double mMinimum = 0, mMaximum = 1, mValue = 0;
    double mWarning = 0.8, mCritical = 0.95;
};

}  // namespace hv
