/*
 * Paints the meter's current bars on a transparent widget, reading them afresh at each paint.
 */
#include "app/shell/LevelsMeterView.h"

#include <QPainter>

#include "app/controller/SpectrumMeter.h"

namespace hv {

LevelsMeterView::LevelsMeterView(SpectrumMeter& meter, QWidget* parent) : QWidget(parent), mMeter(meter) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void LevelsMeterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces pixels instead of blending, so the transparent fill really clears the
    // area under the bars.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    const auto bars = mMeter.drawBars();
    // The layer's origin is at the bottom left.
    for (int i = 0; i < SpectrumMeter::kBands; ++i)
        painter.fillRect(QRect(4 * i, height() - bars[i], 2, bars[i]), Qt::white);
}

}  // namespace hv
