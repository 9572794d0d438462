// What an overlay looks like once rendered: countdown and clock texts, the
// text box with its padding and wrap widths, ticker strips, right-to-left
// detection, attachment sizes, PDF pages on white or transparent paper, GIF
// frames, delays and loop counts (GIFs written here with giflib), and turned
// movie frames. Time comes from an injected clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>
#include <cmath>
#include <thread>

#include <gif_lib.h>

#include "platform/foundation/Dispatch.h"
#include "scenes/model/HVOverlay.h"
#include "tests/support/CompositorMovies.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"

namespace hv {
namespace {

using test::OverlaysFakeCanvas;
using test::OverlaysFakeViewController;

// 800000000 is 9259 whole days plus 22400 s, so the tests start at 06:13:20 UTC. The clock and end
// time texts expected below (6:14:05, 7:13) follow from that time of day.
constexpr double kNow = 800000000;  // seconds since 2001

// The injected clock reads the member now at each call, so a test moves time by assigning to now
// and nothing here waits for real seconds to pass.
class OverlayRenderingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone is fixed before any text is made, because the clock and end time texts contain
        // a local time of day and would otherwise depend on the machine's zone. tzset makes the C
        // library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        HVOverlay::setClock([this] { return now; });
        // Widgets' site icons are never fetched from outside this machine.
        HVOverlay::setFavIconFetcher([](const std::string&, double) { return std::optional<QByteArray>(); });
    }
    void TearDown() override {
        // The clock lambda holds a pointer to this fixture, which is destroyed after each test.
        // Left installed, it would read freed memory the next time an overlay asked for the time.
        HVOverlay::setClock(nullptr);
        HVOverlay::setFavIconFetcher(nullptr);
    }

    // The text is white and opaque, so a pixel of a coloured band can be told from a pixel of a
    // letter.
    static TextAttributes font(double size) {
        TextAttributes a;
        a.fontName = "DejaVu Sans";
        a.fontSize = size;
        a.color = {1, 1, 1, 1};
        return a;
    }
    // Passing std::nullopt as bkgnd means no box at all, and so no padding; a colour, even a
    // partly transparent one, gives the box with its padding and rounded corners.
    static HVOverlayRef textOverlay(const std::string& words, std::optional<image::Color> bkgnd, double size = 30) {
        HVOverlayRef overlay = HVOverlay::initWithText(AttributedText::fromUtf8(words, font(size)), bkgnd, 0);
        return overlay;
    }
    // The paused time starts equal to the start time, so a stopwatch that is not playing has run
    // for zero seconds until a test moves its paused time. What end means depends on type: a
    // length in seconds for "fixed", a moment in seconds since 2001 for "datetime".
    HVOverlayRef countdown(const std::string& type, std::int64_t end, double start, bool playing) {
        HVOverlayRef overlay = textOverlay("0:00", std::nullopt);
        overlay->setIsCountdown(true);
        overlay->setCountdownType(type);
        overlay->setEndTime(end);
        overlay->setStartTime(start);
        overlay->setPausedTime(start);
        overlay->setMovieIsPlaying(playing);
        return overlay;
    }

    double now = kNow;
    OverlaysFakeViewController main;
    // The canvas size gives the numbers used below: ticker strips are 1920 wide plus padding, and
    // an 800 × 450 widget fills the screen at 1920 / 800 = 1080 / 450 = 2.4.
    OverlaysFakeCanvas canvas{1920, 1080, 1.5f};
    test::TempDir dir;
};

TEST_F(OverlayRenderingTest, CountdownTextsAndTitles) {
    struct Case {
        std::string type;
        std::int64_t end;
        double start;
        double elapsed;
        std::string text, title;
        bool expired;
    };
    // With 90 s fixed and 30 s gone, 60 s are left, so the text is 1:00 while the title keeps the
    // full length, 1:30. At 95 s the text stops at 0:00 and does not go negative. 90000 s is a day
    // and an hour, yet a fixed length shows only 1:00:00, whereas the end time case prints its day
    // as 1:02:03:04. A stopwatch shows hundredths and does not roll minutes into hours: 7200 s is
    // 120:00.00.
    const Case cases[] = {
        {"fixed", 90000, kNow, 0, "1:00:00", "1:00:00 Countdown", false},
        {"fixed", 90, kNow, 30, "1:00", "1:30 Countdown", false},
        {"fixed", 90, kNow, 95, "0:00", "1:30 Countdown", true},
        {"datetime", std::int64_t(kNow) - 5, 0, 0, "0:00", "", true},
        {"", std::int64_t(kNow) + 86400 + 2 * 3600 + 3 * 60 + 4, 0, 0, "1:02:03:04", "", false},
        {"datetime", std::int64_t(kNow) + 3 * 3600 + 7, 0, 0, "3:00:07", "", false},
        {"up", 0, kNow, 75.5, "1:15.50", "Stopwatch", false},
        {"up", 0, kNow, 7200, "120:00.00", "Stopwatch", false},
        {"other", 0, kNow, 10, "0:00", "Countdown", false},
    };
    for (const Case& c : cases) {
        // The clock is put back before each overlay is made, since the case before left it moved.
        // The end times in the table are counted from kNow and would be off otherwise.
        now = kNow;
        HVOverlayRef overlay = countdown(c.type, c.end, c.start, true);
        now = kNow + c.elapsed;
        EXPECT_EQ(overlay->_countdownText(), c.text) << c.type << " " << c.end;
        EXPECT_EQ(overlay->countdownExpired(), c.expired) << c.type << " " << c.end;
        // An empty title in the table means that it is not compared here. The titles of end times
        // contain a formatted time and are checked by their parts below.
        if (!c.title.empty()) {
            EXPECT_EQ(overlay->countdownTitle(), c.title) << c.type;
        }
    }
    // A stopped stopwatch shows the time at which it was paused.
    HVOverlayRef paused = countdown("up", 0, kNow, false);
    // 61 s lie between the start and the pause, so the text must stay at 1:01.00 although the
    // clock runs on to 500 s.
    paused->setPausedTime(kNow + 61);
    now = kNow + 500;
    EXPECT_EQ(paused->_countdownText(), "1:01.00");
    // The title of an end time names it in the short time style; the clock shows seconds.
    HVOverlayRef to = countdown("datetime", std::int64_t(kNow) + 3600, 0, true);
    // rfind with position 0 can only match at the very start, so this is a test of the prefix. The
    // time itself is searched for anywhere in the title, which leaves the rest of its format open:
    // 06:13:20 plus 3600 s gives 7:13.
    EXPECT_EQ(to->countdownTitle().rfind("Countdown to ", 0), 0u);
    EXPECT_NE(to->countdownTitle().find("7:13"), std::string::npos) << to->countdownTitle();
    HVOverlayRef clock = countdown("clock", 0, 0, true);
    EXPECT_EQ(clock->countdownTitle(), "Clock");
    now = kNow + 45;  // 800000045 s after 2001 is 06:14:05 UTC
    EXPECT_NE(clock->_countdownText().find("6:14:05"), std::string::npos) << clock->_countdownText();
}

