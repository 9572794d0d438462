// Every reader of outside JSON, CBOR, GIF and PTP bytes refuses what no peer
// sends: a 100,000-deep array or object (the JSON library copies and writes
// values recursively, so a deep value overflowed the stack once read), a PTP
// header announcing 2 GiB. Each is refused with the reader's own answer, the
// process keeps running, and the peak memory of the call stays under 200 MB.
//
// A picture, GIF or PDF page a user drops on an overlay (a few dozen bytes
// announcing a screen or page of hundreds of megabytes) is opened smaller or
// not at all, as the overlay reads it, and the reading's peak stays under
// 256 MB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helpers/dslr/PtpLiveView.h"
#include "helpers/exchange/TokenEndpoint.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/ipc/LoopbackAccess.h"
#include "platform/ipc/XPCConnection.h"
#include "plugins/streamdeck/StreamDeckConnection.h"
#include "scenes/model/HVAnimatedImage.h"
#include "scenes/model/HVOverlay.h"
#include "tests/fuzz/FuzzSupport.h"

namespace hv {
namespace {

constexpr int kDepth = 100000;
constexpr long kMemoryLimitKiB = 200 * 1024;

std::string deepArray() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }

std::string deepObject() {
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "{\"a\":";
    return text + "1" + std::string(kDepth, '}');
}

// The CBOR of a 100,000-deep array: one byte a level.
std::string deepCbor() { return std::string(kDepth, char(0x81)) + std::string(1, char(0x01)); }

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// How much the process's resident memory peaked above where it stood before `call`.
long peakGrowthKiB(const std::function<void()>& call) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = statusKiB("VmRSS:");
    call();
    return statusKiB("VmHWM:") - before;
}

std::string writeOwnFile(const std::string& name, const std::string& text) {
    const auto path = fuzz::scratchFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0600);
    return path;
}

// The deep text inside the fields a reader copies, where it reaches it.
std::string inside(const std::string& before, const std::string& deep) { return before + deep + "}"; }

struct Case {
    const char* reader;
    std::function<bool(const std::string& deep)> refuses;  // given the deep JSON
};

const std::vector<Case>& jsonReaders() {
    static const std::vector<Case> cases = {
        {"a platform's answer",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kServiceAnswerLimits, "A platform's answer").is_discarded();
         }},
        {"a socket's message",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kSocketMessageLimits, "A socket's message").is_discarded();
         }},
        {"a local peer's message",
         [](const std::string& deep) {
             return parseBoundedJson(deep, kLocalMessageLimits, "A local message").is_discarded();
         }},
        {"a Stream Deck message",
         [](const std::string& deep) {
             return !streamdeck::StreamDeckConnection::eventFromMessage(
                 inside(R"({"event":"keyDown","payload":)", deep));
         }},
        {"a token endpoint's answer",
         [](const std::string& deep) {
             const exchange::TokenAnswer answer = exchange::TokenEndpoint::answerFor(
                 "twitch", exchange::Grant::AuthorizationCode, "code", 200, inside(R"({"access_token":)", deep));
             return answer.status == 502 && answer.body.contains("error");
         }},
        {"a loopback access record",
         [](const std::string& deep) {
             return !ipc::readLoopbackAccess(writeOwnFile("access.json", inside(R"({"port":1,"token":)", deep)));
         }},
    };
    return cases;
}

TEST(OutsideLimits, DeepJsonIsRefusedByEveryReader) {
    for (const auto& [shape, deep] : {std::pair{"array", deepArray()}, std::pair{"object", deepObject()}}) {
        for (const Case& reader : jsonReaders()) {
            SCOPED_TRACE(std::string(reader.reader) + ", a deep " + shape);
            bool refused = false;
            EXPECT_LT(peakGrowthKiB([&] { refused = reader.refuses(deep); }), kMemoryLimitKiB);
            EXPECT_TRUE(refused);
        }
    }
}

