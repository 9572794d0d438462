// Turning an overlay into a picture: the text layout of text, ticker,
// countdown and comment overlays, countdown and clock texts, PDF pages, GIF
// animations, movie frames, and the pictures kept until `clearCache`.
//
// Text is measured and drawn at 72 dots an inch, so one point is one pixel of
// the picture; fonts come through fontconfig (fonts-dejavu-core is always
// installed, so every machine measures the same).
#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <poppler-qt6.h>

#include "foundation/HalvoLogger.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlayTextLayout.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/PictureBudget.h"
#include "scenes/model/TextBoxRules.h"

namespace hv {

namespace {

// Overlay times count seconds from the start of 2001, Qt's from 1970: 31 years with 8 leap days
// are 11323 days of 86400 seconds.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// So wide that ordinary text does not wrap; it serves to find a text's natural size and to lay out
// tickers.
constexpr double kLayoutWidth = 100000;
constexpr double kLayoutHeight = 1440;

// 72 dots an inch (2835 dots a metre).
void setPointResolution(QImage& picture) {
    picture.setDotsPerMeterX(2835);
    picture.setDotsPerMeterY(2835);
}

// Fonts and documents are measured against this one picture, so both use 72 dots an inch whatever
// the screen has. It is built on the first call and then shared.
QImage& measuringDevice() {
    static QImage device = [] {
        QImage d(1, 1, QImage::Format_ARGB32_Premultiplied);
        setPointResolution(d);
        return d;
    }();
    return device;
}

QFont fontFor(const TextAttributes& attributes) {
    QString name = QString::fromStdString(attributes.fontName);
    bool bold = attributes.bold, italic = attributes.italic;
    // PostScript names ("Helvetica-BoldOblique") carry their traits after the dash.
    if (const qsizetype dash = name.indexOf(u'-'); dash > 0) {
        // Traits in the name add to the flags and do not clear them: "Helvetica-BoldOblique" gives
        // the family Helvetica, bold and italic, even with both flags false.
        const QString traits = name.mid(dash + 1);
        bold = bold || traits.contains(u"Bold");
        italic = italic || traits.contains(u"Italic") || traits.contains(u"Oblique");
        name = name.left(dash);
    }
    QFont font(name);
    // Qt refuses point sizes of zero or less, so those become 12.
    font.setPointSizeF(attributes.fontSize > 0 ? attributes.fontSize : 12);
    font.setBold(bold);
    font.setItalic(italic);
    font.setKerning(true);
    // Binding the font to the measuring device makes 20 points come to 20 pixels; the screen's
    // resolution could give another size.
    return QFont(font, &measuringDevice());
}

QColor colourOf(const image::Color& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

}  // namespace

QSizeF layoutSize(QTextDocument& document, double width, double height) {
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    // Called for its effect: Qt lays out lazily, and asking for the size makes it finish, so that
    // the blocks below have their lines.
    document.documentLayout()->documentSize();
    double w = 0, h = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        if (!layout) continue;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (h + line.height() > height + 1e-6) return {w, h};
            h += line.height();
            w = std::max(w, line.naturalTextWidth());
        }
    }
    return {w, h};
}

// Characters of a run are gathered and inserted in one piece; an attachment or a line feed first
// flushes what came before it, which keeps the order. The callbacks decide how a run looks and
// what an attachment becomes.
void insertRuns(QTextCursor& cursor, const AttributedText& text,
                const std::function<QTextCharFormat(const TextAttributes&)>& formatFor,
                const AttachmentInserter& insertAttachment) {
    const std::u16string& characters = text.string();
    for (const AttributedText::Run& run : text.runs()) {
        const QTextCharFormat format = formatFor(run.attributes);
        QString pending;
        auto flush = [&] {
            if (!pending.isEmpty()) cursor.insertText(pending, format);
            pending.clear();
        };
        for (std::size_t i = run.location; i < run.location + run.length; ++i) {
            const char16_t c = characters[i];
            // An attachment character whose run carries no attachment falls through and goes in as
            // ordinary text.
            if (c == kAttachmentCharacter && run.attributes.attachment) {
                flush();
                insertAttachment(cursor, *run.attributes.attachment, format);
            } else if (c == u'\n') {
                flush();
                // The new block gets the run's character format, so that an empty line takes its
                // height from the run's font.
                cursor.insertBlock(QTextBlockFormat(), format);
            } else {
                pending.append(QChar(c));
            }
        }
        flush();
    }
}