TEST_F(OverlayRenderingTest, ARunningCountdownRendersANewPictureEachSecond) {
    HVOverlayRef overlay = countdown("fixed", 600, kNow, true);
    // Rendering also rewrites the overlay's text: it was made with "0:00" and reads "10:00" after
    // this call. For a countdown, text() is therefore only as recent as the last image().
    const QImage first = overlay->image();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(overlay->text().utf8(), "10:00");
    // Copies of a QImage that share their data have the same cacheKey, while a newly painted
    // picture gets another one even when its pixels are equal. Equal keys therefore show that
    // nothing was drawn again.
    EXPECT_EQ(overlay->image().cacheKey(), first.cacheKey()) << "same second: the kept picture";
    now += 1;
    const QImage second = overlay->image();
    EXPECT_EQ(overlay->text().utf8(), "9:59");
    EXPECT_NE(second.cacheKey(), first.cacheKey());
}

TEST_F(OverlayRenderingTest, ABackgroundPadsByTheLineHeight) {
    for (double size : {20.0, 34.36, 50.0}) {
        HVOverlayRef bare = textOverlay("Padding", std::nullopt, size);
        HVOverlayRef boxed = textOverlay("Padding", image::Color{0, 0, 1, 0.8}, size);
        const QImage plain = bare->unscaledImage(), box = boxed->unscaledImage();
        ASSERT_FALSE(plain.isNull());
        ASSERT_FALSE(box.isNull());
        const double hn = plain.height();  // one line, no background: the line's height
        // The plain picture is wider than its text by the part of the last letter that hangs over.
        // This is taken off below, because the padding of the box is measured from the width
        // without it.
        const double right = bare->textInnerRect(false).right;
        EXPECT_NEAR(box.height() - plain.height(), std::trunc(0.4 * hn), 1.01) << size;
        EXPECT_NEAR(box.width() - (plain.width() - right), std::trunc(0.7 * hn), 1.01) << size;
        // The band fills the box: opaque blue at a corner's inside, nothing outside the rounding.
        const QColor inside = box.pixelColor(box.width() / 2, 2);
        EXPECT_GT(inside.blue(), 150) << size;
        EXPECT_EQ(qAlpha(box.pixel(0, 0)), 0) << "rounded corner";
    }
    // A line 40 points high pads 28 across and 16 up and down.
    HVOverlayRef forty = textOverlay("Padding", image::Color{0, 0, 1, 1}, 10);
    double size = 10;
    while (forty->unscaledImage().height() < 40 && size < 100) {
        size += 0.05;
        forty->setText(AttributedText::fromUtf8("Padding", font(size)));
        forty->clearCache();
    }
    HVOverlayRef fortyBare = textOverlay("Padding", std::nullopt, size);
    if (fortyBare->unscaledImage().height() == 40) {
        EXPECT_EQ(forty->unscaledImage().height(), 40 + 16);
    }
}

TEST_F(OverlayRenderingTest, TextWrapsAtTheLimitOfItsWidth) {
    std::string words;
    // 600 characters are far more than fit on one line at the widest limit, so each case has to
    // wrap.
    for (int i = 0; i < 120; ++i) words += "wrap ";
    const float s = 1.5f;
    struct Case {
        // A width of -1 stands for no chosen width and wraps at 1000, a width of 600 is used as it
        // is, and 2000 is cut to the largest, 1280. Times the scale of 1.5 the limits are 1500,
        // 900 and 1920 pixels.
        float width;
        double limit;
    };
    // Unscaled effective scale 1.5 on a 1920 canvas at backing 1.5: scale() = stored scale.
    for (const Case& c : {Case{-1, 1000 * s}, Case{600, 600 * s}, Case{2000, 1280 * s}}) {
        HVOverlayRef overlay = textOverlay(words, std::nullopt, 20);
        overlay->setStoredScale(s);
        overlay->setWidth(c.width);
        const QImage picture = overlay->image();
        ASSERT_FALSE(picture.isNull());
        const double right = overlay->textInnerRect(true).right;
        // The limit applies to the text's advance. The overhang of the last letter comes on top of
        // it, plus one pixel for rounding.
        EXPECT_LE(picture.width(), c.limit + right + 1) << c.width;
        // A line ends where the next word no longer fits, so what stays unused is less than one
        // word. The lower bound shows that the text really runs up to its limit and does not wrap
        // too early.
        EXPECT_GT(picture.width(), c.limit - 100) << c.width;
        EXPECT_GT(picture.height(), 40) << "several lines";
    }
}

