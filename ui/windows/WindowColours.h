#pragma once
// The tool windows' colours, set through palettes: a dark background, white
// text at an alpha.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace hv {

inline void setWindowBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

inline void setTextAlpha(QWidget* widget, double alpha) {
    QPalette palette = widget->palette();
    const QColor colour(255, 255, 255, static_cast<int>(alpha * 255 + 0.5));
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

}  // namespace hv