namespace {

std::unique_ptr<QTextDocument> documentFor(const AttributedText& text) {
    auto document = std::make_unique<QTextDocument>();
    document->documentLayout()->setPaintDevice(&measuringDevice());
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    QTextOption option = document->defaultTextOption();
    // Lines break between words where they can; a word longer than the whole line is broken inside
    // instead of sticking out.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    if (!text.empty()) document->setDefaultFont(fontFor(text.attributesAt(0)));
    QTextCursor cursor(document.get());
    int imageNumber = 0;
    auto formatFor = [](const TextAttributes& attributes) {
        QTextCharFormat format;
        format.setFont(fontFor(attributes), QTextCharFormat::FontPropertiesAll);
        format.setForeground(colourOf(attributes.color));
        return format;
    };
    auto insertPicture = [&](QTextCursor& at, const TextAttachment& attachment, const QTextCharFormat&) {
        // Bounds decide the size where they are set, which is how fixAttachments scales a picture;
        // without them its size in pixels is used.
        const double w = attachment.bounds.width > 0 ? attachment.bounds.width : attachment.image.width();
        const double h = attachment.bounds.height > 0 ? attachment.bounds.height : attachment.image.height();
        // An attachment without a picture, or of no size, takes no room.
        if (attachment.image.isNull() || !(w > 0) || !(h > 0)) return;
        // The number keeps the names apart; under a shared name a later picture would replace an
        // earlier one in the document's resources.
        const QString name = QStringLiteral("attachment-%1").arg(imageNumber++);
        document->addResource(QTextDocument::ImageResource, QUrl(name), attachment.image);
        QTextImageFormat picture;
        picture.setName(name);
        picture.setWidth(w);
        picture.setHeight(h);
        at.insertImage(picture);
    };
    insertRuns(cursor, text, formatFor, insertPicture);
    return document;
}

QSizeF layoutSize(const AttributedText& text, double width, double height) {
    std::unique_ptr<QTextDocument> document = documentFor(text);
    // The hv:: picks the overload for documents, which this function hides inside the unnamed
    // namespace.
    return hv::layoutSize(*document, width, height);
}

bool containsLineFeed(const AttributedText& text) { return text.string().find(u'\n') != std::u16string::npos; }

// A separable box blur over all four channels of a premultiplied picture.
void boxBlur(QImage& picture, int radius) {
    if (radius < 1) return;
    const int w = picture.width(), h = picture.height();
    // Pixels are overwritten as a pass goes along, so each line is read from this copy.
    std::vector<QRgb> line(std::size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w, length = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(picture.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(picture.scanLine(i))[l];
            };
            for (int i = 0; i < length; ++i) line[std::size_t(i)] = at(i);
            // The sums cover the window from i - radius to i + radius and move one pixel a step,
            // so the work for a pixel does not grow with the radius. With radius 2 a lone pixel of
            // alpha 255 becomes five of 255 / 5 = 51.
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                // Places outside count as transparent while the divisor stays the same, so the
                // picture fades towards its edges.
                if (i < 0 || i >= length) return;
                const QRgb p = line[std::size_t(i)];
                sum[0] += sign * qAlpha(p);
                sum[1] += sign * qRed(p);
                sum[2] += sign * qGreen(p);
                sum[3] += sign * qBlue(p);
            };
            for (int i = -radius; i < radius; ++i) add(i, 1);
            const int n = 2 * radius + 1;
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                at(i) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
                add(i - radius, -1);
            }
        }
    };
    // Three box blurs in a row come close to a Gaussian one. All channels are averaged alike,
    // which keeps colours no larger than alpha, as premultiplied pixels require.
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

using Shadow = HVOverlay::TextShadow;

std::optional<Shadow> shadowFor(const AttributedText& text) {
    if (text.empty()) return std::nullopt;
    // The first character speaks for the whole text. The radius is dereferenced below without a
    // test, so fixShadows may return a colour only where a radius is set.
    const std::optional<textbox::ShadowColour> colour = textbox::fixShadows(text.attributesAt(0).shadowRadius);
    if (!colour) return std::nullopt;
    return Shadow{
        QColor::fromRgbF(float(colour->white), float(colour->white), float(colour->white), float(colour->alpha)),
        *text.attributesAt(0).shadowRadius};
}

QImage newPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it is cleared before anything is blended onto
    // it.
    picture.fill(Qt::transparent);
    setPointResolution(picture);
    return picture;
}