TEST(OutsideLimits, DeepCborIsRefusedByTheLocalSockets) {
    const std::string body = deepCbor();
    std::string buffer;
    for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(char((body.size() >> shift) & 0xff));
    buffer += body;
    bool broken = false;
    EXPECT_LT(peakGrowthKiB([&] { EXPECT_FALSE(ipc::takeMessage(buffer, broken)); }), kMemoryLimitKiB);
    EXPECT_TRUE(broken);
}

TEST(OutsideLimits, ShallowValuesStillRead) {
    EXPECT_EQ(parseBoundedJson(R"({"a":[1,{"b":"[{"}]})", kSocketMessageLimits, "A test")["a"][1]["b"], "[{");
    const std::string nested = std::string(32, '[') + std::string(32, ']');
    EXPECT_FALSE(parseBoundedJson(nested, kSocketMessageLimits, "A test").is_discarded());
    EXPECT_TRUE(parseBoundedJson("[" + nested + "]", kSocketMessageLimits, "A test").is_discarded());
    EXPECT_TRUE(parseBoundedJson(std::string((1 << 20) + 1, ' '), kSocketMessageLimits, "A test").is_discarded());
    ASSERT_TRUE(streamdeck::StreamDeckConnection::eventFromMessage(R"({"event":"keyDown","payload":{"device":"d"}})"));
}

// A GIF of a `width` × `height` screen (two colours) with 1 × 1 frames, each
// disposed of by restoring the picture before it when `restoresPrevious`.
std::string gifOfScreen(int width, int height, int frames, bool restoresPrevious) {
    const auto le16 = [](int v) { return std::string{char(v & 0xff), char(v >> 8 & 0xff)}; };
    std::string gif = "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00", 3);
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (int frame = 0; frame < frames; ++frame) {
        if (restoresPrevious) gif += std::string("\x21\xf9\x04\x0c\x0a\x00\x00\x00", 8);  // disposal 3, 0.1 s
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);           // a 1 × 1 frame
        gif += std::string("\x02\x02\x44\x01\x00", 5);                                    // clear, index 0, end
    }
    return gif + "\x3b";
}

// A 16 × 16 JPEG whose header announces `width` × `height`: the decoder reads
// what data there is and fills the rest, at the size announced.
std::string jpegAnnouncing(int width, int height) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "JPEG");
    std::string jpeg(bytes.constData(), std::size_t(bytes.size()));
    const std::size_t frame = jpeg.find("\xff\xc0");  // baseline frame header: length, precision, height, width
    if (frame == std::string::npos) return {};
    jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height & 0xff);
    jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width & 0xff);
    return jpeg;
}

