/*
 * Keeps formatted text lines in one bounded queue behind a mutex: add appends at the back and
 * drops from the front, and the other methods copy, empty or log what is there.
 */
#include "engine/recording/RecordingPacketTrace.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "foundation/HalvoLogger.h"

namespace hv {
namespace {

struct Trace {
    std::mutex mutex;
    std::deque<std::string> lines;
};

Trace& trace() {
    // Built on first use, which C++ makes thread-safe, so add may be the first call from any
    // thread.
    static Trace instance;
    return instance;
}

}  // namespace

void RecordingPacketTrace::add(char kind, double presentationTime, double decodeTime, double duration, long size) {
    char line[128];
    std::snprintf(line, sizeof line, "%c %f %f %f %ld\n", kind, presentationTime, decodeTime, duration, size);
    Trace& t = trace();
    std::lock_guard lock(t.mutex);
    t.lines.emplace_back(line);
    while (t.lines.size() > kMaxLines) t.lines.pop_front();
}

void RecordingPacketTrace::clear() {
    Trace& t = trace();
    std::lock_guard lock(t.mutex);
    t.lines.clear();
}

void RecordingPacketTrace::dump() {
    std::deque<std::string> lines;
    {
        Trace& t = trace();
        std::lock_guard lock(t.mutex);
        // Swapping empties the trace under the lock and leaves the logging outside it, so add
        // never waits for the log.
        lines.swap(t.lines);
    }
    HalvoLog("RecordingDumpPacketTrace");
    for (const auto& line : lines) HalvoLog("%s", line.c_str());
}

std::vector<std::string> RecordingPacketTrace::lines() {
    Trace& t = trace();
    std::lock_guard lock(t.mutex);
    return {t.lines.begin(), t.lines.end()};
}

}  // namespace hv