// A rectangle given with its origin at the lower left, in a picture `height` high.
QRectF flipped(double x, double y, double w, double h, double height) { return QRectF(x, height - y - h, w, h); }

// The medium time style: the locale's long time form without its time zone.
QString mediumTimeFormat() {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

QDateTime dateOfReferenceSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(std::int64_t(std::llround((seconds + kSecondsFrom1970To2001) * 1000)));
}

struct Parts {
    long long days = 0, hours = 0, minutes = 0, seconds = 0;
};

// For 93784 seconds this gives 1 day, 2 hours, 3 minutes and 4 seconds. The stopwatch text has no
// hours, so with `up` the minutes are not reduced and come to 1563. Negative input, a moment
// already past, ends as zeros.
Parts partsOf(long long s, bool up) {
    Parts p;
    p.days = s / 86400;
    p.hours = s / 3600 - p.days * 24;
    p.minutes = up ? s / 60 : s / 60 - (s / 3600) * 60;
    p.seconds = s - (s / 60) * 60;
    p.days = std::max(0LL, p.days);
    p.hours = std::max(0LL, p.hours);
    p.minutes = std::max(0LL, p.minutes);
    p.seconds = std::max(0LL, p.seconds);
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pictures

QImage HVOverlay::convertToCGImage(const QImage& picture) {
    if (picture.isNull()) return QImage();
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage HVOverlay::imageScaled(bool scaled, bool bkgnd) {
    std::lock_guard<std::recursive_mutex> lock(mOverlayLock);
    // A countdown's words change with time, so a picture of older words is dropped first. This has
    // to precede reading the generation: a clearing after it would make keepScaledPicture refuse
    // the new picture.
    if (isCountdown() && utf16FromUtf8(_countdownText()) != text().string()) clearCache();
    const std::uint64_t generation = cacheGeneration();
    if (scaled) {
        QImage kept = bkgnd ? cachedBkgndImage() : cachedImage();
        if (!kept.isNull()) return kept;
    }
    QImage result;
    if (isAudio()) {
        result = newPicture(300, 100);
        result.fill(QColor(128, 128, 128));
        setCachedImageCGImage(result);
    } else if (isMovie()) {
        result = renderMovieFrame();
        setCachedImageCGImage(QImage());
    } else if (isText()) {
        result = renderText(scaled, bkgnd);
        if (scaled) (bkgnd ? setCachedBkgndImageCGImage(result) : setCachedImageCGImage(result));
    } else if (isWeb() || group() || isHeading()) {
        // A widget's picture is its last snapshot.
        return cachedImage();
    } else {
        result = renderFile();
        setCachedImageCGImage(result);
    }
    // A null picture is not kept here, so a file that could not be read is tried again at the next
    // call.
    if (scaled && !result.isNull()) keepScaledPicture(result, bkgnd, generation);
    return result;
}

std::uint64_t HVOverlay::cacheGeneration() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCacheGeneration;
}

// Keeps the compositor's picture unless the cache was cleared after the node
// it was made from was built: every node built later would show the old page.
void HVOverlay::keepCiImage(const image::Image& image, bool bkgnd, std::uint64_t builtAt) {
    std::lock_guard<std::mutex> lock(mLock);
    if (mCacheGeneration != builtAt) return;
    (bkgnd ? mCiBkgndImageCache : mCiImageCache) = image;
}

// Keeps a scaled picture unless the cache was cleared while it was rendered
// (a page turned or a text changed on the main thread meanwhile): kept, the
// picture of what the overlay no longer is would stay on the program.
void HVOverlay::keepScaledPicture(const QImage& picture, bool bkgnd, std::uint64_t renderedAt) {
    // The comparison and the store share one hold of the lock; with a gap between them a clearing
    // could come in and be undone.
    std::lock_guard<std::mutex> lock(mLock);
    if (mCacheGeneration != renderedAt) return;
    (bkgnd ? mCachedBkgndImage : mCachedImage) = picture;
}

QImage HVOverlay::renderFile() {
    const std::string cache = cachePath();
    if (cache.empty()) return QImage();
    // The path is asked for inside, since the repair below may change it before the second call.
    auto read = [this] {
        const std::string path = cachePath();
        if (!std::filesystem::exists(path)) return QImage();
        if (isPDF()) return imageFromPDFFile(path, pageNumber());
        QImage picture = loadImageFile(path);
        // If the general loader fails on a GIF, the animation reader gets a try and its first
        // frame stands for the file.
        if (picture.isNull() && isGIF()) {
            if (HVAnimatedImageRef gif = HVAnimatedImage::animationWithFile(path)) picture = gif->imageAtIndex(0);
        }
        return picture;
    };
    QImage picture = read();
    const std::string orig = origPath();
    if (picture.isNull() && !orig.empty() && std::filesystem::exists(orig)) {
        // The cache file went missing or bad: cache the source again.
        if (std::optional<std::string> fresh = cacheOverlayFile(orig)) {
            // A chroma key backdrop is pointed at the source itself. For other overlays the fresh
            // copy is moved onto the old cache name, so the stored path need not change.
            if (isChromaKeyBackdrop()) {
                setCachePath(orig);
            } else {
                std::error_code ec;
                std::filesystem::rename(*fresh, cache, ec);
                if (ec) HalvoLog("HVOverlay cannot move %s: %s", fresh->c_str(), ec.message().c_str());
            }
            picture = read();
        }
    }
    return convertToCGImage(picture);
}

QImage HVOverlay::renderMovieFrame() {
    media::PixelBufferRef frame = readNextMovieFrame(false);
    if (!frame || frame->pixelFormat() != media::kPixelFormat_32BGRA) return QImage();
    frame->lockBaseAddress(true);
    // BGRA bytes are ARGB32 words on this machine; movie frames carry straight colour.
    const QImage wrapped(frame->baseAddress(), frame->width(), frame->height(), int(frame->bytesPerRow()),
                         QImage::Format_ARGB32);
    // `wrapped` borrows the frame's bytes. The conversion copies them, so it has to happen before
    // the base address is unlocked.
    QImage picture = wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    frame->unlockBaseAddress(true);
    // Image orientations 6, 8 and 3: turned a quarter clockwise, a quarter
    // anticlockwise, half; other turns (orientation 1) are drawn as they are.
    const int degrees = movieRotationDegrees();
    int turn = 0;
    if (degrees == 90)
        turn = 90;
    else if (degrees == -90 || degrees == 270)
        turn = -90;
    else if (degrees == 180 || degrees == -180)
        turn = 180;
    // Qt turns clockwise for positive angles, as y points down. A quarter turn swaps the sides:
    // 1920 × 1080 becomes 1080 × 1920.
    if (turn != 0) picture = picture.transformed(QTransform().rotate(turn));
    return picture;
}

QImage HVOverlay::imageFromPDFFile(const std::string& path, std::int64_t page) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(QString::fromStdString(path));
    if (!document || document->isLocked()) {
        HalvoLog("HVOverlay cannot read the PDF %s", path.c_str());
        return QImage();
    }
    setNumPages(document->numPages());
    // Without this the clamp below would get an upper bound of -1 under its lower bound of 0,
    // which std::clamp does not allow. Pages count from 0: page 7 of a document with 5 becomes 4.
    if (document->numPages() <= 0) return QImage();
    page = std::clamp<std::int64_t>(page, 0, document->numPages() - 1);
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setPaperColor(Qt::white);
    // Transparent pages are drawn on nothing at all.
    document->setRenderHint(Poppler::Document::IgnorePaperColor, isTransparent());
    std::unique_ptr<Poppler::Page> sheet = document->page(int(page));
    if (!sheet) return QImage();
    // At 72 dots an inch a point of the page is a pixel. A page too large for the budget gets
    // fewer dots, and a result of zero or less marks a size that cannot be rendered.
    const double dpi = pageResolutionWithinBudget(sheet->pageSizeF());
    if (dpi <= 0) {
        HalvoLog("HVOverlay cannot render page %lld of the PDF %s: its size is no size", (long long)page, path.c_str());
        return QImage();
    }
    if (dpi < 72) HalvoLog("HVOverlay renders page %lld of the PDF %s at %.1f dpi", (long long)page, path.c_str(), dpi);
    QImage picture = sheet->renderToImage(dpi, dpi);
    return convertToCGImage(picture);
}


