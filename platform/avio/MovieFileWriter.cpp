/*
 * Writes audio packets into a fragmented movie as they arrive while texts, packet times and
 * metadata stay in memory; finishing builds a second, unfragmented movie from both and renames it
 * over the first. The fragmented movie's header goes out with the first audio packet, and packet
 * times decide where fragments are cut. mTracks, mTexts, mTimings and mPendingText are parallel
 * vectors indexed by the writer's track number, while the fragmented movie numbers its audio
 * tracks separately.
 */
#include "platform/avio/MovieFileWriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/avio/MovieMuxer.h"

namespace hv::avio {
namespace {

// A timed-text sample description: no display flags, left/top justification, clear
// background, an empty box, one style (font 1, 18 pt, white) and a font table
// naming font 1 "Serif".
std::vector<std::uint8_t> textSampleDescription() {
    // Numbers are big-endian. The font table's size counts itself: 4 bytes of size, 4 of "ftab", 2
    // of entry count, 2 of font number, 1 of name length and 5 of name make 18, so another font
    // name changes both the 5 and the 18.
    return {0, 0,    0, 0,                                               // display flags
            1, 0xFF,                                                     // horizontal, vertical justification
            0, 0,    0, 0,                                               // background colour
            0, 0,    0, 0,  0,   0,   0,   0,                            // default text box
            0, 0,    0, 0,  0,   1,   0,   18,  0xFF, 0xFF, 0xFF, 0xFF,  // style record
            0, 0,    0, 18, 'f', 't', 'a', 'b', 0,    1,    0,    1,    5, 'S', 'e', 'r', 'i', 'f'};
}

}  // namespace

MovieFileWriter::MovieFileWriter(std::string path, Options options) : mPath(std::move(path)), mOptions(options) {}

MovieFileWriter::~MovieFileWriter() = default;

std::unique_ptr<MovieFileWriter> MovieFileWriter::create(const std::string& path, std::string* error) {
    return create(path, Options{}, error);
}

std::unique_ptr<MovieFileWriter> MovieFileWriter::create(const std::string& path, const Options& options,
                                                         std::string* error) {
    std::unique_ptr<MovieFileWriter> writer(new MovieFileWriter(path, options));
    // This makes only the muxer object; the file is created by startWriting.
    writer->mFragments = MovieMuxer::create(path, error);
    if (!writer->mFragments) return nullptr;
    return writer;
}

int MovieFileWriter::addAACTrack(const AACTrackSettings& settings) {
    if (mStarted) return -1;
    Track track;
    track.audio = settings;
    // This index can differ from the writer's: after one text track, the first audio track is 1
    // here but 0 in the fragmented movie.
    track.fragmentsTrack = mFragments->addAACTrack(settings);
    if (track.fragmentsTrack < 0) return -1;
    mTracks.push_back(std::move(track));
    mTexts.emplace_back();
    mTimings.emplace_back();
    mPendingText.emplace_back();
    return int(mTracks.size()) - 1;
}

// The fragmented movie is not told of this track, so fragmentsTrack stays -1; makeWholeMovie is
// what adds it to a muxer.
int MovieFileWriter::addTextTrack(const std::string& handlerName) {
    if (mStarted) return -1;
    Track track;
    track.text = true;
    track.handlerName = handlerName;
    mTracks.push_back(std::move(track));
    mTexts.emplace_back();
    mTimings.emplace_back();
    mPendingText.emplace_back();
    return int(mTracks.size()) - 1;
}

void MovieFileWriter::setMetadata(const std::string& key, const std::string& value) {
    // A key set again keeps its place in the list and takes the new value.
    auto it = std::find_if(mMetadata.begin(), mMetadata.end(), [&](const auto& entry) { return entry.first == key; });
    if (it != mMetadata.end())
        it->second = value;
    else
        mMetadata.emplace_back(key, value);
    // The fragmented movie carries what is known before its first sample.
    if (!mFragments->headerWritten()) mFragments->setMetadata(key, value);
}

bool MovieFileWriter::startWriting(std::string* error) {
    if (mStarted) return !mFinished;
    if (!mFragments->open(error)) return false;
    mStarted = true;
    return true;
}

// Called for the first audio packet rather than in startWriting, so metadata set in between still
// reaches the fragmented movie.
bool MovieFileWriter::startFragments() {
    MuxerFragments fragments;
    fragments.cutByWriter = true;
    return mFragments->writeHeader(fragments, &mLastError);
}

// Runs before the packet at `ms` is written, so that packet opens the next fragment. With a limit
// of 2 s and the last cut at 0, a packet at 1997 ms passes, while one at 2020 ms cuts and becomes
// the base of the next interval. One clock serves the audio tracks together.
bool MovieFileWriter::cutFragmentIfDue(std::int64_t ms) {
    if (double(ms - mLastCutMs) < mOptions.maxFragmentSeconds * 1000.0) return true;
    mLastCutMs = ms;
    if (mFragments->cutFragment()) return true;
    mLastError = mFragments->lastError();
    return false;
}

bool MovieFileWriter::appendAAC(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                std::int64_t duration) {
    if (!isWriting() || track < 0 || track >= int(mTracks.size()) || mTracks[std::size_t(track)].text) {
        mLastError = "not writing that track";
        return false;
    }
    if (!mFragments->headerWritten() && !startFragments()) return false;
    const Track& t = mTracks[std::size_t(track)];
    const int rate = t.audio.sampleRate;
    // Frames become whole milliseconds: 88200 at a rate of 44100 give 2000.
    if (!cutFragmentIfDue(pts * 1000 / rate)) return false;
    const std::int64_t at = mFragments->trackUnits(t.fragmentsTrack, media::MediaTime::make(pts, rate));
    const std::int64_t length = mFragments->trackUnits(t.fragmentsTrack, media::MediaTime::make(duration, rate));
    if (!mFragments->writeSample(t.fragmentsTrack, data, size, at, at, length, true)) {
        mLastError = mFragments->lastError();
        return false;
    }
    // Recorded only once the packet is written, so the n-th entry belongs to the track's n-th
    // packet when writeWholeMovie reads them back.
    mTimings[std::size_t(track)].push_back(Timing{pts, duration});
    return true;
}

bool MovieFileWriter::appendTimedText(int track, const std::string& text, std::int64_t startMs) {
    if (!isWriting() || track < 0 || track >= int(mTracks.size()) || !mTracks[std::size_t(track)].text) {
        mLastError = "not writing that track";
        return false;
    }
    auto& pending = mPendingText[std::size_t(track)];
    // An equal start is allowed: the open text then has no length, and endTimedText drops it.
    if (pending && startMs < pending->startMs) {
        mLastError = "text out of order";
        return false;
    }
    // Ending the open text at the new start leaves no gap: texts at 0 and 400 store the first as 0
    // to 400.
    endTimedText(track, startMs);
    pending = Text{text, startMs, startMs};
    return true;
}

bool MovieFileWriter::endTimedText(int track, std::int64_t endMs) {
    if (!isWriting() || track < 0 || track >= int(mPendingText.size())) return false;
    auto& pending = mPendingText[std::size_t(track)];
    if (!pending) return true;
    // A text replaced before it began has nothing to show.
    if (endMs > pending->startMs) mTexts[std::size_t(track)].push_back(Text{pending->text, pending->startMs, endMs});
    pending.reset();
    return true;
}

// Tracks are added in the writer's order, so a track has the same number in the whole movie as in
// mTracks; writeWholeMovie depends on that. Text tracks count in milliseconds.
std::unique_ptr<MovieMuxer> MovieFileWriter::makeWholeMovie(const std::string& path, std::string* error) const {
    auto whole = MovieMuxer::create(path, error);
    if (!whole) return nullptr;
    for (const Track& track : mTracks) {
        const int index = track.text ? whole->addTextTrack(track.handlerName, textSampleDescription(), 1000)
                                     : whole->addAACTrack(track.audio);
        if (index < 0) {
            if (error) *error = "cannot add the tracks";
            return nullptr;
        }
    }
    // This has to precede writeHeader, after which the muxer refuses metadata.
    for (const auto& [key, value] : mMetadata) whole->setMetadata(key, value);
    MuxerFragments plain;
    plain.fragmented = false;
    if (!whole->open(error) || !whole->writeHeader(plain, error)) return nullptr;
    return whole;
}

// Merges the kept texts with the audio read back from the fragmented movie. The result is built in
// the same directory, movie.mov as .movie.mov.whole, so that the rename stays within one file
// system and the old movie remains until the new one is complete.
bool MovieFileWriter::writeWholeMovie(std::string* error) {
    const std::filesystem::path final(mPath);
    const std::filesystem::path beside = final.parent_path() / ("." + final.filename().string() + ".whole");
    auto whole = makeWholeMovie(beside.string(), error);
    if (!whole) return false;

    // The texts, all tracks in time order, each written before the audio that follows its start.
    std::vector<std::pair<int, const Text*>> texts;
    // The pointers stay valid because mTexts does not change during this call.
    for (std::size_t t = 0; t < mTexts.size(); ++t)
        for (const Text& text : mTexts[t]) texts.emplace_back(int(t), &text);
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return a.second->startMs < b.second->startMs; });
    std::size_t nextText = 0;
    bool ok = true;
    // Writes the texts starting at or before `seconds`, or the remaining ones when no time is
    // given. nextText lives outside the lambda, so each call goes on where the last one stopped.
    auto writeTextsUntil = [&](std::optional<double> seconds) {
        for (; ok && nextText < texts.size(); ++nextText) {
            const auto [track, text] = texts[nextText];
            if (seconds && double(text->startMs) / 1000.0 > *seconds) return;
            // A timed-text sample is a 16-bit big-endian byte count followed by the text: 300
            // bytes are announced as 1, 44. The count cannot exceed 65535, hence the cut.
            const std::size_t length = std::min<std::size_t>(text->text.size(), 0xFFFF);
            std::vector<std::uint8_t> sample(length + 2);
            sample[0] = std::uint8_t(length >> 8);
            sample[1] = std::uint8_t(length & 0xFF);
            std::memcpy(sample.data() + 2, text->text.data(), length);
            const std::int64_t at = whole->trackUnits(track, media::MediaTime::make(text->startMs, 1000));
            const std::int64_t duration =
                whole->trackUnits(track, media::MediaTime::make(text->endMs - text->startMs, 1000));
            ok = whole->writeSample(track, sample.data(), sample.size(), at, at, duration, true);
        }
    };

    // The audio: its bytes read back from the fragmented movie, its times as appended.
    std::vector<int> writerTrack(mTracks.size(), -1);
    // Turns a track number of the fragmented movie back into the writer's; entries left at -1 mark
    // numbers without an audio track.
    for (std::size_t t = 0; t < mTracks.size(); ++t)
        if (!mTracks[t].text) writerTrack[std::size_t(mTracks[t].fragmentsTrack)] = int(t);
    std::vector<std::size_t> read(mTracks.size(), 0);
    // Without a header no audio was written, so there is nothing to read back.
    if (mFragments->headerWritten()) {
        ok = MovieMuxer::readSamples(
                 mPath,
                 [&](const MuxerSample& sample) {
                     if (sample.track < 0 || sample.track >= int(writerTrack.size())) return true;
                     const int track = writerTrack[std::size_t(sample.track)];
                     // Returning true skips this sample and lets the reading go on.
                     if (track < 0 || read[std::size_t(track)] >= mTimings[std::size_t(track)].size()) return true;
                     const Timing timing = mTimings[std::size_t(track)][read[std::size_t(track)]++];
                     const int rate = mTracks[std::size_t(track)].audio.sampleRate;
                     writeTextsUntil(double(timing.pts) / rate);
                     if (!ok) return false;
                     const std::int64_t at = whole->trackUnits(track, media::MediaTime::make(timing.pts, rate));
                     const std::int64_t length =
                         whole->trackUnits(track, media::MediaTime::make(timing.duration, rate));
                     ok = whole->writeSample(track, sample.data, sample.size, at, at, length, true);
                     return ok;
                 },
                 error) &&
             ok;
        // A movie with fewer packets than were appended must not replace the fragmented one. Text
        // tracks pass, as both of their counts are 0.
        for (std::size_t t = 0; ok && t < mTracks.size(); ++t) {
            if (read[t] == mTimings[t].size()) continue;
            if (error) *error = "the fragmented movie lacks samples it was given";
            ok = false;
        }
    }
    // What remains are texts that start after the last audio packet, or every text when there is
    // no audio.
    writeTextsUntil(std::nullopt);
    // A sample that could not be written stops readSamples without an error text, so the muxer's
    // is used.
    if (!ok && error && error->empty()) *error = whole->lastError();
    std::string closing;
    // Called after a failure too, so the file is closed before it is removed; the earlier error is
    // then kept.
    if (!whole->finish(&closing) && ok) {
        if (error) *error = closing;
        ok = false;
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(beside, final, ec);
    if (ok && ec) {
        if (error) *error = "cannot put the movie in place: " + ec.message();
        ok = false;
    }
    if (!ok) std::filesystem::remove(beside, ec);
    return ok;
}

bool MovieFileWriter::finishWriting(std::string* error) {
    if (!mStarted || mFinished) {
        if (error) *error = mFinished ? "already finished" : "never started";
        return false;
    }
    // A text still open has no known end and gets 1 ms, since one without length would be dropped:
    // a start at 900 ends at 901. This must come before mFinished is set, because endTimedText
    // refuses to work afterwards.
    for (std::size_t t = 0; t < mPendingText.size(); ++t)
        if (mPendingText[t]) endTimedText(int(t), mPendingText[t]->startMs + 1);
    mFinished = true;
    std::string problem;
    // The fragmented movie first: complete and on disk, it stays should the whole one fail.
    bool ok = mFragments->finish(&problem) || !mFragments->headerWritten();
    // A movie without audio wrote no header and still goes on to the whole movie, which then holds
    // its texts alone.
    if (ok) ok = writeWholeMovie(&problem);
    if (ok) return true;
    mLastError = problem;
    if (error) *error = problem;
    return false;
}

}  // namespace hv::avio
