#pragma once
// The recording's packet trace: the last 1000 samples appended to the program
// movie, one text line each, written to the log when a recording fails.
// Process-wide and thread-safe.
#include <cstddef>
#include <string>
#include <vector>

namespace hv {

class RecordingPacketTrace {
public:
    static constexpr std::size_t kMaxLines = 1000;

    // One line "%c %f %f %f %ld\n": 'a' or 'v', presentation time, decode time
    // and duration in seconds, and the sample's size in bytes.
    static void add(char kind, double presentationTime, double decodeTime, double duration, long size);
    static void clear();
    // Logs "RecordingDumpPacketTrace" and the lines, then empties the trace.
    static void dump();
    static std::vector<std::string> lines();
};

}  // namespace hv
