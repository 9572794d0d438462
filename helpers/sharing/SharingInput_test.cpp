#include "helpers/sharing/SharingInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace hv::sharing {
namespace {

// What the reader hands on from `input` (written whole, then the pipe closed),
// and whether it stopped at "Q:".
std::pair<std::vector<Line>, bool> readFrom(const std::string& input, std::size_t maxLine = 4096) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(fds[1]);
    std::vector<Line> lines;
    const bool quit = readLines(
        fds[0], [&](const Line& line) { lines.push_back(line); }, maxLine);
    ::close(fds[0]);
    return {lines, quit};
}

TEST(SharingInput, HandsOnRecognisedLinesAndStopsAtQuitOrTheEnd) {
    auto [lines, quit] = readFrom("P:1x2x3x4\nnoise\nS:7\nS:\nQ:\nS:8\n");
    EXPECT_TRUE(quit);
    EXPECT_EQ(lines, (std::vector<Line>{FrameLine{1, 2, 3, 4}, SurfaceLine{7}}));  // nothing after "Q:"

    std::tie(lines, quit) = readFrom("S:9\nS:10");  // the last line has no line feed: never complete
    EXPECT_FALSE(quit);
    EXPECT_EQ(lines, (std::vector<Line>{SurfaceLine{9}}));
}

TEST(SharingInput, AnOverlongLineIsSkippedWholeAndReadingGoesOn) {
    const std::string overlong = "S:" + std::string(100, '1') + "\n";
    auto [lines, quit] = readFrom(overlong + "S:5\nQ:\n", 64);
    EXPECT_TRUE(quit);
    EXPECT_EQ(lines, (std::vector<Line>{SurfaceLine{5}}));
}

}  // namespace
}  // namespace hv::sharing