TEST_F(OverlayRenderingTest, TickerStripsSpanTheCanvasPlusPadding) {
    // The line feed is there on purpose: a ticker is one line, so the text must come out no higher
    // than the band.
    HVOverlayRef ticker = textOverlay("News\nof the day", image::Color{1, 0, 0, 1}, 30);
    ticker->setIsTicker(true);
    const QImage text = ticker->image(), band = ticker->bkgndImage();
    ASSERT_FALSE(text.isNull());
    ASSERT_FALSE(band.isNull());
    // The band is the line height plus 0.4 of it, so dividing by 1.4 gives the line height back. A
    // band 49 high means a line of 35 and a horizontal padding of trunc(24.5) = 24.
    const double hn = band.height() / 1.4;
    const int padX = int(std::trunc(0.7 * std::round(hn)));
    EXPECT_NEAR(text.width(), 1920 + padX, 2);
    EXPECT_EQ(band.width(), text.width());
    // tickerWidth covers the text and its padding, not the whole strip. For this short text it
    // must stay below the canvas width, yet be more than the padding alone.
    EXPECT_LT(ticker->tickerWidth(), 1920);
    EXPECT_GT(ticker->tickerWidth(), padX);
    // The text strip has no band (transparent away from the text); the band strip no text.
    EXPECT_EQ(qAlpha(text.pixel(text.width() - 5, text.height() / 2)), 0);
    EXPECT_EQ(band.pixelColor(band.width() - 30, band.height() / 2), QColor(255, 0, 0));
    EXPECT_EQ(band.pixelColor(padX / 2 + 5, band.height() / 2), QColor(255, 0, 0)) << "no white text on the band";
    EXPECT_EQ(text.height(), band.height()) << "one line: the line feed became a blank";
}

TEST_F(OverlayRenderingTest, RightToLeftScriptsAlignRight) {
    // 1 is right alignment and 0 is not. One Arabic word inside a Latin sentence does not turn the
    // whole text, and an empty string counts as left-to-right.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"مرحبا بالعالم", 1}, {"שלום עולם", 1}, {"سلام دنیا", 1}, {"یہ اردو ہے", 1},
        {"Hello world", 0},   {"Привет", 0},    {"", 0},          {"News مرحبا and more words here", 0},
    };
    for (const auto& [words, expected] : cases)
        EXPECT_EQ(HVOverlay::alignmentForString(utf16FromUtf8(words)), expected) << words;
    HVOverlayRef ticker = textOverlay("שלום עולם", std::nullopt);
    ticker->setIsTicker(true);
    // The picture is not used. The call is here because rtl() is read from the overlay after it
    // has been rendered.
    ticker->image();
    EXPECT_TRUE(ticker->rtl());
    HVOverlayRef latin = textOverlay("Hello", std::nullopt);
    latin->setIsTicker(true);
    latin->image();
    EXPECT_FALSE(latin->rtl());
}

TEST_F(OverlayRenderingTest, AttachmentHeightsFollowTheirLine) {
    // The picture is 40 × 20, so a correct width is twice the height in each case below.
    QImage face(40, 20, QImage::Format_ARGB32);
    face.fill(Qt::green);
    // One attachment is shared by all the cases. fixAttachments must put a new one into the text
    // and leave this one alone, or a size set for one case would reach the next, and in the
    // program other texts that hold it.
    auto picture = std::make_shared<TextAttachment>(TextAttachment{face, {}});
    auto missing = std::make_shared<TextAttachment>(TextAttachment{QImage(), {}});
    HVOverlayRef overlay = textOverlay("x", std::nullopt);
    overlay->setStoredScale(2);
    const double s = overlay->scale();
    struct Case {
        std::u16string text;
        std::size_t place;
        bool display;
        double height;
    };
    // U+FFFC is the character that stands for an attachment, and place is its index in UTF-16
    // units: "Ann" and the line feed take up 0 to 3, so the second line starts at 4. At font size
    // 20, a picture on the first of two lines gets 15 times the scale for display and 10
    // otherwise. On the last or only line it gets 1.2 × 20 = 24, times the scale for display.
    const Case cases[] = {
        {u"\uFFFC Ann\nHello", 0, true, 15 * s}, {u"\uFFFC Ann\nHello", 0, false, 10},
        {u"Ann\n\uFFFC Hello", 4, true, 24 * s}, {u"Ann\n\uFFFC Hello", 4, false, 24},
        {u"\uFFFC Ann", 0, true, 24 * s},
    };
    for (const Case& c : cases) {
        AttributedText text(c.text, font(20));
        text.setAttachment(c.place, picture);
        overlay->fixAttachments(text, c.display);
        const TextAttachmentRef fixed = text.attributesAt(c.place).attachment;
        ASSERT_TRUE(fixed);
        EXPECT_NE(fixed, picture) << "a new attachment";
        EXPECT_NEAR(fixed->bounds.height, c.height, 1e-9);
        EXPECT_NEAR(fixed->bounds.width, 2 * c.height, 1e-9) << "aspect 2";
    }
    // A missing picture gets no size (no division by its zero height) and the text still renders.
    AttributedText text(u"\uFFFC Ann", font(20));
    text.setAttachment(0, missing);
    overlay->fixAttachments(text, true);
    EXPECT_EQ(text.attributesAt(0).attachment->bounds.width, 0);
    EXPECT_EQ(text.attributesAt(0).attachment->bounds.height, 0);
    overlay->setText(text);
    EXPECT_FALSE(overlay->image().isNull());
    // A text of only a missing picture has no width: "zero image", nothing rendered.
    test::LogLines log;
    AttributedText only(u"\uFFFC", font(20));
    only.setAttachment(0, missing);
    HVOverlayRef empty = textOverlay("x", std::nullopt);
    empty->setText(only);
    EXPECT_TRUE(empty->image().isNull());
    EXPECT_TRUE(log.contains("zero image"));
}

