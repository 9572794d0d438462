#pragma once
// The QuickTime muxer beneath the movie writers (libavformat's "mov"): the
// tracks, the file, and the crash safety of writing it in fragments.
//
// Fragmented, a movie has a short index first and then self-contained
// fragments. A movie cut short by a crash, a kill or a full disk therefore
// still plays up to its last complete fragment: each fragment goes to the
// system as soon as it is complete, a write that fails cuts the file back to
// its last complete fragment, and finishing syncs the file to disk. Unfinished,
// the muxer leaves the file as written so far.
//
// Order of use: create → add tracks and keyed metadata → open → writeHeader →
// writeSample … → finish.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"

namespace hv::avio {

// One sample of a movie as read back, its times in its track's own timescale.
struct MuxerSample {
    int track = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    media::MediaTime presentationTime = media::MediaTime::invalid();
    media::MediaTime decodeTime = media::MediaTime::invalid();
    media::MediaTime duration = media::MediaTime::invalid();
    bool keyFrame = true;
};

// An AAC track: its format and AudioSpecificConfig.
struct AACTrackSettings {
    int sampleRate = 44100;
    int channels = 2;
    std::int64_t bitRate = 0;  // 0: not known
    int framesPerPacket = 1024;
    std::vector<std::uint8_t> audioSpecificConfig;
};

// How the movie is cut into fragments: by the muxer, at every video key frame
// and at least every maxSeconds (once every track has a sample), or by the
// writer, which calls cutFragment() where it wants one.
struct MuxerFragments {
    bool fragmented = true;
    bool cutByWriter = false;
    double maxSeconds = 2.0;
};

class MovieMuxer {
public:
    // Nothing (with a reason) when the muxer cannot be made for `path`.
    static std::unique_ptr<MovieMuxer> create(const std::string& path, std::string* error);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // Tracks, before the header: the track's index, or -1.
    int addAACTrack(const AACTrackSettings& format);
    int addH264Track(int width, int height, const std::vector<std::uint8_t>& avcC, int timescale);
    int addTextTrack(const std::string& handlerName, const std::vector<std::uint8_t>& sampleDescription, int timescale);
    int trackCount() const;

    // Movie-level keyed metadata ("mdta" keys), before the header.
    bool setMetadata(const std::string& key, const std::string& value);

    // Creates the file.
    bool open(std::string* error);
    bool writeHeader(const MuxerFragments& fragments, std::string* error);
    bool headerWritten() const { return mHeaderWritten; }

    // `time` in the track's own units, rounded to the nearest (after the header).
    std::int64_t trackUnits(int track, media::MediaTime time) const;
    // One sample, its times in the track's units. False on an error (see
    // lastError); after a failed write nothing more is written.
    bool writeSample(int track, const std::uint8_t* data, std::size_t size, std::int64_t pts, std::int64_t dts,
                     std::int64_t duration, bool keyFrame);
    // Ends the fragment here (cutByWriter): the samples so far reach the file,
    // with the index first when it is not out yet, even while a track has no
    // sample.
    bool cutFragment();

    // Writes the closing index, closes the file and syncs it.
    bool finish(std::string* error);

    // Reads a movie's samples back in file order (a movie this muxer wrote);
    // stops when `each` answers false.
    static bool readSamples(const std::string& path, const std::function<bool(const MuxerSample&)>& each,
                            std::string* error);

    bool writeFailed() const { return mWriteFailed; }
    const std::string& path() const { return mPath; }
    const std::string& lastError() const { return mLastError; }

    struct Context;

private:
    explicit MovieMuxer(std::string path);
    bool failWriting(std::string text);
    bool flushFragment();
    void noteWhatReachedTheFile();

    std::string mPath;
    std::unique_ptr<Context> mContext;
    MuxerFragments mFragments;
    bool mHeaderWritten = false;
    bool mFinished = false;
    bool mWriteFailed = false;
    std::int64_t mCompleteSize = -1;  // bytes of the file that end after a complete fragment
    bool mKeyedMetadata = false;
    bool mIndexWritten = false;  // the index has reached the file
    std::string mLastError;
};

}  // namespace hv::avio
