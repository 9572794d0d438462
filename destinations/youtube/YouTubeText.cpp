#include "destinations/youtube/YouTubeText.h"

#include <QBuffer>
#include <QImage>
#include <QString>
#include <QTextBoundaryFinder>

namespace hv::youtube {

namespace {

QString withoutAngleBrackets(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QChar('<'), QChar(0xFF1C));
    out.replace(QChar('>'), QChar(0xFF1E));
    return out;
}

// The text's first whole graphemes while `fits` (given each grapheme in
// turn) holds.
template <typename Fits>
QString cutAtGrapheme(const QString& text, Fits fits) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (!fits(QStringView(text).mid(end, graphemes.position() - end))) break;
        end = graphemes.position();
    }
    return text.left(end);
}

}  // namespace

std::string acceptableTitle(const std::string& title) {
    const QString text = withoutAngleBrackets(title);
    std::size_t count = 0;
    return cutAtGrapheme(text, [&](QStringView) { return ++count <= kTitleCharacters; }).toStdString();
}

std::string acceptableDescription(const std::string& description) {
    const QString text = withoutAngleBrackets(description);
    if (std::size_t(text.toUtf8().size()) <= kDescriptionBytes) return text.toStdString();
    std::size_t bytes = 0;
    return cutAtGrapheme(text, [&](QStringView grapheme) {
               bytes += std::size_t(grapheme.toUtf8().size());
               return bytes <= kDescriptionBytes;
           })
        .toStdString();
}

QByteArray thumbnailWithinLimit(const QByteArray& jpeg, qsizetype limit) {
    if (jpeg.size() <= limit) return jpeg;
    QImage image = QImage::fromData(jpeg, "JPEG");
    if (image.isNull()) return jpeg;  // YouTube says what it thinks of it
    for (int attempt = 0; attempt < 12; ++attempt) {
        for (const int quality : {85, 70, 55}) {
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", quality);
            if (encoded.size() <= limit) return encoded;
        }
        image = image.scaled(image.size() * 3 / 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return jpeg;
}

}  // namespace hv::youtube
