/*
 * Makes small one-colour movies in a temporary directory and checks what MovieFileReader reports
 * and decodes from them: size, rate, rotation, pixel format, colour, frame times and the end of
 * the track. Colour is judged from a single pixel in the middle of the frame. A missing file and a
 * text file must both be refused.
 */
#include "platform/avio/MovieFileReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/CompositorMovies.h"
#include "tests/support/TestEnv.h"

namespace hv::avio {
namespace {

struct Bgra {
    int b, g, r, a;
};

// For 64 by 48 this is row 24, column 32, at byte 24 * bytesPerRow + 128. Rows are stepped by
// bytesPerRow because a row may be padded beyond width * 4. The pointer is used only between lock
// and unlock.
Bgra centre(const media::PixelBuffer& buffer) {
    auto& b = const_cast<media::PixelBuffer&>(buffer);
    b.lockBaseAddress(true);
    const uint8_t* p = b.baseAddress() + (b.height() / 2) * b.bytesPerRow() + (b.width() / 2) * 4;
    Bgra c{p[0], p[1], p[2], p[3]};
    b.unlockBaseAddress(true);
    return c;
}

TEST(MovieFileReader, ReadsEveryFrameAsBgraWithItsTimeThenEnds) {
    test::TempDir dir;
    const auto path = dir / "red.mp4";
    ASSERT_EQ(test::makeCompositorMovie(path, "red", 64, 48, 10, 1.0), "");
    std::string error;
    auto reader = MovieFileReader::open(path.string(), &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->width(), 64);
    EXPECT_EQ(reader->height(), 48);
    EXPECT_NEAR(reader->frameRate(), 10.0, 1e-6);
    EXPECT_EQ(reader->rotationDegrees(), 0);

    int frames = 0;
    double last = -1;
    while (media::PixelBufferRef frame = reader->readNextFrame(&last)) {
        EXPECT_EQ(frame->pixelFormat(), media::kPixelFormat_32BGRA);
        // At 10 frames per second frame 2 is due at 0.2 s.
        EXPECT_NEAR(last, frames * 0.1, 1e-3);
        Bgra c = centre(*frame);
        // The limits leave room for what video coding and colour conversion change.
        EXPECT_GT(c.r, 230);
        EXPECT_LT(c.g, 25);
        EXPECT_LT(c.b, 25);
        EXPECT_EQ(c.a, 255);
        ++frames;
    }
    EXPECT_EQ(frames, 10);
    EXPECT_TRUE(reader->atEnd());
    EXPECT_EQ(reader->readNextFrame(), nullptr);

    // Back at the start the frames come again; skipping decodes without a picture.
    ASSERT_TRUE(reader->restart());
    EXPECT_TRUE(reader->skipNextFrame());
    double t = -1;
    ASSERT_NE(reader->readNextFrame(&t), nullptr);
    // Frame 0 was skipped, so this is frame 1.
    EXPECT_NEAR(t, 0.1, 1e-3);
}

TEST(MovieFileReader, ReportsTheTracksDisplayRotation) {
    test::TempDir dir;
    const auto path = dir / "turned.mp4";
    ASSERT_EQ(test::makeCompositorMovie(path, "blue", 64, 48, 10, 0.3, 90), "");
    auto reader = MovieFileReader::open(path.string(), nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_NEAR(reader->rotationDegrees(), 90.0, 1e-6);
}

TEST(MovieFileReader, RefusesFilesWithoutVideo) {
    test::TempDir dir;
    std::string error;
    EXPECT_EQ(MovieFileReader::open((dir / "missing.mp4").string(), &error), nullptr);
    EXPECT_FALSE(error.empty());
    const auto text = dir / "note.txt";
    FILE* f = fopen(text.c_str(), "w");
    fputs("not a movie", f);
    fclose(f);
    EXPECT_EQ(MovieFileReader::open(text.string(), &error), nullptr);
}

}  // namespace
}  // namespace hv::avio