TEST_F(OverlayRenderingTest, TextInnerValuesComeFromTheFontsMeasures) {
    HVOverlayRef overlay = textOverlay("Type", std::nullopt, 40);
    overlay->setStoredScale(1.5f);
    // The flag chooses between font units and pixels at the overlay's scale. The scaled values may
    // be rounded, so they are compared to within one pixel.
    const HVOverlay::TextInnerRect plain = overlay->textInnerRect(false), scaled = overlay->textInnerRect(true);
    EXPECT_GT(plain.bottom, 5);
    EXPECT_NEAR(scaled.bottom, plain.bottom * overlay->scale(), 1.0);
    EXPECT_GE(plain.right, 0);
    TextAttributes italic = font(60);
    italic.italic = true;
    HVOverlayRef leaning = HVOverlay::initWithText(AttributedText::fromUtf8("ff", italic), std::nullopt, 0);
    EXPECT_GE(leaning->textInnerRect(false).right, 1) << "an italic f hangs over its advance";
    HVOverlayRef none = HVOverlay::create();
    none->setIsText(true);
    HVOverlay::TextInnerRect inner;
    // With no text there is nothing to measure. This overload says so by returning no value, which
    // callers have to check before they use the rectangle, and image() is null for such an
    // overlay.
    EXPECT_FALSE(none->textInnerRect(inner, true).has_value());
    EXPECT_TRUE(none->image().isNull());
}

TEST_F(OverlayRenderingTest, ShadowsAreDrawnAroundTheText) {
    // Counts the pixels that are not fully transparent, so even the faintest edge of a shadow adds
    // to the number. It compares how far the drawing reaches, not its colour.
    auto covered = [](double size, std::optional<double> radius) {
        TextAttributes a = font(size);
        a.color = {0, 0, 1, 1};
        a.shadowRadius = radius;
        HVOverlayRef overlay = HVOverlay::initWithText(AttributedText::fromUtf8("I", a), std::nullopt, 0);
        const QImage picture = overlay->unscaledImage();
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
        return n;
    };
    const int bare = covered(40, std::nullopt);
    ASSERT_GT(bare, 0);
    // The radius works as a choice of shadow: 5 and 10 each draw one and 7 draws none. A new
    // radius has to be known to the renderer before it has any effect.
    EXPECT_GT(covered(40, 5.0), bare) << "black shadow";
    EXPECT_GT(covered(40, 10.0), bare) << "white shadow";
    EXPECT_EQ(covered(40, 7.0), bare) << "other radii: none";
}

std::string writePDF(const std::filesystem::path& path, int pages) {
    QPdfWriter writer(QString::fromStdString(path.string()));
    // At 72 dots per inch one device unit is one point, so the page and the rectangle below use
    // the same 200 × 100 coordinates.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The painter is declared after the writer and so is destroyed first. It has to finish
    // painting while its device still exists, and the file is complete only once the function has
    // returned.
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) writer.newPage();
        // Only the middle of the page is painted. The outer 50 points at the sides and 25 at the
        // top and bottom stay bare, which lets a test look at the paper in a corner.
        painter.fillRect(QRectF(50, 25, 100, 50), i == 0 ? Qt::red : Qt::blue);
    }
    return path.string();
}

TEST_F(OverlayRenderingTest, PDFPagesOnWhiteOrTransparentPaper) {
    const std::string pdf = writePDF(dir / "two.pdf", 2);
    for (bool transparent : {false, true}) {
        HVOverlayRef overlay = HVOverlay::initWithFile(pdf);
        ASSERT_NE(overlay, nullptr);
        overlay->setIsTransparent(transparent);
        // Page numbers count from 0, so 1 is the second page, the blue one.
        overlay->setPageNumber(1);
        // Paper and page were changed after the overlay was made. Clearing makes image() render
        // with the new choices instead of returning a picture kept from before.
        overlay->clearCache();
        const QImage page = overlay->image();
        ASSERT_FALSE(page.isNull());
        EXPECT_EQ(overlay->numPages(), 2);
        EXPECT_NEAR(page.width(), 200, 1);
        EXPECT_NEAR(page.height(), 100, 1);
        const QColor middle = page.pixelColor(page.width() / 2, page.height() / 2);
        EXPECT_GT(middle.blue(), 200) << "the second page";
        const QColor corner = page.pixelColor(3, 3);
        if (transparent) {
            EXPECT_EQ(corner.alpha(), 0);
        } else {
            EXPECT_EQ(corner, QColor(Qt::white));
        }
        EXPECT_EQ(overlay->cachedImageCGImage().size(), page.size());
    }
}

// A page before the first or past the last is never set: the nearest end
// is, so the overlay keeps a page to show. Before the document is read (a
// saved record loads) only pages before the first are refused; once read, a
// page past its end is its last.
TEST_F(OverlayRenderingTest, APDFsPageStaysInsideTheDocument) {
    HVOverlayRef overlay = HVOverlay::initWithFile(writePDF(dir / "two.pdf", 2));
    ASSERT_NE(overlay, nullptr);
    // A count of 0 means that the document has not been read, so there is no upper end to hold
    // page 5 against. Rendering reads the real count, 2, and moves the page to 1.
    overlay->setNumPages(0);
    overlay->setPageNumber(5);
    EXPECT_EQ(overlay->pageNumber(), 5) << "the page count is not known yet";
    overlay->clearCache();
    // Read, the document has two pages: the page asked for before is its last.
    const QImage last = overlay->image();
    ASSERT_FALSE(last.isNull());
    ASSERT_EQ(overlay->numPages(), 2);
    EXPECT_EQ(overlay->pageNumber(), 1);
    EXPECT_GT(last.pixelColor(last.width() / 2, last.height() / 2).blue(), 200);
    // A page outside the range moves to the nearest end and does not leave the page as it was: the
    // first case asks for -1 while page 1 is shown and gets 0, and the last asks for 7 while page
    // 0 is shown and gets 1.
    const struct {
        std::int64_t asked, kept;
        int blue;  // the first page is red, the second blue
    } cases[] = {{-1, 0, 0}, {1, 1, 255}, {2, 1, 255}, {0, 0, 0}, {7, 1, 255}};
    for (const auto& c : cases) {
        overlay->setPageNumber(c.asked);
        EXPECT_EQ(overlay->pageNumber(), c.kept) << "asked for " << c.asked;
        overlay->clearCache();
        const QImage page = overlay->image();
        ASSERT_FALSE(page.isNull()) << "page " << c.asked << " blanks the overlay";
        EXPECT_NEAR(page.pixelColor(page.width() / 2, page.height() / 2).blue(), c.blue, 30);
    }
}

