/*
 * Keeps a UTF-16 text beside a list of attribute runs that cover it in order and without gaps,
 * with neighbours always differing. Appending grows text and runs together, while changing a range
 * rebuilds the run list and then merges equal neighbours. An attachment is one more attribute, so
 * placing a picture goes through the same range change.
 */
#include "scenes/model/AttributedText.h"

#include <QString>
#include <algorithm>

namespace hv {

namespace {

bool sameColour(const image::Color& a, const image::Color& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

const TextAttributes& defaultAttributes() {
    // Static, so the reference attributesAt returns for an empty text stays valid.
    static const TextAttributes defaults;
    return defaults;
}

}  // namespace

bool TextAttributes::operator==(const TextAttributes& other) const {
    return fontName == other.fontName && fontSize == other.fontSize && bold == other.bold && italic == other.italic &&
           sameColour(color, other.color) && shadowRadius == other.shadowRadius && attachment == other.attachment;
}

std::u16string utf16FromUtf8(std::string_view text) {
    const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Passing the size keeps null characters inside the text.
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}

std::string utf8FromUtf16(std::u16string_view text) {
    return QString::fromUtf16(text.data(), qsizetype(text.size())).toStdString();
}

AttributedText::AttributedText(std::u16string text, const TextAttributes& attributes) { append(text, attributes); }

AttributedText AttributedText::fromUtf8(std::string_view text, const TextAttributes& attributes) {
    return AttributedText(utf16FromUtf8(text), attributes);
}

std::string AttributedText::utf8() const { return utf8FromUtf16(mText); }

void AttributedText::append(std::u16string_view text, const TextAttributes& attributes) {
    if (text.empty()) return;
    const std::size_t location = mText.size();
    mText.append(text);
    // Extending the last run here keeps neighbours different without a call to mergeRuns.
    if (!mRuns.empty() && mRuns.back().attributes == attributes) {
        mRuns.back().length += text.size();
    } else {
        mRuns.push_back(Run{location, text.size(), attributes});
    }
}

void AttributedText::append(const AttributedText& other) {
    for (const Run& run : other.mRuns)
        append(std::u16string_view(other.mText).substr(run.location, run.length), run.attributes);
}

const TextAttributes& AttributedText::attributesAt(std::size_t index) const {
    if (mRuns.empty()) return defaultAttributes();
    for (const Run& run : mRuns) {
        // Runs leave no gaps, so the first one ending after the index holds it: with runs 0–3 and
        // 3–5, index 3 falls in the second.
        if (index < run.location + run.length) return run.attributes;
    }
    return mRuns.back().attributes;
}

void AttributedText::setAttributes(std::size_t location, std::size_t length, const TextAttributes& attributes) {
    location = std::min(location, mText.size());
    const std::size_t end = std::min(mText.size(), location + length);
    if (end <= location) return;
    std::vector<Run> runs;
    for (const Run& run : mRuns) {
        const std::size_t runEnd = run.location + run.length;
        if (runEnd <= location || run.location >= end) {
            runs.push_back(run);
            continue;
        }
        if (run.location < location) runs.push_back(Run{run.location, location - run.location, run.attributes});
        // Only the run holding `location` adds the new run, so a range over several runs gets it
        // once. With A on 0–4 and B on 4–10, setting 2–6 gives A on 0–2, the new run on 2–6 and B
        // on 6–10.
        if (run.location <= location) runs.push_back(Run{location, end - location, attributes});
        if (runEnd > end) runs.push_back(Run{end, runEnd - end, run.attributes});
    }
    mRuns = std::move(runs);
    // The new attributes may equal those of the run before or after.
    mergeRuns();
}

void AttributedText::setAttachment(std::size_t index, TextAttachmentRef attachment) {
    if (index >= mText.size()) return;
    TextAttributes attributes = attributesAt(index);
    attributes.attachment = std::move(attachment);
    setAttributes(index, 1, attributes);
}

std::vector<std::size_t> AttributedText::attachmentPlaces() const {
    std::vector<std::size_t> places;
    for (const Run& run : mRuns) {
        if (!run.attributes.attachment) continue;
        // Adjacent characters sharing one attachment object form a single run, so each character's
        // place is listed.
        for (std::size_t i = 0; i < run.length; ++i) places.push_back(run.location + i);
    }
    return places;
}

bool AttributedText::operator==(const AttributedText& other) const {
    // Equal texts have equal run lists because neighbouring runs never share attributes.
    if (mText != other.mText || mRuns.size() != other.mRuns.size()) return false;
    for (std::size_t i = 0; i < mRuns.size(); ++i) {
        const Run &a = mRuns[i], &b = other.mRuns[i];
        if (a.location != b.location || a.length != b.length || a.attributes != b.attributes) return false;
    }
    return true;
}

void AttributedText::mergeRuns() {
    std::vector<Run> merged;
    for (Run& run : mRuns) {
        if (run.length == 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            // Growing the length is enough, as this run starts where the merged one ends.
            merged.back().length += run.length;
        } else {
            merged.push_back(std::move(run));
        }
    }
    mRuns = std::move(merged);
}

}  // namespace hv
