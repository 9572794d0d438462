#pragma once
// The main window's spectrum meter: seven white bars, 2 points wide and 4
// apart, drawn from the meter's bands with their peak hold. The controller
// asks for a redraw 50 times a second while a stream runs.
#include <QWidget>

namespace hv {

class SpectrumMeter;

class LevelsMeterView : public QWidget {
public:
    explicit LevelsMeterView(SpectrumMeter& meter, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SpectrumMeter& mMeter;
};

}  // namespace hv