std::shared_ptr<HVAnimatedImage> HVOverlay::animation() {
    if (!isGIF()) return nullptr;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mAnimationRead && !mCachePath.empty()) {
        // Marked before the attempt, so a file that is no readable animation is not opened again
        // at each call. While there is no path the mark stays off and a later call can still read.
        mAnimationRead = true;
        mAnimation = HVAnimatedImage::animationWithFile(mCachePath);
    }
    return mAnimation;
}

void HVOverlay::resetGIF() {
    if (HVAnimatedImageRef gif = animation()) gif->setFrameNumber(0);
}

// ---------------------------------------------------------------------------
// Text

std::uint64_t HVOverlay::alignmentForString(const std::u16string& text) {
    const QString string = QString::fromUtf16(text.data(), qsizetype(text.size()));
    int rightToLeft = 0, other = 0;
    for (const char32_t c : string.toUcs4()) {
        if (!QChar::isLetter(c)) continue;
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Arabic || script == QChar::Script_Hebrew) {
            ++rightToLeft;
        } else {
            ++other;
        }
    }
    // A tie counts as left to right: three Hebrew and three Latin letters give 0. renderText also
    // takes the 1 as the sign of a right-to-left ticker.
    return rightToLeft > other ? 1 : 0;
}

void HVOverlay::removeNewlines(AttributedText& text) {
    // A copy, since `text` is replaced inside the loop. Blanks take the place of line feeds one
    // for one, so run positions and attachment places still hold afterwards.
    const std::u16string characters = text.string();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters[i] != u'\n') continue;
        const TextAttributes attributes = text.attributesAt(i);
        AttributedText rebuilt;
        // Same length: replace the character, then restore its attributes.
        std::u16string replaced = text.string();
        replaced[i] = u' ';
        for (const AttributedText::Run& run : text.runs())
            rebuilt.append(std::u16string_view(replaced).substr(run.location, run.length), run.attributes);
        rebuilt.setAttributes(i, 1, attributes);
        text = rebuilt;
    }
}

