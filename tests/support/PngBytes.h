#pragma once
// A square PNG of one colour, as a platform serves a picture.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace hv::test {

inline QByteArray png(QColor colour, int side = 8) {
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return data;
}

}  // namespace hv::test
