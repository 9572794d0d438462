/*
 * Checks the table readers and picture functions in process, then runs tonepress as a child
 * process. The reader tests build small tables as text or take a neutral picture, and judge a
 * result by which side of LutOrError it holds and by the colours that come out of it. The program
 * test first writes a neutral picture, which its later conversions need as their second argument,
 * and compares exit statuses, output pictures and error text.
 */
#include "tools/tonepress/LutFiles.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStringList>
#include <fstream>
#include <sstream>

#include "tests/support/TestEnv.h"

namespace hv::tonepress {
namespace {

// A .cube of size n whose entries invert every colour.
std::string invertingCube(int n) {
    // n must be at least 2, since each coordinate is divided by n - 1. For n = 3 the steps 0, 1, 2
    // give 1, 0.5, 0. Red is the innermost loop because a cube's entries run red fastest.
    std::ostringstream out;
    out << "TITLE \"invert\"\n# made by the test\nLUT_3D_SIZE " << n << "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                out << 1 - double(r) / (n - 1) << " " << 1 - double(g) / (n - 1) << " " << 1 - double(b) / (n - 1)
                    << "\n";
    return out.str();
}

TEST(TonepressTables, AnInvertingCubeInvertsTheNeutralPicture) {
    const LutOrError lut = parseCube(invertingCube(5));
    // The message is evaluated only when the assertion fails, and then the variant does hold the
    // string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<Lut>(lut)) << std::get<std::string>(lut);
    const QImage out = applyToImage(std::get<Lut>(lut), neutralImage(16));
    ASSERT_EQ(out.width(), 64);
    const QImage neutral = neutralImage(16);
    // Inversion is linear, so interpolating between 5 points per axis reproduces it, and the
    // tolerance of 1 covers rounding to 8 bits. At (17, 40) the position within the 16-pixel tile
    // is red 1, green 8, so red goes in as 1 × 255 / 15 = 17 and should come out near 238.
    for (QPoint p : {QPoint(0, 0), QPoint(63, 63), QPoint(17, 40), QPoint(5, 60)}) {
        const QRgb in = neutral.pixel(p), got = out.pixel(p);
        EXPECT_NEAR(qRed(got), 255 - qRed(in), 1) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(got), 255 - qGreen(in), 1);
        EXPECT_NEAR(qBlue(got), 255 - qBlue(in), 1);
    }
}

TEST(TonepressTables, BrokenCubesAreRefusedWithAReason) {
    const std::string good = invertingCube(2);
    // The case with DOMAIN lines has all eight entries its size calls for, so only the minimum
    // lying above the maximum can get it refused.
    const char* cases[] = {
        "",                                            // nothing
        "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n",               // too few entries
        "LUT_3D_SIZE 1\n0 0 0\n",                      // a cube of one entry
        "LUT_3D_SIZE 100000\n0 0 0\n",                 // an absurd size
        "LUT_3D_SIZE -4\n",                            // a negative size
        "0 0 0\nLUT_3D_SIZE 2\n",                      // an entry before the size
        "LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n",              // two sizes
        "LUT_3D_SIZE 2\n0 0 nan\n",                    // not a number
        "LUT_3D_SIZE 2\n0 0\n",                        // two values
        "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n0.5 0.5 0.5\n",  // one entry too many
        "LUT_3D_SIZE 2\nDOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n",
        "\x89PNG\r\n\x1a\n garbage",
    };
    for (const char* text : cases) {
        const LutOrError lut = parseCube(text);
        EXPECT_TRUE(std::holds_alternative<std::string>(lut)) << "accepted: " << text;
    }
    // Guards against a parser that passes the loop above by refusing everything.
    EXPECT_TRUE(std::holds_alternative<Lut>(parseCube(good)));
}

TEST(TonepressTables, A3dlTableRunsBlueFastestAtItsBitDepth) {
    // 2 × 2 × 2 at 10 bits: red output = input blue, blue output = input red.
    std::ostringstream text;
    text << "0 1023\n";
    // Pure red (r = 1, g = 0, b = 0) is the fifth entry, "0 0 1023", so it must come out as blue.
    // A reader running red fastest would take the second entry, "1023 0 0", and return red
    // instead.
    for (int r = 0; r < 2; ++r)
        for (int g = 0; g < 2; ++g)
            for (int b = 0; b < 2; ++b) text << b * 1023 << " " << g * 1023 << " " << r * 1023 << "\n";
    const LutOrError lut = parse3dl(text.str());
    ASSERT_TRUE(std::holds_alternative<Lut>(lut)) << std::get<std::string>(lut);
    const auto out = std::get<Lut>(lut).apply({1, 0, 0});
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[2], 1);
    // One entry where eight are due, then no entries at all, then a first line with a single
    // number.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse3dl("0 1023\n0 0 0\n")));
    EXPECT_TRUE(std::holds_alternative<std::string>(parse3dl("0 1023\n")));
    EXPECT_TRUE(std::holds_alternative<std::string>(parse3dl("7\n")));
}