std::optional<AttributedText> HVOverlay::textInnerRect(TextInnerRect& inner, bool scaled) {
    inner = {};
    AttributedText copy = text();
    if (copy.empty()) return std::nullopt;
    const double s = scale();
    // Copied, because setAttributes below alters `copy` while this loop walks over its runs.
    const std::vector<AttributedText::Run> runs = copy.runs();
    double smallestDescender = 0, top = 0;
    for (const AttributedText::Run& run : runs) {
        TextAttributes attributes = run.attributes;
        if (scaled) {
            // The scale goes into the font sizes and not into a finished picture, so enlarged text
            // stays sharp.
            attributes.fontSize *= s;
            copy.setAttributes(run.location, run.length, attributes);
        }
        const QRawFont raw = QRawFont::fromFont(fontFor(attributes));
        if (!raw.isValid() || !(attributes.fontSize > 0)) continue;
        const double descender = -raw.descent();
        smallestDescender = std::min(smallestDescender, descender);
        if (raw.ascent() > top) {
            const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(copy.string()[run.location])));
            const double height = glyphs.isEmpty() ? 0 : raw.boundingRect(glyphs.first()).height();
            top = height - descender - raw.ascent();
        }
    }
    inner.bottom = -smallestDescender;
    inner.top = top;

    // The edge glyphs, both in the font of the last character.
    const QRawFont raw = QRawFont::fromFont(fontFor(copy.attributesAt(copy.length() - 1)));
    if (raw.isValid()) {
        // The overhang is how far the ink passes the glyph's advance: a box starting at 1 and 12
        // wide with an advance of 10 gives 12 - 10 + 1 = 3. Without a glyph both values stay at 0.
        auto measure = [&raw](char16_t c, double& x, double& overhang) {
            const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(c)));
            if (glyphs.isEmpty()) return;
            const QRectF box = raw.boundingRect(glyphs.first());
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            const double advance = advances.isEmpty() ? 0 : advances.first().x();
            x = box.x();
            overhang = box.width() - advance + box.x();
        };
        double x = 0, overhang = 0;
        measure(copy.string().back(), x, overhang);
        // renderText widens a box without background by this, so that a slanted last letter is not
        // cut off.
        inner.right = std::max(0.0, std::trunc(overhang));
        x = 0;
        overhang = 0;
        measure(copy.string().front(), x, overhang);
        inner.left = std::trunc(overhang) > 0 ? x : 0;
    }
    return copy;
}

HVOverlay::TextInnerRect HVOverlay::textInnerRect(bool scaled) {
    TextInnerRect inner;
    textInnerRect(inner, scaled);
    return inner;
}

