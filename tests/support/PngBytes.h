#pragma once
// A square PNG of one colour, as a platform serves a picture, and one whose
// header claims another size.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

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

// A small PNG whose header claims another size (the header's checksum made to match).
inline QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray data = png(Qt::blue);
    // Signature (8), length (4), "IHDR" (4), then width and height.
    qToBigEndian(width, data.data() + 16);
    qToBigEndian(height, data.data() + 20);
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(crc ^ 0xFFFFFFFFu, data.data() + 29);
    return data;
}

}  // namespace hv::test
