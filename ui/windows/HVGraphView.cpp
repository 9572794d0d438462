/*
 * Paints the bandwidth graph from four paths that are kept between paints. paintEvent takes x from
 * the window controller and a rate from the monitor for each series, converts it with yForRate,
 * adds the point to that series' path and strokes the whole path. Painting therefore changes
 * state: a repaint at an unchanged x adds points too. Once x has passed the width, the paths begin
 * anew and the controller's x is set back to 0.
 */
#include "ui/windows/HVGraphView.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include "engine/rtmp/BandwidthController.h"
#include "ui/windows/BandwidthWindowController.h"

namespace hv {
namespace {

struct Series {
    QColor color;
    double lineWidth;
};

const Series& series(int index) {
    // The order must match the cases of seriesValue, or a line takes another rate's colour. at()
    // throws for an index outside 0 to 3.
    static const std::array<Series, HVGraphView::kSeriesCount> table = {{
        {QColor::fromRgbF(1.0f, 1.0f, 1.0f), 3.0},   // momentary sent
        {QColor::fromRgbF(1.0f, 0.0f, 0.0f), 2.25},  // rolling queued
        {QColor::fromRgbF(1.0f, 0.5f, 0.0f), 1.5},   // rolling sent
        {QColor::fromRgbF(0.5f, 0.0f, 0.5f), 0.75},  // momentary queued
    }};
    return table.at(static_cast<size_t>(index));
}

QColor withAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

HVGraphView::HVGraphView(std::shared_ptr<BandwidthController> monitor, BandwidthWindowController* controller,
                         QWidget* parent)
    : QWidget(parent), bwidth(std::move(monitor)), windowController(controller) {}

void HVGraphView::reset() {
    for (auto& path : paths) path.reset();
}

// The result is not clamped. In a view 200 high, a rate of 0 gives 10 and 625,000 gives 0.5 * 200
// + 10 = 110.
double HVGraphView::yForRate(double rate, double viewHeight) { return rate / kFullScaleRate * viewHeight + kFloor; }

QColor HVGraphView::markerColor(long long bytesInBuffer) {
    QColor color = Qt::green;
    // Red is tested first because such a fill is above the yellow limit too. The limits are
    // exclusive: exactly 5,000,000 is still yellow and exactly 1,000,000 green.
    if (bytesInBuffer > kRedBufferBytes) {
        color = Qt::red;
    } else if (bytesInBuffer > kYellowBufferBytes) {
        color = Qt::yellow;
    }
    return withAlpha(color, 0.5f);
}

QColor HVGraphView::seriesColor(int index) { return withAlpha(series(index).color, 0.8f); }

double HVGraphView::seriesLineWidth(int index) { return series(index).lineWidth; }

float HVGraphView::seriesValue(int index) const {
    switch (index) {
    case 0:
        return bwidth->momentaryBandwidthUsed();
    case 1:
        return bwidth->rollingBandwidthRequired();
    case 2:
        return bwidth->rollingBandwidthUsed();
    default:
        return bwidth->momentaryBandwidthRequired();
    }
}

void HVGraphView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor::fromRgbF(0, 0, 0, 0.5f));
    if (!bwidth || !windowController) return;

    // Heights count upwards from the bottom edge.
    painter.translate(0, height());
    painter.scale(1, -1);

    const double viewWidth = width();
    const double viewHeight = height();
    // Read once so that the four series share one x.
    const int xTime = windowController->xTime();
    for (int i = 0; i < kSeriesCount; ++i) {
        std::optional<QPainterPath>& path = paths[static_cast<size_t>(i)];
        if (!path) {
            path.emplace();
            path->moveTo(0, kFloor);
        }
        if (!painter.isActive()) return;
        painter.setRenderHint(QPainter::Antialiasing, true);

        const double value = seriesValue(i);
        // A rate that is not a number (no time between samples) leaves the line where it was.
        const double y = std::isfinite(value) ? yForRate(value, viewHeight) : path->currentPosition().y();
        path->lineTo(xTime, y);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(seriesColor(i), seriesLineWidth(i), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawPath(*path);

        painter.setPen(QPen(markerColor(bwidth->bytesInBuffer()), 1.0));
        painter.drawRect(QRectF(xTime, 0, 1, viewHeight));

        if (xTime > viewWidth) {
            // The point beyond the right edge has been drawn; the new path starts at the same
            // height, so the line carries on at the left without a jump.
            path.emplace();
            path->moveTo(0, y);
        }
    }
    if (xTime > viewWidth) windowController->setXTime(0);
}

}  // namespace hv