void HVOverlay::fixAttachments(AttributedText& text, bool forDisplayDrawing) {
    const textbox::TextRange second = textbox::rangeOfSecondLine(text.string());
    const double s = scale();
    for (const std::size_t place : text.attachmentPlaces()) {
        const TextAttachmentRef old = text.attributesAt(place).attachment;
        if (!old) continue;
        // The old attachment is shared with the text this one was copied from; resizing it in
        // place would change that text as well.
        auto fresh = std::make_shared<TextAttachment>();
        fresh->image = old->image;
        const bool firstLine = second.location != textbox::kNotFound && std::int64_t(place) < second.location;
        // Pictures on the first of several lines are 15 high when drawn and 10 otherwise; the
        // rest, and those in a text of one line, are 24. Drawing multiplies the scale in: a 200 ×
        // 100 picture on the first line at scale 1.5 gets 2 × 15 × 1.5 = 45 by 22.5.
        const double l = firstLine ? (forDisplayDrawing ? 15 : 10) : 24;
        // A picture of no height ("missing", unreadable) gets no size.
        if (!old->image.isNull() && old->image.height() > 0 && old->image.width() > 0) {
            const double a = double(old->image.width()) / double(old->image.height());
            fresh->bounds = forDisplayDrawing ? image::Size{a * l * s, l * s} : image::Size{a * l, l};
        }
        text.setAttachment(place, fresh);
    }
}

QImage HVOverlay::renderText(bool scaled, bool bkgnd) {
    // A playing countdown gets its current words at each rendering, a paused one when no picture
    // is kept.
    if (isCountdown() && (movieIsPlaying() || cachedImage().isNull())) setCountdownText(_countdownText());
    const double s = scale();
    // 4000 stands for no width set; the test against 3999 further down relies on it to leave such
    // boxes at their own size.
    const double W = width() > 0 ? (scaled ? width() * s : width()) : 4000;
    TextInnerRect inner;
    std::optional<AttributedText> T = textInnerRect(inner, scaled);
    if (!T) return QImage();
    if (isTicker()) {
        removeNewlines(*T);
        setRtl(alignmentForString(T->string()) == 1);
    }
    // Has to come before documentFor, which takes the picture sizes from the attachments.
    fixAttachments(*T, scaled);

    std::unique_ptr<QTextDocument> document = documentFor(*T);
    const QSizeF natural = layoutSize(*document, kLayoutWidth, kLayoutHeight);
    const double wn = natural.width();
    double hn = natural.height();
    if (containsLineFeed(*T)) {
        // Padding follows the height of a single line, so a text of several is measured again as
        // one and does not get wider margins for its length.
        AttributedText oneLine = *T;
        removeNewlines(oneLine);
        hn = layoutSize(oneLine, kLayoutWidth, kLayoutHeight).height();
    }
    const std::optional<image::Color> B = bkgndColor();
    const bool hasBackground = B && B->alpha != 0;
    const double padX = hasBackground ? std::trunc(0.7 * hn) : 0, padY = hasBackground ? std::trunc(0.4 * hn) : 0;
    double E = width() > 0 ? 1280 : 1000;
    if (scaled) E = std::trunc(E * s);
    // Without a set width the text wraps at 1000 times the scale, at 1.5 thus at 1500. A set width
    // counts less the padding, up to 1280 times the scale.
    const double L = isTicker() ? kLayoutWidth : std::min(W - padX, E);
    QSizeF size = layoutSize(*document, L, kLayoutHeight);
    // A first line higher than the limit measures as nothing; it is measured again without a limit
    // so that very large text still shows.
    if (size.width() == 0 || size.height() == 0) size = layoutSize(*document, L, std::numeric_limits<double>::max());
    double tw = size.width();
    const double th = size.height();
    if (isTicker()) {
        // The ticker's own width is recorded before the next line stretches a short one to the
        // canvas.
        setTickerWidth(float(tw + padX));
        tw = std::max(tw, canvasSize().width);
    }

    QRectF box;  // origin lower left
    if (hasBackground) {
        box = QRectF(0, 0, tw + padX, th + padY);
        if (!isTicker() && W < 3999 && W > wn) box.setWidth(W);
    } else {
        box = QRectF(0, 0, inner.right + tw, th);
    }
    QSizeF pictureSize = box.size();
    double m = 0, textStart = 0, avatarSide = 0;
    const bool withAvatar = !cachePath().empty();
    if (withAvatar) {
        // At backing scale 1.5 the margin is 15. A box of 200 × 50 then gets an avatar 50 on a
        // side, the picture becomes 200 + 50 + 30 = 280 wide and 50 + 15 = 65 high, and the text
        // starts at 65.
        m = std::trunc(backingScale() * 10);
        avatarSide = pictureSize.height();
        box.setWidth(box.width() + avatarSide + 2 * m);
        pictureSize = QSizeF(pictureSize.width() + avatarSide + 2 * m, avatarSide + m);
        textStart = avatarSide + m;
    }
    const int pw = int(std::ceil(pictureSize.width())), ph = int(std::ceil(pictureSize.height()));
    if (pw <= 0 || ph <= 0) {
        HalvoLog("zero image");
        return QImage();
    }
    QImage picture = newPicture(pw, ph);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double backing = backingScale();
    const QImage face = withAvatar ? avatar() : QImage();
    // A ticker's band and words are separate pictures: with `bkgnd` the band is painted here and
    // the words below are left out, without it the reverse. Other overlays get both in one.
    if (hasBackground && (bkgnd || !isTicker())) {
        QRectF band = box;
        if (!face.isNull()) {
            // With an avatar the band starts about behind its middle, so the two join without a
            // gap; the width shrinks by the same amount to keep the right edge.
            band.translate(pictureSize.height() / 2, m / 2);
            band.setWidth(band.width() - pictureSize.height() / 2);
        }
        QPainterPath path;
        path.addRoundedRect(flipped(band.x(), band.y(), band.width(), band.height(), ph), backing * 7.5, backing * 7.5);
        painter.fillPath(path, colourOf(*B));
    }
    if (!isCountdown()) {
        const std::uint64_t alignment = textAlignment();
        // In a box 300 wide without an avatar, words 100 wide and padding 20 give 150 - 50 - 10 =
        // 90; the half padding added below puts them at 100 to 200. Right alignment gives 180, so
        // they end at 290.
        if (alignment == 2) textStart += box.width() / 2 - tw / 2 - padX / 2 - m / 2;
        if (alignment == 1) textStart += box.width() - tw - padX - m;
        textStart = std::trunc(textStart);
    }
    if (!(bkgnd && isTicker())) {
        const double x = double(int(padX) / 2) + double(int(m) / 2) + textStart;
        const double y = double(int(padY) / 2) + double(int(m) / 2);
        drawText(painter, *document, flipped(x, y, tw, th, ph), shadowFor(*T));
    }
    if (!face.isNull()) {
        // The avatar sits at the lower left and is as high as the box was, so the margin stays
        // free above it.
        const QRectF square = flipped(0, 0, avatarSide, avatarSide, ph);
        const bool round =
            OverlaysViewController::sharedController() && OverlaysViewController::sharedController()->hasRoundAvatars();
        const double radius = round ? avatarSide / 2 : backing * 5;
        QPainterPath clip;
        clip.addRoundedRect(square, radius, radius);
        painter.save();
        painter.setClipPath(clip);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(square, face);
        painter.restore();
    }
    painter.end();
    return picture;
}