// A one-page PDF of `side` × `side` points whose lower left quarter is red.
std::string pdfPageOf(int side) {
    const std::string drawing = "1 0 0 rg 0 0 " + std::to_string(side / 2) + " " + std::to_string(side / 2) + " re f";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(side) + " " + std::to_string(side) +
            "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The overlay's own readers, which it keeps to itself.
struct OverlayReader : HVOverlay {
    using HVOverlay::loadImageFile;
};

std::string sizeText(const QImage& picture) {
    return picture.isNull() ? "none" : std::to_string(picture.width()) + "x" + std::to_string(picture.height());
}

// A file dropped on an overlay: its picture, then (a GIF) its animation.
std::string droppedPicture(const std::string& path) {
    const std::string picture = sizeText(OverlayReader::loadImageFile(path));
    const std::shared_ptr<HVAnimatedImage> animation = HVAnimatedImage::animationWithFile(path);
    return picture + ", " + (animation ? std::to_string(animation->frameCount()) + " frames" : "no animation");
}

std::string pdfPage(const std::string& path) {
    const HVOverlayRef overlay = HVOverlay::initWithImage(QImage(1, 1, QImage::Format_ARGB32));
    const QImage page = overlay ? overlay->imageFromPDFFile(path, 0) : QImage();
    if (page.isNull()) return "none";
    // Red in the lower left quarter, the rest white.
    const bool drawn = page.pixelColor(page.width() / 4, page.height() * 3 / 4) == QColor(Qt::red) &&
                       page.pixelColor(page.width() * 3 / 4, page.height() / 4) == QColor(Qt::white);
    return sizeText(page) + (drawn ? " drawn" : " not drawn");
}

TEST(OutsideLimits, PicturesGifsAndPdfPagesStayWithinTheirBudget) {
    constexpr long kPictureLimitKiB = 256 * 1000;  // 256 MB
    const struct {
        const char* file;
        std::string bytes;
        std::function<std::string(const std::string& path)> read;
        std::string expected;
    } cases[] = {
        // Found by fuzzing: each took 0.4 to 1.1 GB and seconds to refuse or open.
        {"a 66-byte GIF of a 8192x8000 screen whose two frames restore the one before",
         gifOfScreen(8192, 8000, 2, true), droppedPicture, "none, no animation"},
        {"a GIF of a 10016x5376 screen and one frame", gifOfScreen(10016, 5376, 1, false), droppedPicture,
         "none, no animation"},
        {"a GIF of a 6144x7968 screen and two frames", gifOfScreen(6144, 7968, 2, false), droppedPicture,
         "none, no animation"},
        {"a GIF of a 6144x9220 screen and one frame", gifOfScreen(6144, 9220, 1, false), droppedPicture,
         "none, no animation"},
        {"a GIF of a 8192x8000 screen whose only frame does not read whole",
         std::string("GIF89a\x00\x20\x40\x1f\x80\x00\x00\x08\x00\x00\xff\xff\xff\x21\xf9\x00\x04\x0c\x0a\x00\x00"
                     "\x00\x2c\x00\x00\x00\x02\x02\x01\x01\x03\x00\x00\x02",
                     40),
         droppedPicture, "none, no animation"},
        {"a GIF of a 16384x16384 screen and two frames: 2 GiB of frames", gifOfScreen(16384, 16384, 2, false), droppedPicture,
         "none, no animation"},
        // What the GIF holds besides its frames counts: the canvas it draws
        // on, and the copy kept for a frame that restores the one before.
        {"a GIF of a 4736x4736 screen and one frame: the frame and the canvas fit",
         gifOfScreen(4736, 4736, 1, false), droppedPicture, "4736x4736, 1 frames"},
        {"the same GIF whose frame restores the one before: the copy does not fit", gifOfScreen(4736, 4736, 1, true),
         droppedPicture, "4736x4736, no animation"},
        // A picture too big to hold twice is decoded at a half, a quarter...
        {"a JPEG announcing 12000x12000", jpegAnnouncing(12000, 12000), droppedPicture, "3000x3000, no animation"},
        // A page is drawn at fewer dots an inch: no more pixels than a 4K
        // picture's (three copies of it, the renderer's, the picture's and
        // the premultiplied one, well within 256 MiB).
        {"a PDF page of 200x200 inches", pdfPageOf(14400), pdfPage, "2880x2880 drawn"},
        {"a PDF page of 4x4 inches", pdfPageOf(288), pdfPage, "288x288 drawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = writeOwnFile("dropped", c.bytes);
        std::string opened;
        EXPECT_LT(peakGrowthKiB([&] { opened = c.read(path); }), kPictureLimitKiB);
        EXPECT_EQ(opened, c.expected);
    }
}

TEST(OutsideLimits, APtpHeaderAnnouncingTwoGiBIsRefused) {
    EXPECT_LT(peakGrowthKiB([] { EXPECT_FALSE(dslr::ptp::dataInRemaining(0x80000000u, 512)); }), kMemoryLimitKiB);
    EXPECT_EQ(dslr::ptp::dataInRemaining(512 + 300000, 512), 300000u);  // a live-view picture
    EXPECT_FALSE(dslr::ptp::dataInRemaining(12, 512));
}

}  // namespace
}  // namespace hv
