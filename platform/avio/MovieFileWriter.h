#pragma once
// Writes a QuickTime movie (libavformat's "mov" muxer) from already-encoded
// samples: AAC audio tracks and timed-text tracks, plus keyed movie metadata.
//
// Order of use: create → add tracks → setMetadata (any time before finishing) →
// startWriting → append… → finishWriting. The movie index is written when
// finishing; a movie that was never finished is not playable.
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
#include <vector>

namespace hv::avio {

struct AACTrackSettings {
    int sampleRate = 44100;
    int channels = 2;
    std::int64_t bitRate = 128000;
    int framesPerPacket = 1024;
    std::vector<std::uint8_t> audioSpecificConfig;
};

class MovieFileWriter {
public:
    // Nothing (with a reason) when the muxer cannot be made for `path`.
    static std::unique_ptr<MovieFileWriter> create(const std::string& path, std::string* error);
    ~MovieFileWriter();
    MovieFileWriter(const MovieFileWriter&) = delete;
    MovieFileWriter& operator=(const MovieFileWriter&) = delete;

    // Track indexes, or -1. Only before startWriting.
    int addAACTrack(const AACTrackSettings& settings);
    // A timed-text track whose handler is named `handlerName`.
    int addTextTrack(const std::string& handlerName);
    // Movie-level keyed metadata ("mdta" keys), written when finishing.
    void setMetadata(const std::string& key, const std::string& value);

    bool startWriting(std::string* error);
    bool isWriting() const { return mStarted && !mFinished; }

    bool appendAAC(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts, std::int64_t duration);
    // Text from `startMs` on (milliseconds); ends the track's previous text there.
    bool appendTimedText(int track, const std::string& text, std::int64_t startMs);
    // Ends the track's last text at `endMs`.
    bool endTimedText(int track, std::int64_t endMs);

    // Writes the index and closes the file.
    bool finishWriting(std::string* error);

    const std::string& path() const { return mPath; }
    // Last error text of an append or finish.
    const std::string& lastError() const { return mLastError; }

private:
    struct Muxer;
    struct PendingText {
        std::string text;
        std::int64_t startMs = 0;
    };
    explicit MovieFileWriter(std::string path);
    bool writeText(int track, const PendingText& text, std::int64_t endMs);

    std::string mPath;
    std::unique_ptr<Muxer> mMuxer;
    std::vector<std::optional<PendingText>> mPendingText;  // per track
    std::vector<int> mSampleRates;                         // per track (0 for text)
    bool mStarted = false;
    bool mFinished = false;
    std::string mLastError;
};

}  // namespace hv::avio
