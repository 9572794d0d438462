#pragma once
// Writes a QuickTime movie (MovieMuxer) from already-encoded samples: AAC audio
// tracks and timed-text tracks, plus keyed movie metadata.
//
// Order of use: create → add tracks → setMetadata (any time before finishing) →
// startWriting → append… → finishWriting.
//
// While it is written, the file is a fragmented movie of the audio (with the
// metadata set before the first sample), cut every `maxFragmentSeconds`: a
// movie cut short (a crash, a kill, a writer destroyed unfinished) plays up to
// its last complete fragment. The timed text is kept until finishing, which
// writes the whole movie — audio, text and final metadata — beside it and puts
// it in its place; should that fail, the fragmented movie stays.
//
// Audio time stamps are in frames (1 / the track's sample rate). A first packet
// with a negative time stamp (encoder priming) is trimmed from playback by the
// movie's edit list; a first packet after 0 leaves an empty stretch before it.
// Text samples are open-ended: each lasts until the next one of its track, the
// last until `endTimedText`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/avio/MovieMuxer.h"

namespace hv::avio {

class MovieFileWriter {
public:
    struct Options {
        double maxFragmentSeconds = 2.0;
    };

    // Nothing (with a reason) when the muxer cannot be made for `path`.
    static std::unique_ptr<MovieFileWriter> create(const std::string& path, std::string* error);
    static std::unique_ptr<MovieFileWriter> create(const std::string& path, const Options& options, std::string* error);
    ~MovieFileWriter();  // an unfinished movie is left as written so far
    MovieFileWriter(const MovieFileWriter&) = delete;
    MovieFileWriter& operator=(const MovieFileWriter&) = delete;

    // Track indexes, or -1. Only before startWriting.
    int addAACTrack(const AACTrackSettings& settings);
    // A timed-text track whose handler is named `handlerName`.
    int addTextTrack(const std::string& handlerName);
    // Movie-level keyed metadata ("mdta" keys).
    void setMetadata(const std::string& key, const std::string& value);

    // Creates the file.
    bool startWriting(std::string* error);
    bool isWriting() const { return mStarted && !mFinished; }

    bool appendAAC(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts, std::int64_t duration);
    // Text from `startMs` on (milliseconds); ends the track's previous text there.
    bool appendTimedText(int track, const std::string& text, std::int64_t startMs);
    // Ends the track's last text at `endMs`.
    bool endTimedText(int track, std::int64_t endMs);

    // Writes the whole movie in the file's place.
    bool finishWriting(std::string* error);

    const std::string& path() const { return mPath; }
    // Last error text of an append or finish.
    const std::string& lastError() const { return mLastError; }

private:
    struct Track {
        bool text = false;
        AACTrackSettings audio;
        std::string handlerName;
        int fragmentsTrack = -1;  // its index in the fragmented movie (audio only)
    };
    struct Text {
        std::string text;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
    };
    // An audio packet's times as appended (frames): the whole movie takes them
    // from here, the bytes from the fragmented movie.
    struct Timing {
        std::int64_t pts = 0;
        std::int64_t duration = 0;
    };
    MovieFileWriter(std::string path, Options options);
    bool startFragments();
    bool cutFragmentIfDue(std::int64_t ms);
    std::unique_ptr<MovieMuxer> makeWholeMovie(const std::string& path, std::string* error) const;
    bool writeWholeMovie(std::string* error);

    std::string mPath;
    Options mOptions;
    std::unique_ptr<MovieMuxer> mFragments;
    std::vector<Track> mTracks;
    std::vector<std::vector<Text>> mTexts;          // per track, in time order
    std::vector<std::vector<Timing>> mTimings;      // per track
    std::vector<std::optional<Text>> mPendingText;  // per track: the open text
    std::vector<std::pair<std::string, std::string>> mMetadata;
    std::int64_t mLastCutMs = 0;
    bool mStarted = false;
    bool mFinished = false;
    std::string mLastError;
};

}  // namespace hv::avio