// The picture's file is a pipe, so the render waits inside its read while the
// test clears the cache (a page turned or a text changed meanwhile): the
// picture of what the overlay was must not be kept, or the program would
// show it until the next change.
TEST_F(OverlayRenderingTest, APictureRenderedAcrossAClearIsNotKept) {
    QImage red(40, 20, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const std::string source = (dir / "red.png").string();
    ASSERT_TRUE(red.save(QString::fromStdString(source), "PNG"));
    HVOverlayRef overlay = HVOverlay::initWithFile(source);
    ASSERT_NE(overlay, nullptr);
    const std::string pipe = (dir / "slow.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The overlay reads its picture from the cache path, so pointing that at the pipe puts the
    // render under the test's control. The cache is cleared next, so that image() has to read and
    // cannot answer with a picture it already holds.
    overlay->setCachePath(pipe);
    overlay->clearCache();
    // Encoded before the render starts: a reader waiting in the pipe holds the
    // image formats' lock, which an encoder would wait for.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));

    // Written by the render thread and read here only after join, which is why it needs no lock.
    QImage rendered;
    std::thread render([&] { rendered = overlay->image(); });
    // The pipe opens for writing once the render has opened it for reading.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Opening a pipe for writing with O_NONBLOCK fails as long as nobody has it open for reading.
    // The first success therefore proves that the render is inside its read. The deadline keeps
    // the loop from running for ever if the render never gets there.
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd >= 0) {
        // The order matters: the reader is already waiting and has received no bytes, so this
        // clear falls in the middle of the render. Before the open it might come ahead of the
        // render, and after the write it might come too late.
        overlay->clearCache();
        ::fcntl(fd, F_SETFL, 0);
        // The pipe was switched back to blocking just before, so one write takes the whole
        // picture. Closing the descriptor afterwards gives the reader its end of file.
        EXPECT_EQ(::write(fd, png.constData(), size_t(png.size())), png.size());
        ::close(fd);
    }
    // Joined before the next ASSERT, because an ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    render.join();
    ASSERT_GE(fd, 0) << "the render never read its picture";
    EXPECT_EQ(rendered.size(), red.size()) << "the render itself completes";
    EXPECT_TRUE(overlay->cachedImage().isNull()) << "the picture rendered across the clear was kept";
}

// A GIF of `frames` frames of width × height in one colour each (the second
// colour drawn only in the top-left quarter), written with giflib.
struct GifFrame {
    int left, top, width, height;
    int colour;  // palette index: 0 red, 1 green, 2 blue
    int delay;   // centiseconds; -1: no control block
    // Disposal and delay share one control block, so a frame with a delay of -1 writes neither and
    // its disposal has no effect.
    int disposal = DISPOSAL_UNSPECIFIED;
};

// Returns the path, or an empty string if the file cannot be opened. Negative loops leave out the
// loop block altogether, which is different from writing a count of 0.
std::string writeGIF(const std::filesystem::path& path, int width, int height, const std::vector<GifFrame>& frames,
                     int loops) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return {};
    // giflib only makes colour maps whose size is a power of two, so a fourth colour fills up the
    // three that the frames use.
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Extension blocks belong to the 89a version of the format. The version is chosen before the
    // screen descriptor, because that call writes the file's header.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 2, 0, map);
    if (loops >= 0) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        // The block holds the number 1 and then the loop count as 16 bits with the low byte first:
        // 2 becomes 1, 2, 0 and 300 becomes 1, 44, 1.
        const unsigned char data[3] = {1, static_cast<unsigned char>(loops & 0xff),
                                       static_cast<unsigned char>(loops >> 8)};
        EGifPutExtensionBlock(gif, 3, data);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrame& f : frames) {
        if (f.delay >= 0) {
            // No transparent colour is set, so a frame covers its whole rectangle. The block has
            // to be written before the image it describes, as it applies to the next image in the
            // file.
            GraphicsControlBlock gcb{f.disposal, false, f.delay, NO_TRANSPARENT_COLOR};
            GifByteType bytes[4];
            EGifGCBToExtension(&gcb, bytes);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes);
        }
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // One row of palette indices serves all rows of the frame, since a frame has a single
        // colour. Without a map of its own, the frame looks its indices up in the palette of the
        // whole file.
        std::vector<GifPixelType> line(std::size_t(f.width), GifPixelType(f.colour));
        for (int y = 0; y < f.height; ++y) EGifPutLine(gif, line.data(), f.width);
    }
    // giflib made its own copy of the map with the screen descriptor, so this one still belongs to
    // the function and is freed here. Closing then writes the end of the file and frees gif.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return path.string();
}

