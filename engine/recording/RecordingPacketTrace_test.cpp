/*
 * Checks the text of a line, the limit on the number of lines and that dumping empties the trace.
 */
#include "engine/recording/RecordingPacketTrace.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(RecordingPacketTrace, KeepsTheLastThousandLinesUntilDumped) {
    // The trace is shared by the whole process, so lines left by earlier code must go first.
    RecordingPacketTrace::clear();
    RecordingPacketTrace::add('v', 0.5, 0.4, 1.0 / 30, 1234);
    EXPECT_EQ(RecordingPacketTrace::lines(), std::vector<std::string>{"v 0.500000 0.400000 0.033333 1234\n"});
    // These make 1001 lines in total, which pushes out the 'v' line.
    for (int i = 1; i <= 1000; ++i) RecordingPacketTrace::add('a', i, i, 0.023220, i);
    const auto lines = RecordingPacketTrace::lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "a 1.000000 1.000000 0.023220 1\n");  // the oldest went
    EXPECT_EQ(lines.back(), "a 1000.000000 1000.000000 0.023220 1000\n");
    RecordingPacketTrace::dump();
    EXPECT_TRUE(RecordingPacketTrace::lines().empty());
}

}  // namespace
}  // namespace hv
