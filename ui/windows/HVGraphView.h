#pragma once
// HVGraphView: the scrolling graph of the bandwidth window. Every draw extends
// four lines to the window controller's current x position (one point per
// 0.1 s) at the monitor's present rates and marks that position with a bar
// coloured by the send ring's fill:
//
//   momentary sent      white   3.0
//   rolling queued      red     2.25
//   rolling sent        orange  1.5
//   momentary queued    purple  0.75
//
// Heights count upwards from the bottom edge: 1,250,000 bytes per second
// (10 megabits per second) fills the view, above a 10-point floor. When the x
// position passes the right edge the lines restart at the left edge and the
// window controller's x position returns to 0.
//
// Main thread only.
#include <array>
#include <memory>
#include <optional>

#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace hv {

class BandwidthController;
class BandwidthWindowController;

class HVGraphView : public QWidget {
public:
    static constexpr double kFullScaleRate = 1250000.0;  // bytes per second at the top edge
    static constexpr double kFloor = 10.0;               // points below the zero line
    static constexpr int kSeriesCount = 4;
    static constexpr long long kYellowBufferBytes = 1000000;  // a marker above this is yellow
    static constexpr long long kRedBufferBytes = 5000000;     // above this, red

    HVGraphView(std::shared_ptr<BandwidthController> bwidth, BandwidthWindowController* windowController,
                QWidget* parent = nullptr);

    // Forgets the lines; new ones start at the next draw.
    void reset();

    // The height, counted up from the bottom edge, of `rate` in a view `viewHeight` high.
    static double yForRate(double rate, double viewHeight);
    // The marker's colour (alpha 0.5) for a ring holding `bytesInBuffer`.
    static QColor markerColor(long long bytesInBuffer);
    // A series' colour (alpha 0.8) and line width.
    static QColor seriesColor(int series);
    static double seriesLineWidth(int series);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float seriesValue(int series) const;

    std::shared_ptr<BandwidthController> bwidth;
    BandwidthWindowController* windowController;
    std::array<std::optional<QPainterPath>, kSeriesCount> paths;
};

}  // namespace hv
