// A PDF dropped on an overlay, its pages drawn as the overlay draws them
// (HVOverlay::imageFromPDFFile): the first page (on white paper, or on none
// for a file of odd length) and the last page.
//
// Input: the PDF file.
//
// Promises checked: nothing crashes or reads past its end; the page count is
// never negative; a page drawn, its renderer's bitmap and the copy made of it
// stay within the picture budget together, with no more pixels than a 4K
// picture; a page asked for beyond the last is the last page, within the
// same limits.
#include <cstdint>
#include <string>

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <memory>
#include <poppler-qt6.h>

#include "scenes/model/HVOverlay.h"
#include "scenes/model/PictureBudget.h"
#include "tests/fuzz/FuzzStudio.h"

using hv::fuzz::brokenPromise;

namespace {

hv::HVOverlayRef gOverlay;

void checkPage(const QImage& page, std::int64_t number) {
    if (page.isNull()) return;
    const std::size_t bytes = hv::pictureBytes(page.width(), page.height());
    if (!hv::fitsPictureBudget(hv::timesBytes(bytes, 3)) || double(page.width()) * page.height() > hv::kMaxPagePixels)
        brokenPromise("page %lld drawn at %dx%d", (long long)number, page.width(), page.height());
}

// Two pages as Qt's PDF writer makes them (text in an embedded font, a
// picture, a filled shape), and one page written by hand.
hv::fuzz::Seeds seeds() {
    QByteArray written;
    {
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(120, 60), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 12));
        painter.drawText(QPointF(4, 20), "On air");
        QImage dot(4, 4, QImage::Format_ARGB32);
        dot.fill(Qt::red);
        painter.drawImage(QPointF(80, 8), dot);
        writer.newPage();
        painter.fillRect(QRectF(10, 10, 40, 20), Qt::blue);
    }
    const std::string byHand =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 64 32] /Rotate 90 /Contents 4 0 R >> endobj\n"
        "4 0 obj << /Length 25 >>\nstream\n1 0 0 rg 0 0 32 16 re f\nendstream endobj\n"
        "trailer << /Root 1 0 R >>\n%%EOF\n";
    return {{"seed-two-pages", std::string(written.constData(), std::size_t(written.size()))},
            {"seed-by-hand", byHand}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::startQuietStudio("pdf_pages_fuzz");
    hv::fuzz::writeSeedsIfAsked(seeds);
    gOverlay = hv::HVOverlay::initWithImage(QImage(1, 1, QImage::Format_ARGB32));
    if (!gOverlay) brokenPromise("no overlay to draw pages with");
    // The reader's global tables (fonts, encodings) are built while any
    // document lives: one kept open spares building them again per input.
    const std::string page = seeds().back().second;
    static std::unique_ptr<Poppler::Document> kept =
        Poppler::Document::loadFromData(QByteArray(page.data(), qsizetype(page.size())));
    if (!kept) brokenPromise("the hand-written page did not read");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = hv::fuzz::scratchFolder() / "dropped.pdf";
    hv::fuzz::writeFile(file, {data, size});
    gOverlay->setNumPages(0);
    // On white paper or on none, as the file's length is even or odd.
    gOverlay->setIsTransparent(size % 2 == 1);
    checkPage(gOverlay->imageFromPDFFile(file, 0), 0);
    const std::int64_t pages = gOverlay->numPages();
    if (pages < 0) brokenPromise("%lld pages", (long long)pages);
    if (pages > 1) checkPage(gOverlay->imageFromPDFFile(file, pages - 1), pages - 1);
    if (pages > 0) checkPage(gOverlay->imageFromPDFFile(file, pages), pages - 1);
    return 0;
}