TEST_F(OverlayRenderingTest, GIFFramesDelaysAndLoops) {
    struct Case {
        std::vector<GifFrame> frames;
        int loops;
        std::vector<float> delays;
        int loopCount;
        float minTime;
    };
    // Delays of 0 and 1 hundredths, and frames without a control block, count as 0.1 s, while 4
    // and 5 hundredths are kept. minTime is the smallest after that replacement: 5 and 1
    // hundredths give 0.05, not 0.01. Without a loop block the animation plays once, and a written
    // 0 stays 0.
    const Case cases[] = {
        {{{0, 0, 8, 8, 0, 5}, {0, 0, 8, 8, 1, 1}}, 2, {0.05f, 0.1f}, 2, 0.05f},
        {{{0, 0, 8, 8, 0, 0}, {0, 0, 8, 8, 1, -1}, {0, 0, 8, 8, 2, 30}}, -1, {0.1f, 0.1f, 0.3f}, 1, 0.1f},
        {{{0, 0, 8, 8, 0, -1}, {0, 0, 8, 8, 1, 4}}, 0, {0.1f, 0.04f}, 0, 0.04f},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = writeGIF(dir / ("case" + std::to_string(n++) + ".gif"), 8, 8, c.frames, c.loops);
        HVAnimatedImageRef gif = HVAnimatedImage::animationWithFile(path);
        ASSERT_NE(gif, nullptr) << n;
        ASSERT_EQ(gif->frameCount(), int(c.frames.size())) << n;
        for (int i = 0; i < gif->frameCount(); ++i) EXPECT_FLOAT_EQ(gif->delayAtIndex(i), c.delays[i]) << n << i;
        EXPECT_EQ(gif->loopCount(), c.loopCount) << n;
        EXPECT_FLOAT_EQ(gif->minTime(), c.minTime) << n;
    }
    // Frames are composited by their disposal: kept, cleared, or the one before restored.
    const std::string layered = writeGIF(dir / "layered.gif", 8, 8,
                                         {{0, 0, 8, 8, 0, 10, DISPOSAL_UNSPECIFIED},
                                          {0, 0, 4, 4, 1, 10, DISPOSE_BACKGROUND},
                                          {4, 4, 4, 4, 2, 10, DISPOSE_PREVIOUS},
                                          {0, 4, 2, 2, 1, 10}},
                                         0);
    HVAnimatedImageRef gif = HVAnimatedImage::animationWithFile(layered);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->frameCount(), 4);
    // A frame's disposal takes effect when the next one is drawn. The clearing of frame 1 is
    // therefore first seen in picture 2, and the restoring after frame 2 in picture 3. Frame 3
    // covers columns 0 to 1 and rows 4 to 5, so (1, 5) lies inside it.
    EXPECT_EQ(gif->imageAtIndex(1).pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_EQ(gif->imageAtIndex(1).pixelColor(6, 6), QColor(255, 0, 0)) << "frame 0 kept below";
    EXPECT_EQ(gif->imageAtIndex(2).pixelColor(1, 1).alpha(), 0) << "frame 1's area cleared";
    EXPECT_EQ(gif->imageAtIndex(2).pixelColor(6, 6), QColor(0, 0, 255));
    EXPECT_EQ(gif->imageAtIndex(3).pixelColor(6, 6), QColor(255, 0, 0)) << "frame 2 gave back what was below";
    EXPECT_EQ(gif->imageAtIndex(3).pixelColor(1, 5), QColor(0, 255, 0));
    // The overlay's picture is the first frame; its animation is decoded from the cache file.
    HVOverlayRef overlay = HVOverlay::initWithFile(layered);
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isGIF());
    // (1, 1) is red in frame 0 and green in frame 1, so this pixel tells which of them the overlay
    // shows.
    EXPECT_EQ(overlay->image().pixelColor(1, 1), QColor(255, 0, 0));
    ASSERT_NE(overlay->animation(), nullptr);
    EXPECT_EQ(overlay->animation()->frameCount(), 4);
    // A right signature is not enough: data that cannot be decoded gives a null animation, which
    // callers have to check for.
    EXPECT_EQ(HVAnimatedImage::animationWithData("GIF89a not really"), nullptr);
}

