#include "app/controller/CaptionFile.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/AtomicFile.h"

namespace hv {
namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string stringAt(const Value& record, const char* key) {
    if (!record.is_object()) return {};
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The commenter's name: "from"/"name", "Unknown" when the record has no "from".
std::string commenterName(const Value& record) {
    if (!record.is_object() || !record.contains("from")) return "Unknown";
    return stringAt(record["from"], "name");
}

// Reads `count` digits at `at`; -1 when they are not all digits.
int digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The zone after the time: "Z", "+hhmm" or "+hh:mm" (or with "-"), in seconds
// east of UTC.
std::optional<long> zoneOffset(const std::string& zone) {
    if (zone == "Z") return 0;
    if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
    const int hours = digits(zone, 1, 2);
    const int minutes = digits(zone, zone.size() - 2, 2);
    if (hours < 0 || minutes < 0 || minutes > 59) return std::nullopt;
    const long offset = hours * 3600L + minutes * 60L;
    return zone[0] == '-' ? -offset : offset;
}

// Seconds of the cue's start: ten before the comment was made, counted from
// the broadcast's start, never before 0.
double cueStart(const Value& record, const std::optional<CaptionFile::TimePoint>& broadcastStart) {
    const auto created = CaptionFile::parseCreatedTime(stringAt(record, "created_time"));
    if (!created || !broadcastStart) return 0;
    const double seconds = std::chrono::duration<double>(*created - *broadcastStart).count();
    return std::max(0.0, std::trunc(seconds - 10.0));
}

}  // namespace

std::string CaptionFile::timeString(double seconds) {
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,000", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string CaptionFile::escape(const std::string& text) {
    return replaceAll(replaceAll(text, "<", "&lt;"), ">", "&gt;");
}

std::optional<CaptionFile::TimePoint> CaptionFile::parseCreatedTime(const std::string& text) {
    // yyyy-MM-ddTHH:mm:ss is 19 characters, the zone follows.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = digits(text, 0, 4) - 1900;
    fields.tm_mon = digits(text, 5, 2) - 1;
    fields.tm_mday = digits(text, 8, 2);
    fields.tm_hour = digits(text, 11, 2);
    fields.tm_min = digits(text, 14, 2);
    fields.tm_sec = digits(text, 17, 2);
    if (fields.tm_year < -1899 || fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 ||
        fields.tm_mday > 31 || fields.tm_hour < 0 || fields.tm_hour > 23 || fields.tm_min < 0 ||
        fields.tm_min > 59 || fields.tm_sec < 0 || fields.tm_sec > 60)
        return std::nullopt;
    const std::optional<long> offset = zoneOffset(text.substr(19));
    if (!offset) return std::nullopt;
    const std::time_t utc = timegm(&fields);
    return std::chrono::system_clock::from_time_t(utc - *offset);
}

void CaptionFile::addComment(const Value& record, const std::optional<TimePoint>& broadcastStart) {
    const double start = cueStart(record, broadcastStart);
    std::string cue = timeString(start) + " --> " + timeString(start + 5) + "\n";
    cue += escape(commenterName(record)) + ": " + escape(stringAt(record, "message")) + "\n\n";
    std::lock_guard<std::mutex> hold(mLock);
    if (!mText) {
        mText = std::string();
        mNextCue = 1;
    }
    *mText += std::to_string(mNextCue++) + "\n" + cue;
}

std::optional<std::string> CaptionFile::text() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mText;
}

void CaptionFile::clear() {
    std::lock_guard<std::mutex> hold(mLock);
    mText.reset();
}

CaptionFile::SaveResult CaptionFile::save(const std::filesystem::path& recording) {
    std::optional<std::string> text;
    {
        std::lock_guard<std::mutex> hold(mLock);
        text.swap(mText);
    }
    SaveResult result;
    if (recording.empty()) {
        result.kind = SaveResult::Kind::NoRecording;
        return result;
    }
    result.path = recording;
    result.path.replace_extension("srt");
    if (!text || text->empty()) return result;
    result.error = writeFileAtomically(result.path, *text);
    result.kind = result.error.empty() ? SaveResult::Kind::Written : SaveResult::Kind::Failed;
    return result;
}

}  // namespace hv