TEST(TonepressTables, ALookupPictureIsReadInEitherLayout) {
    // With 16 steps, 0.2 and 0.6 fall on entries 3 and 9. With 64 they fall at 12.6 and 37.8, so
    // the result also depends on interpolation.
    for (int n : {16, 64}) {
        const LutOrError lut = lutFromLookupImage(neutralImage(n));
        ASSERT_TRUE(std::holds_alternative<Lut>(lut)) << n;
        const auto out = std::get<Lut>(lut).apply({0.2f, 0.6f, 1.0f});
        EXPECT_NEAR(out[0], 0.2f, 0.01f);
        EXPECT_NEAR(out[1], 0.6f, 0.01f);
        EXPECT_NEAR(out[2], 1.0f, 0.01f);
    }
    // A strip of 16 tiles of 16 × 16. Its single colour shows that the layout alone decides
    // acceptance, while 300 × 200 fits neither a strip nor a square.
    QImage strip(256, 16, QImage::Format_RGB32);
    strip.fill(Qt::red);
    EXPECT_TRUE(std::holds_alternative<Lut>(lutFromLookupImage(strip)));
    EXPECT_TRUE(std::holds_alternative<std::string>(lutFromLookupImage(QImage(300, 200, QImage::Format_RGB32))));
    EXPECT_TRUE(std::holds_alternative<std::string>(lutFromIccProfile(std::vector<char>(200, 'x'))));
}

// ---- The program ----

struct ToolRun {
    // The exit code, or -1 after a crash, which matches none of the statuses expected below.
    int status;
    QString errors;
};

ToolRun tonepress(const QStringList& arguments) {
    QProcess process;
    process.start(HV_TONEPRESS_PROGRAM, arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(TonepressProgram, WritesTheConvertedPictureOrExitsWithTheReason) {
    test::TempDir dir;
    const QString neutral = QString::fromStdString((dir / "neutral.png").string());
    ASSERT_EQ(tonepress({"--neutral", neutral}).status, 0);
    // 64 blue steps make 8 × 8 tiles of 64 pixels, hence 512 each way.
    ASSERT_EQ(QImage(neutral).size(), QSize(512, 512));

    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the program starts. The upper-case extension checks that case is ignored.
    std::ofstream(dir / "Invert.CUBE") << invertingCube(3);
    std::ofstream(dir / "broken.cube") << "LUT_3D_SIZE 33\n0 0 0\n";
    std::ofstream(dir / "look.davlut") << "whatever";
    struct Case {
        const char* file;
        int status;
    } cases[] = {{"Invert.CUBE", 0}, {"broken.cube", 1}, {"look.davlut", 3}, {"missing.3dl", 1}};
    for (const Case& c : cases) {
        // Each case has its own output name, so a picture left by one cannot be taken for
        // another's.
        const QString out = QString::fromStdString((dir / (std::string(c.file) + ".png")).string());
        const ToolRun run = tonepress({QString::fromStdString((dir / c.file).string()), neutral, out});
        EXPECT_EQ(run.status, c.status) << c.file << ": " << run.errors.toStdString();
        // A failed run must leave no readable picture at the output path.
        EXPECT_EQ(QImage(out).isNull(), c.status != 0) << c.file;
        if (c.status == 0) {
            EXPECT_EQ(QImage(out).pixel(0, 0), qRgb(255, 255, 255)) << "black inverted";
        }
        if (c.status == 3) {
            EXPECT_TRUE(run.errors.contains("unsupported")) << run.errors.toStdString();
        }
    }
    EXPECT_EQ(tonepress({"only-one"}).status, 2);
}

}  // namespace
}  // namespace hv::tonepress
