/*
 * Checks the writers by their exact text, parseLine by a table of accepted and ignored lines, and
 * then both together by reading written lines back.
 */
#include "helpers/sharing/SharingWindowLines.h"

#include <gtest/gtest.h>

namespace {

using namespace hv::sharing;

TEST(SharingWindowLines, WrittenLines) {
    // -20.7 has to become -20: rounding down would give -21.
    EXPECT_EQ(frameLine(10.9, -20.7, 1280.5, 720), "P:10x-20x1280x720\n");
    EXPECT_EQ(frameLine(0, 0, 0, 0), "P:0x0x0x0\n");
    // The largest 32-bit ID would come out as -1 if it were printed as a signed int.
    EXPECT_EQ(surfaceLine(4294967295u), "S:4294967295\n");
    EXPECT_EQ(quitLine(), "Q:\n");
}

TEST(SharingWindowLines, WhatTheSharingWindowReadsTable) {
    struct Case {
        const char* line;
        std::optional<Line> read;
    } cases[] = {
        {"P:10x-20x1280x720\n", FrameLine{10, -20, 1280, 720}},
        {"P:0x0x0x0", FrameLine{0, 0, 0, 0}},
        {"P: 1x +2x3x4", FrameLine{1, 2, 3, 4}},
        {"P:1x2x3\n", std::nullopt},            // three numbers
        {"P:1x2x3", std::nullopt},              // shorter than 9
        {"P:1x2x3xy", std::nullopt},            // fourth missing
        {"P:99999999999x0x1x1", std::nullopt},  // beyond int
        {"S:42\n", SurfaceLine{42}},
        {"S:42abc", SurfaceLine{42}},  // the leading digits
        {"S:", std::nullopt},
        {"S:x1", std::nullopt},
        {"S:4294967296", std::nullopt},  // beyond a 32-bit ID
        {"Q:\n", QuitLine{}},
        {"Q:anything", QuitLine{}},
        {"X:1", std::nullopt},
        {"", std::nullopt},
    };
    // The line is added to the message so that a failure names its table row.
    for (const Case& c : cases) EXPECT_EQ(parseLine(c.line), c.read) << c.line;
}

TEST(SharingWindowLines, WrittenLinesReadBack) {
    // An empty optional never equals a Line, so a refused line fails here without being
    // dereferenced. The negative x also shows that the minus sign survives beside the separators.
    EXPECT_EQ(parseLine(frameLine(-1920, 1080, 1920, 1080)), Line(FrameLine{-1920, 1080, 1920, 1080}));
    EXPECT_EQ(parseLine(surfaceLine(7)), Line(SurfaceLine{7}));
    EXPECT_EQ(parseLine(quitLine()), Line(QuitLine{}));
}

}  // namespace
