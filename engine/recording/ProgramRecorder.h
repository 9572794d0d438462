#pragma once
// The program recording of the output engine: opens the movie (in the working
// folder, named from the stream name and the start time, inside a multi-track
// bundle when MULTI_TRACK_RECORD is on), takes the encoded samples the sending
// thread hands over, and finishes the movie and moves it out of the working
// folder when the recording stops.
//
// Appending: samples before the recording's start time are dropped; video
// waits for a key frame, and the first key frame is retimed to the start time;
// a sample the movie is not ready for waits in a queue and is retried before
// the next one. Stopping writes every sample that is still waiting before the
// movie is finished.
//
// Threads: the record operations run on the sending thread, start and stop on
// the caller's thread; the movie is finished on a thread of the recorder's own,
// which then calls the stop's completion.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/encoding/EngineMovieWriter.h"
#include "engine/recording/RecordingFiles.h"
#include "foundation/HVDiskSpaceChecker.h"
#include "platform/avio/ProgramMovieWriter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaTime.h"

namespace hv {

class HVMultitrackRecording;
class UserDefaults;

// Posted when the movie writer fails, with an Error of the "Recording" domain
// as its object and user info (Error::of reads it).
inline constexpr const char* kRecordingFailNotification = "RecordingFail";
inline constexpr const char* kRecordingErrorDomain = "Recording";
enum class RecordingErrorCode : int {
    CannotCreateFile = 1,  // the movie could not be made or opened in the recordings folder
    WriteFailed = 2,       // writing into the movie failed
};

class ProgramRecorder : public EngineMovieWriter {
public:
    // What the recording needs of the output engine; each may be left empty.
    struct EngineHooks {
        // The engine's last video time in microseconds (the recording starts
        // there).
        std::function<std::int64_t()> lastVideoTime;
        // Asks the encoder for a key frame next (the engine's mForceKeyFrame).
        std::function<void()> forceKeyFrame;
        // The run records without a stream ("nowhere").
        std::function<bool()> recordOnly;
        // The engine's side of pausing a record-only run: on pause the stream
        // time becomes the paused offset and the clock stops; on resume the AAC
        // encoder forgets its expected time and queue and the clock restarts.
        std::function<void(bool paused)> pauseEngine;
        // The per-track recorder of a multi-track recording (default: the main
        // window controller's, HVMultitrackRecording::mainRecorder()).
        std::function<std::shared_ptr<HVMultitrackRecording>()> multitrackRecorder;
    };
    struct Options {
        RecordingFiles::Environment environment;
        // The free-space probe of the watchdog, and its period.
        HVDiskSpaceChecker::FileSystemQuery fileSystemQuery = HVDiskSpaceChecker::attributesOfFileSystemForPath;
        std::chrono::microseconds diskCheckPeriod = std::chrono::seconds(30);
        // Whether the movie takes a sample now (the movie writer appends at
        // once, so by default always).
        std::function<bool(bool video)> readyForMoreMediaData;
        double maxFragmentSeconds = 2.0;
    };

    // Takes the recordings folder (see RecordingFiles), moves the leftovers of
    // an interrupted run out of the working folder, and writes RECORD_IT (YES)
    // when it is absent.
    ProgramRecorder(UserDefaults& defaults, RecordingViewController* viewController, EngineHooks hooks,
                    Options options);
    ProgramRecorder(UserDefaults& defaults, RecordingViewController* viewController = nullptr, EngineHooks hooks = {});
    // Stops a running recording and waits for its movie to be finished.
    ~ProgramRecorder() override;
    ProgramRecorder(const ProgramRecorder&) = delete;
    ProgramRecorder& operator=(const ProgramRecorder&) = delete;

    RecordingFiles& files() { return mFiles; }
    bool recordIt() const;
    void setRecordIt(bool record);

    // Opens the movie. False (after "RecordingFail") when it could not be opened.
    bool startRecording();
    // Finishes the movie; `finished` runs on the recorder's finishing thread
    // once the file is complete and moved out of the working folder.
    void stopRecording(std::function<void()> finished) override;
    void stopRecording() { stopRecording(nullptr); }
    // Waits until a stopped movie is finished (no-op when none is finishing).
    void waitUntilFinished();

    // EngineMovieWriter, on the sending thread.
    bool isRecording() const override;
    bool recordVideoSample(const media::SampleBufferRef& sample) override;
    bool recordAudioSample(const media::SampleBufferRef& sample) override;

    // Pausing a record-only run (elsewhere the flag is only stored).
    void setRecordingPaused(bool paused);
    bool recordingPaused() const { return mRecordingPaused; }

    // The writer failed: stop, dump the packet trace, post "RecordingFail".
    void dealWithRecordingError(const std::string& error);

    media::MediaTime recordingStartTime() const;
    std::size_t queuedSampleCount() const;
    // The path of the last finished file (moved out of the working folder), or
    // empty; a multi-track recording's bundle.
    std::string lastFinishedFile() const;
    // The last recording as the user finds it: once finished, where it was
    // moved (under another name when its own was taken by then); until then
    // the name it is meant to get. lastFile is a multi-track recording's
    // bundle, lastMP4File the program movie (in the bundle).
    std::string lastFile() const;
    std::string lastMP4File() const;

private:
    struct Queued {
        bool video = false;
        media::SampleBufferRef sample;
    };
    enum class Append { Consumed, NotReady, Failed };
    // A stopped movie handed to the finishing thread.
    struct Finishing {
        std::unique_ptr<avio::ProgramMovieWriter> writer;
        std::string bundle;  // the multi-track bundle in the working folder, or empty
        std::function<void()> finished;
    };

    bool recordSample(bool video, const media::SampleBufferRef& sample);
    Append doRecordSample(bool video, const media::SampleBufferRef& sample);
    Append doRecordVideoSample(const media::SampleBufferRef& sample);
    Append doRecordAudioSample(const media::SampleBufferRef& sample);
    Append tryAddingQueuedSamples();
    Append tryAddingQueuedSample(bool* added);
    bool readyForMoreMediaData(bool video) const;
    void pauseRecording(bool paused);
    void finish(Finishing job);
    void diskSpaceTooLow();
    bool failStart(const std::string& error);

    UserDefaults& mDefaults;
    RecordingFiles mFiles;
    EngineHooks mHooks;
    Options mOptions;
    HVDiskSpaceChecker mDiskSpaceChecker;
    NotificationObservation mDiskSpaceObservation;

    // Guards the writer fields, the flags and the retry queue.
    mutable std::mutex mLock;
    std::unique_ptr<avio::ProgramMovieWriter> assetWriter;
    bool assetWriterInputVideo = false;
    bool assetWriterInputAudio = false;
    bool mFirstAudioSampleInRecording = true;
    bool mFirstVideoSampleInRecording = true;
    media::MediaTime mRecordingStartTime = media::MediaTime::zero();
    std::deque<Queued> queuedSampleBufferForRecording;
    std::string mBundle;
    std::string mWriterError;  // the failure of the last append, for
                               // dealWithRecordingError
    bool mDraining = false;    // stopping: the writer takes every waiting sample now
    std::atomic<bool> mRecordingPaused{false};

    mutable std::mutex mFinishLock;
    std::thread mFinishThread;
    std::string mLastFinishedFile, mLastFinishedMovie;
};

}  // namespace hv