void HVOverlay::drawText(QPainter& painter, QTextDocument& document, const QRectF& rect,
                         const std::optional<TextShadow>& shadow) {
    // Laid out a hair wider than measured, so the measured lines stay whole.
    document.setTextWidth(rect.width() + 0.5);
    QImage layer = newPicture(int(std::ceil(rect.width())) + 1, int(std::ceil(rect.height())) + 1);
    {
        QPainter text(&layer);
        text.setRenderHint(QPainter::Antialiasing);
        text.setRenderHint(QPainter::TextAntialiasing);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, 0, layer.width(), layer.height());
        document.documentLayout()->draw(&text, context);
    }
    if (shadow) {
        // The blur spreads past the letters and needs room on each side: a blur of 6 gives a
        // margin of 12, and three passes of radius 3 reach 9.
        const int margin = int(std::ceil(shadow->blur)) * 2;
        QImage shade = newPicture(layer.width() + 2 * margin, layer.height() + 2 * margin);
        {
            QPainter tint(&shade);
            tint.drawImage(margin, margin, layer);
            // SourceIn keeps the alpha already there and takes the new colour, which turns the
            // letters into a silhouette.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(shade.rect(), shadow->colour);
        }
        boxBlur(shade, std::max(1, int(std::lround(shadow->blur / 2))));
        // Shifted back by the margin, the shadow lies right under the letters, which are painted
        // after it.
        painter.drawImage(QPointF(rect.x() - margin, rect.y() - margin), shade);
    }
    painter.drawImage(rect.topLeft(), layer);
}

// ---------------------------------------------------------------------------
// Text setters

void HVOverlay::setText(const AttributedText& text, std::optional<image::Color> bkgnd) {
    setText(text, bkgnd, "text", 0);
}

void HVOverlay::setText(const AttributedText& text, std::optional<image::Color> bkgnd, const std::string& type,
                        std::uint64_t alignment) {
    setText(text, bkgnd, 0, false, false, type, alignment);
}

