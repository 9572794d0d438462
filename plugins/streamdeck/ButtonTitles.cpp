#include "plugins/streamdeck/ButtonTitles.h"

#include <QFont>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace hv::streamdeck {
namespace {

// Blanks and tabs at either end.
QString trimmed(QString text) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front())) text.remove(0, 1);
    while (!text.isEmpty() && blank(text.back())) text.chop(1);
    return text;
}

// Where the composed character sequence that holds `index` begins and ends.
int sequenceStart(const QString& text, int index) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(index);
    return finder.isAtBoundary() ? index : int(finder.toPreviousBoundary());
}
int sequenceEnd(const QString& text, int index) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(index + 1);
    if (finder.isAtBoundary()) return index + 1;
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? int(text.size()) : int(next);
}

QString candidate(const QString& title, int k) {
    const int n = int(title.size());
    const QString front = title.left(sequenceEnd(title, k));
    const QString back = title.mid(sequenceStart(title, n - (k - 1)));
    return trimmed(front) + "..." + trimmed(back);
}

}  // namespace

double titleWidth(const QString& text) {
    // 9 points at 72 points an inch are 9 pixels of the font; unhinted, so
    // the width is the typeset one, in fractions.
    static const QFont font = [] {
        QFont f(QStringLiteral("Liberation Sans"));
        f.setPixelSize(int(kTitleFontPoints));
        f.setHintingPreference(QFont::PreferNoHinting);
        f.setKerning(true);
        return f;
    }();
    return QFontMetricsF(font).horizontalAdvance(text);
}

std::string truncatedTitle(const std::string& title, const std::function<double(const QString&)>& width) {
    const QString text = QString::fromStdString(title);
    auto fits = [&](const QString& t) { return width(t) < kTitleWidthLimit; };
    if (fits(text)) return title;
    const int n = int(text.size());
    int k = n / 2;
    if (k < 1) return title;
    QString shortened;
    for (;; --k) {
        shortened = candidate(text, k);
        if (fits(shortened) || k <= 2) break;
    }
    return shortened.toStdString();
}

std::string truncatedTitle(const std::string& title) { return truncatedTitle(title, titleWidth); }

std::string escapeURLComponent(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

}  // namespace hv::streamdeck