TEST_F(OverlayRenderingTest, AMissingCacheFileIsCachedAgainFromTheSource) {
    QImage red(30, 20, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const std::string source = (dir / "red.png").string();
    ASSERT_TRUE(red.save(QString::fromStdString(source)));
    HVOverlayRef overlay = HVOverlay::initWithFile(source);
    ASSERT_NE(overlay, nullptr);
    const std::string cache = overlay->cachePath();
    std::filesystem::remove(cache);
    // Without this the overlay could answer from a picture in memory and never notice that its
    // file is gone.
    overlay->clearCache();
    EXPECT_EQ(overlay->image().size(), QSize(30, 20));
    EXPECT_EQ(overlay->cachePath(), cache) << "stored records stay valid";
    EXPECT_TRUE(std::filesystem::exists(cache));
}

TEST_F(OverlayRenderingTest, MovieFramesAreTurnedByTheTracksRotation) {
    const auto upright = dir / "upright.mp4", turned = dir / "turned.mp4";
    // The helper returns an empty string when it succeeds, so a failure prints its message. The
    // numbers are width, height, frames per second and seconds, with an optional rotation in
    // degrees last.
    ASSERT_EQ(test::makeCompositorMovie(upright, "blue", 64, 48, 10, 0.5), "");
    ASSERT_EQ(test::makeCompositorMovie(turned, "blue", 64, 48, 10, 0.5, 90), "");
    HVOverlayRef plain = HVOverlay::initWithMovieFile(upright.string());
    HVOverlayRef quarter = HVOverlay::initWithMovieFile(turned.string());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(plain->image().size(), QSize(64, 48));
    // Only a rotation other than zero is asked for, which leaves its sign open. The swapped sides
    // on the next line show that the frame really is turned.
    EXPECT_NE(quarter->movieRotationDegrees(), 0);
    EXPECT_EQ(quarter->image().size(), QSize(48, 64));
    EXPECT_GT(plain->image().pixelColor(10, 10).blue(), 200);
    EXPECT_TRUE(plain->cachedImageCGImage().isNull()) << "a frame keeps no bitmap";
}

TEST_F(OverlayRenderingTest, TurnedMovieFramesStandAsFFmpegShowsThem) {
    // Left half red, right half blue, tagged to be shown turned a quarter.
    const auto plain = dir / "halves.mp4", turned = dir / "halves-turned.mp4";
    ASSERT_EQ(
        test::runTool(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x32:r=10:d=0.5", "-vf",
             "geq=r='if(lt(X,32),255,0)':g=0:b='if(lt(X,32),0,255)'", "-c:v", "mpeg4", "-q:v", "2", plain.string()})
            .exitStatus,
        0);
    // Copying the stream leaves the encoded frames as they are, 64 × 32, and only adds the
    // rotation tag. Any turn seen later comes from whoever decodes the file.
    ASSERT_EQ(test::runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
                             "-metadata:s:v:0", "rotate=90", turned.string()})
                  .exitStatus,
              0);
    const auto shown = dir / "shown.png";
    // ffmpeg applies the rotation tag by itself when it decodes, so the picture it writes serves
    // as the reference for the direction of the turn.
    ASSERT_EQ(test::runTool(
                  {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", turned.string(), "-frames:v", "1", shown.string()})
                  .exitStatus,
              0);
    const QImage reference(QString::fromStdString(shown.string()));
    ASSERT_EQ(reference.size(), QSize(32, 64)) << "ffmpeg turns it upright";
    HVOverlayRef movie = HVOverlay::initWithMovieFile(turned.string());
    ASSERT_NE(movie, nullptr);
    const QImage picture = movie->image();
    ASSERT_EQ(picture.size(), reference.size());
    // After a quarter turn the two halves lie one above the other and meet at row 32, so these
    // points fall on different colours. A turn in the wrong direction would still have the right
    // size but would swap them.
    for (const QPoint p : {QPoint(16, 10), QPoint(16, 54)}) {
        const QColor ours = picture.pixelColor(p), theirs = reference.pixelColor(p);
        // The video is lossy and the two ways of decoding it may round differently, so only the
        // dominant colour is compared and not the exact value.
        EXPECT_EQ(ours.red() > 128, theirs.red() > 128) << p.x() << "," << p.y();
        EXPECT_EQ(ours.blue() > 128, theirs.blue() > 128) << p.x() << "," << p.y();
    }
}

TEST_F(OverlayRenderingTest, OneFrameMoviesAreNotAdded) {
    const auto one = dir / "one.mp4";
    // 10 frames per second for 0.1 s make exactly one frame.
    ASSERT_EQ(test::makeCompositorMovie(one, "red", 32, 32, 10, 0.1), "");
    // The log is captured before the overlay is made, since the message is written during that
    // call.
    test::LogLines log;
    EXPECT_EQ(HVOverlay::initWithMovieFile(one.string()), nullptr);
    EXPECT_TRUE(log.contains("one frame movie"));
    // This has to be an ASSERT: calling back() on an empty list is undefined, so the test must
    // stop here if no error was shown.
    ASSERT_FALSE(main.errors.empty());
    EXPECT_EQ(main.errors.back().first, "Overlay Not Added");
}

TEST_F(OverlayRenderingTest, MovieFrameIntervalsAndRotation) {
    struct Case {
        int fps;
        double interval;
    };
    // The interval is one frame of the movie, but not shorter than 1/60 s: a movie of 120 frames
    // per second is shown every 1/60 s, not every 1/120.
    for (const Case& c : {Case{24, 1.0 / 24}, Case{30, 1.0 / 30}, Case{120, 1.0 / 60}}) {
        const auto file = dir / ("m" + std::to_string(c.fps) + ".mp4");
        ASSERT_EQ(test::makeCompositorMovie(file, "red", 32, 32, c.fps, 0.5), "");
        HVOverlayRef movie = HVOverlay::initWithMovieFile(file.string());
        ASSERT_NE(movie, nullptr);
        EXPECT_NEAR(movie->movieFrameInterval(), c.interval, 1e-9) << c.fps;
    }
    EXPECT_EQ(HVOverlay::create()->movieFrameInterval(), 0) << "no frame rate";
    const auto turned = dir / "turned.mp4", upright = dir / "upright.mp4";
    ASSERT_EQ(test::makeCompositorMovie(turned, "red", 32, 16, 10, 0.5, 90), "");
    ASSERT_EQ(test::makeCompositorMovie(upright, "red", 32, 16, 10, 0.5), "");
    HVOverlayRef quarter = HVOverlay::initWithMovieFile(turned.string());
    HVOverlayRef plain = HVOverlay::initWithMovieFile(upright.string());
    ASSERT_NE(quarter, nullptr);
    ASSERT_NE(plain, nullptr);
    media::PixelBufferRef frame = quarter->readNextMovieFrame(false);
    ASSERT_NE(frame, nullptr);
    media::AttachmentMode mode{};
    // The rotation travels with the frame itself, so whoever draws the buffer can turn it without
    // asking the overlay. An upright movie's frame has no such attachment, not one of 0, so its
    // absence has to be read as no turn.
    std::optional<Value> degrees = frame->attachment("movieRotationDegrees", &mode);
    ASSERT_TRUE(degrees.has_value());
    EXPECT_EQ(std::abs(degrees->get<int>()), 90);
    EXPECT_EQ(mode, media::AttachmentMode::ShouldNotPropagate);
    media::PixelBufferRef straight = plain->readNextMovieFrame(false);
    ASSERT_NE(straight, nullptr);
    EXPECT_FALSE(straight->attachment("movieRotationDegrees").has_value());
}

TEST_F(OverlayRenderingTest, SeekingShowsTheFrameAtThatTime) {
    const auto file = dir / "long.mp4";
    ASSERT_EQ(test::makeCompositorMovie(file, "red", 32, 32, 10, 14), "");
    HVOverlayRef movie = HVOverlay::initWithMovieFile(file.string());
    ASSERT_NE(movie, nullptr);
    movie->movieSeekToSeconds(12.5);
    // Frames are 0.1 s apart, so 0.051 is half a frame and a little for rounding: the frame shown
    // has to be the one nearest to the time asked for.
    EXPECT_NEAR(movie->movieCurrentTime(), 12.5, 0.051);
    EXPECT_NE(movie->movieLastImageBuffer(), nullptr);
    // After a seek the last time is back at -1, and cancelling sets it to the same value below.
    EXPECT_FLOAT_EQ(movie->movieLastTime(), -1);
    // The next frame read follows the shown one.
    ASSERT_NE(movie->readNextMovieFrame(false), nullptr);
    // Reading goes on from the frame that the seek has already shown: 12.5 + 0.1 = 12.6. Getting
    // 12.5 again would mean that the same frame is delivered twice.
    EXPECT_NEAR(movie->movieCurrentTime(), 12.6, 0.051);
    movie->cancelMovie();
    EXPECT_EQ(movie->readNextMovieFrame(false), nullptr);
    EXPECT_FALSE(movie->movieIsPlaying());
    EXPECT_FLOAT_EQ(movie->movieLastTime(), -1);
}

TEST_F(OverlayRenderingTest, MoviesEndByTheirChoices) {
    const auto file = dir / "short.mp4";
    ASSERT_EQ(test::makeCompositorMovie(file, "red", 32, 32, 10, 0.5), "");
    struct Case {
        // Looping goes on playing and keeps a frame. Without it the movie stops at its end, and
        // autoHides then decides whether the last frame stays on show or is dropped.
        bool loops, autoHides;
        bool playingAfter, frameAfter;
    };
    for (const Case& c :
         {Case{false, false, false, true}, Case{false, true, false, false}, Case{true, false, true, true}}) {
        HVOverlayRef movie = HVOverlay::initWithMovieFile(file.string());
        ASSERT_NE(movie, nullptr);
        movie->setMovieLoops(c.loops);
        movie->setMovieAutoHides(c.autoHides);
        int frames = 0;
        // The movie has 0.5 × 10 = 5 frames, so 12 reads pass its end twice when it loops. That
        // gives at least 10 frames, which allows a read to return nothing at each turn; without
        // looping it is exactly 5.
        for (int i = 0; i < 12; ++i) {
            if (media::PixelBufferRef frame = movie->readNextMovieFrame(false)) {
                // The test keeps the frame itself, as a caller of readNextMovieFrame would. A
                // movie that hides at its end must then drop this buffer in a later read that
                // returns no frame.
                movie->setMovieLastImageBuffer(frame);
                ++frames;
            }
        }
        EXPECT_EQ(movie->movieIsPlaying(), c.playingAfter) << c.loops << c.autoHides;
        EXPECT_EQ(movie->movieLastImageBuffer() != nullptr, c.frameAfter) << c.loops << c.autoHides;
        EXPECT_GE(frames, c.loops ? 10 : 5) << c.loops << c.autoHides;
        if (!c.loops) {
            EXPECT_LE(frames, 5);
        }
        // The play/pause button learns of the stop.
        DispatchQueue::drainMainQueue();
        // The message goes through the main queue, so the calls are only looked at once that has
        // been drained. The three movies come from one file, so the calls must also be taken off
        // the list each time, or the looping case would find those of the cases before it.
        const std::vector<std::string> calls = main.takeCalls();
        const bool told =
            std::find(calls.begin(), calls.end(), "updateMovieOverlayPlayPauseButton " + movie->title()) != calls.end();
        EXPECT_EQ(told, !c.loops) << c.loops << c.autoHides;
    }
}

TEST_F(OverlayRenderingTest, WidgetAddressesAndFullScreen) {
    struct Case {
        std::string text, created, edited;
    };
    const Case cases[] = {
        {" example.com/page \n", "https://example.com/page", "https://example.com/page"},
        {"http://example.com/a", "https://example.com/a", "http://example.com/a"},
        {"https://example.com/b", "https://example.com/b", "https://example.com/b"},
        {"httpbin.org/x", "https://httpbin.org/x", "https://httpbin.org/x"},
        {"HTTP://example.com/c", "HTTP://example.com/c", "HTTP://example.com/c"},
    };
    for (const Case& c : cases) {
        HVOverlayRef widget = HVOverlay::initWithWebURL(c.text);
        ASSERT_NE(widget, nullptr) << c.text;
        EXPECT_EQ(widget->webURL(), c.created) << c.text;
        EXPECT_EQ(widget->webWidth(), 800);
        EXPECT_EQ(widget->webHeight(), 450);
        EXPECT_EQ(widget->webFPS(), 15);
        // The address with blanks around it is only tried when creating a widget, not when editing
        // one.
        if (c.text.find(' ') == std::string::npos) {
            widget->setWeb(c.text, widget->title(), 800, 450, 15, false);
            EXPECT_EQ(widget->webURL(), c.edited) << c.text;
        }
    }
    EXPECT_EQ(HVOverlay::initWithWebURL(" \n"), nullptr);
    HVOverlayRef widget = HVOverlay::initWithWebURL("example.com/clock");
    EXPECT_EQ(widget->title(), "clock");
    // The title passed in equals the name taken from the old address, so it counts as not chosen
    // by the user and is replaced by the last part of the new one.
    widget->setWeb("example.com/weather", "clock", 800, 450, 30, true);
    EXPECT_EQ(widget->title(), "weather") << "a title that was the old name follows the address";
    EXPECT_FLOAT_EQ(widget->scale(), 2.4f) << "full screen on 1920 × 1080";
    EXPECT_EQ(widget->webFPS(), 30);
    // No address means that the old one is kept, and an empty title falls back to "Widget", not to
    // the name from the address.
    widget->setWeb(std::nullopt, "", 400, 300, 30, false);
    EXPECT_EQ(widget->title(), "Widget");
    EXPECT_EQ(widget->webURL(), "https://example.com/weather");
}

TEST_F(OverlayRenderingTest, AudioOnlyOverlaysAreAGreyCard) {
    // The overlay is given no file at all. The card is drawn from the audio flag alone, with a
    // fixed size.
    HVOverlayRef overlay = HVOverlay::create();
    overlay->setIsAudio(true);
    const QImage card = overlay->image();
    EXPECT_EQ(card.size(), QSize(300, 100));
    EXPECT_EQ(card.pixelColor(150, 50), QColor(128, 128, 128));
}

}  // namespace
}  // namespace hv
