#pragma once
// Writes the program recording: already-encoded H.264 video and AAC audio,
// passed through unchanged into a QuickTime movie (MovieMuxer).
//
// The movie is written in fragments: a short index first, then self-contained
// fragments, cut at every key frame and at least every `maxFragmentSeconds`. A
// recording cut short by a crash, a kill or a full disk therefore still plays
// up to its last complete fragment; finishing writes what is left and syncs the
// file to disk.
//
// Order of use: create → setVideoFormat / setAudioFormat (any time before the
// first sample of that kind) → startWriting → startSessionAtSourceTime →
// appendVideo / appendAudio … → finishWriting. The movie's header needs both
// formats: samples that come before the second format is known are held in
// memory and written once it is (or at finishing, with the tracks known then).
//
// Times are source times; the movie's timeline starts at the session start.
// Video keeps its decode and presentation times (frames reordered by the
// encoder keep their composition offsets); a decode time that does not rise
// past the previous one of its track is moved one tick after it. A sample lasts
// until the next sample of its track (the last one for its own duration), so
// each track holds back one sample until the next arrives or the movie is
// finished. Audio priming frames are trimmed
// from playback through the movie's edit list, so the first audible frame of
// the first packet sits at that packet's presentation time.
//
// Every call runs on the caller's thread; appending costs one small buffered
// write at most, never a sync.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/avio/MovieMuxer.h"
#include "platform/media/MediaTime.h"

namespace hv::avio {

struct ProgramVideoFormat {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> avcC;  // AVC decoder configuration record
};

struct ProgramAudioFormat : AACTrackSettings {
    int primingFrames = 0;  // decoded frames of the first packet that are not to be heard
};

struct EncodedSample {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    media::MediaTime presentationTime = media::MediaTime::invalid();
    media::MediaTime decodeTime = media::MediaTime::invalid();  // invalid: same as presentation
    media::MediaTime duration = media::MediaTime::invalid();
    bool keyFrame = true;
};

class ProgramMovieWriter {
public:
    struct Options {
        double maxFragmentSeconds = 2.0;
    };

    // Nothing (with a reason) when the muxer cannot be made for `path`.
    static std::unique_ptr<ProgramMovieWriter> create(const std::string& path, std::string* error);
    static std::unique_ptr<ProgramMovieWriter> create(const std::string& path, const Options& options,
                                                      std::string* error);
    ~ProgramMovieWriter();  // an unfinished movie is left as written so far
    ProgramMovieWriter(const ProgramMovieWriter&) = delete;
    ProgramMovieWriter& operator=(const ProgramMovieWriter&) = delete;

    bool hasVideoFormat() const { return mVideoFormat.has_value(); }
    bool hasAudioFormat() const { return mAudioFormat.has_value(); }
    // False when the format is incomplete or the movie header is already out.
    bool setVideoFormat(ProgramVideoFormat format);
    bool setAudioFormat(ProgramAudioFormat format);

    // Creates the file.
    bool startWriting(std::string* error);
    // The source time that becomes the movie's time 0 (0 when never called).
    void startSessionAtSourceTime(media::MediaTime time) { mSessionStart = time; }
    bool isWriting() const { return mStarted && !mFinished && !mFailed; }

    // False on an error (see lastError); the writer then refuses further samples.
    bool appendVideo(const EncodedSample& sample);
    bool appendAudio(const EncodedSample& sample);

    // Writes every sample handed in, the closing index, and syncs the file.
    bool finishWriting(std::string* error);

    const std::string& path() const { return mPath; }
    const std::string& lastError() const { return mLastError; }
    std::int64_t videoSamplesWritten() const { return mVideoWritten; }
    std::int64_t audioSamplesWritten() const { return mAudioWritten; }

private:
    struct Held {
        bool video = false;
        std::vector<std::uint8_t> bytes;
        EncodedSample timing;
    };
    ProgramMovieWriter(std::string path, Options options);
    bool append(bool video, const EncodedSample& sample);
    bool writeHeaderIfReady(bool force);
    // A sample written once the next one of its track (or the finish) tells
    // how long it lasts; times in the track's units.
    struct Pending {
        bool waiting = false;
        std::vector<std::uint8_t> bytes;
        std::int64_t pts = 0;
        std::int64_t dts = 0;
        std::int64_t duration = 0;  // its own, used when it is the last
        bool keyFrame = true;
    };
    bool writePacket(bool video, const EncodedSample& sample);
    bool writePending(int track, Pending& pending, std::int64_t duration);
    bool writeLastSamples();
    bool fail(std::string text);

    std::string mPath;
    Options mOptions;
    std::unique_ptr<MovieMuxer> mMuxer;
    int mVideoTrack = -1;
    int mAudioTrack = -1;
    Pending mPendingVideo;
    Pending mPendingAudio;
    std::optional<ProgramVideoFormat> mVideoFormat;
    std::optional<ProgramAudioFormat> mAudioFormat;
    media::MediaTime mSessionStart = media::MediaTime::zero();
    std::vector<Held> mHeld;  // samples waiting for the header
    bool mStarted = false;
    bool mHeaderWritten = false;
    bool mFinished = false;
    bool mFailed = false;
    std::int64_t mVideoWritten = 0;
    std::int64_t mAudioWritten = 0;
    std::string mLastError;
};

}  // namespace hv::avio
