#pragma once
// The caption file of a recording: every comment that arrives while recording
// becomes one SubRip cue, and the text is written beside the finished movie
// with the extension "srt".
//
// A cue is the cue number, the start and end times ("HH:MM:SS,000 --> …")
// and "name: message" with "<" and ">" escaped, then a blank line. A comment
// that carries "created_time" starts ten seconds before it was made, counted
// from the broadcast's start; any other comment starts at 0. Every cue lasts
// five seconds.
//
// Comments arrive on whatever thread the destination delivers them on; the
// text is appended under a lock, so cues from two threads never interleave.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv {

class CaptionFile {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Appends the cue of one comment record. `broadcastStart` is the start the
    // platform reported; without it every cue starts at 0.
    void addComment(const Value& record, const std::optional<TimePoint>& broadcastStart);

    // The cues gathered so far; nothing when no comment came since the last
    // save or clear.
    std::optional<std::string> text() const;

    // Forgets the cues; the next one is numbered 1 again.
    void clear();

    struct SaveResult {
        enum class Kind { Written, NoRecording, Nothing, Failed } kind = Kind::Nothing;
        std::filesystem::path path;  // where the file went (or should have gone)
        std::string error;           // why writing failed
    };
    // Writes the cues beside `recording` and forgets them, whatever happens:
    // cues of a run without a recording must not open the next one's file.
    SaveResult save(const std::filesystem::path& recording);

    // "HH:MM:SS,000" for whole seconds; hours do not wrap at a day.
    static std::string timeString(double seconds);
    // "<" → "&lt;", then ">" → "&gt;".
    static std::string escape(const std::string& text);
    // "yyyy-MM-dd'T'HH:mm:ss" followed by "Z", "+hhmm" or "+hh:mm" (or "-").
    static std::optional<TimePoint> parseCreatedTime(const std::string& text);

private:
    mutable std::mutex mLock;
    std::optional<std::string> mText;
    int mNextCue = 1;
};

}  // namespace hv