void HVOverlay::setText(const AttributedText& words, std::optional<image::Color> bkgnd, double endTime, bool autostart,
                        bool gotoNextScene, const std::string& type, std::uint64_t alignment) {
    if (!overlayTextValid(words)) return;
    // Measured before the words change, as repositionFromOldWidth needs it at the end to keep the
    // text anchored.
    const float oldWidth = float(image().width());
    setText(words);
    checkHasTextAttachments();
    setIsTicker(type == "ticker");
    setBkgndColor(bkgnd);
    setEndTime(std::int64_t(endTime));
    setTextAlignment(alignment);
    // `type` does not make an overlay a countdown; it must be one already, and the type then picks
    // the kind. The wish to go to the next scene is kept in the loop flag.
    if (isCountdown()) {
        setCountdownType(type);
        setTitle(countdownTitle());
        setMovieAutoPlays(autostart);
        setMovieLoops(gotoNextScene);
        clearCache();
    } else {
        std::u16string title = words.string();
        std::replace(title.begin(), title.end(), u'\n', u' ');
        setTitle(utf8FromUtf16(title));
    }
    repositionFromOldWidth(oldWidth);
    // A step of 0 asks for no change, yet runs the scale through magnify's limits again, as the
    // new words may have another size.
    magnify(0, centerPoint());
}

// ---------------------------------------------------------------------------
// Countdowns

std::string HVOverlay::_countdownText() const {
    const std::string type = countdownType();
    const double now = timeIntervalSinceReferenceDate();
    if (type == "clock") {
        static const QString format = mediumTimeFormat();
        return QLocale::system().toString(dateOfReferenceSeconds(now).time(), format).toStdString();
    }
    const bool up = type == "up";
    // While not playing, time stands still at pausedTime. The countdown to a date uses `now`
    // instead and so runs on through a pause.
    const double t = movieIsPlaying() ? now : pausedTime();
    long long S = 0;
    if (type.empty() || type == "datetime") {
        S = (long long)std::trunc(double(endTime()) - now);
    } else if (up) {
        S = (long long)std::trunc(t - startTime());
    } else if (type == "fixed") {
        // endTime is a length here, taken within one day: with 300, a start of 1000 and a time of
        // 1100, 200 seconds remain and the text is 3:20. Once the length has passed it stays at 0.
        S = std::max(0LL, (long long)std::trunc(double(endTime() % 86400) + startTime() - t));
    }
    const Parts p = partsOf(S, up);
    char buffer[64];
    if (up) {
        const double d = t - startTime();
        // 65.25 seconds read 1:05.25. The fraction is cut and not rounded, so it cannot reach 100
        // and need a third digit.
        const int hundredths = std::max(0, int(std::trunc((d - std::trunc(d)) * 100)));
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%02d", p.minutes, p.seconds, hundredths);
    } else if (p.days > 0) {
        // Leading units of zero are dropped: 93784 seconds read 1:02:03:04, and 3725 read 1:02:05.
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld:%02lld", p.days, p.hours, p.minutes, p.seconds);
    } else if (p.hours > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", p.hours, p.minutes, p.seconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", p.minutes, p.seconds);
    }
    return buffer;
}

std::string HVOverlay::countdownTitle() const {
    const std::string type = countdownType();
    if (type.empty() || type == "datetime") {
        const QString end =
            QLocale::system().toString(dateOfReferenceSeconds(double(endTime())).time(), QLocale::ShortFormat);
        return "Countdown to " + end.toStdString();
    }
    if (type == "fixed") {
        // A length of 300 gives "5:00 Countdown". Whole days are not shown, in line with
        // _countdownText, which takes the length within one day.
        const Parts p = partsOf(endTime(), false);
        char buffer[64];
        if (p.hours == 0) {
            std::snprintf(buffer, sizeof buffer, "%lld:%02lld", p.minutes, p.seconds);
        } else {
            std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", p.hours, p.minutes, p.seconds);
        }
        return std::string(buffer) + " Countdown";
    }
    if (type == "up") return "Stopwatch";
    if (type == "clock") return "Clock";
    return "Countdown";
}

void HVOverlay::setCountdownText(const std::string& words) {
    const AttributedText current = text();
    // The new words take the look of the first character; an empty text has none to pass on and is
    // left as it is.
    if (current.empty()) return;
    setText(AttributedText(utf16FromUtf8(words), current.attributesAt(0)));
}

}  // namespace hv
