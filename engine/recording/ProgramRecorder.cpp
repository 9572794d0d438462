/*
 * Writes encoded program video and audio to a movie, alone or inside a multi-track bundle. Each
 * sample is appended at once, dropped when the movie cannot use it, or queued in arrival order
 * while the writer is not ready. mLock guards the open writer and that queue; mFinishLock guards
 * the finish thread and the paths it leaves behind. Stopping drains the queue, takes the writer
 * away from the appending side and hands it to a separate thread, so the recorder can already
 * answer "not recording" while a movie is still being completed.
 */
#include "engine/recording/ProgramRecorder.h"

#include <filesystem>
#include <system_error>

#include "engine/audio/HVMultitrackRecording.h"
#include "engine/recording/ProgramRecordingSamples.h"
#include "engine/recording/RecordingPacketTrace.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "engine/SettingsKeys.h"

namespace hv {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kEarliestStartMicros = 100000;  // a recording this close to the stream start starts at 0
// Bounds one pass over the waiting queue, not the attempts for a single sample: each turn takes
// the next head, and the pass ends at the first one the writer will not take.
constexpr int kMaxRetriesPerSample = 10000;
constexpr int kWriterStatusFailed = 3;  // the writer's status as the log reports it

// A sample without a decode time is traced with its presentation time in both places.
void addTraceLine(char kind, const media::SampleBuffer& sample) {
    const double pts = sample.presentationTimeStamp().seconds();
    const auto dts = sample.decodeTimeStamp();
    RecordingPacketTrace::add(kind, pts, dts.isValid() ? dts.seconds() : pts, sample.duration().seconds(),
                              long(sample.dataBytes().size()));
}

}  // namespace

ProgramRecorder::ProgramRecorder(UserDefaults& defaults, RecordingViewController* viewController, EngineHooks hooks)
    : ProgramRecorder(defaults, viewController, std::move(hooks), Options{}) {}

ProgramRecorder::ProgramRecorder(UserDefaults& defaults, RecordingViewController* viewController, EngineHooks hooks,
                                 Options options)
    : mDefaults(defaults),
      mFiles(defaults, viewController, options.environment),
      mHooks(std::move(hooks)),
      mOptions(std::move(options)),
      mDiskSpaceChecker(mOptions.fileSystemQuery, mOptions.diskCheckPeriod) {
    // Written only while nothing is stored, so a stored "off" is kept.
    if (!mDefaults.hasStoredValue(kRecordItKey)) mDefaults.setBool(kRecordItKey, true);
    if (!mHooks.multitrackRecorder) mHooks.multitrackRecorder = [] { return HVMultitrackRecording::mainRecorder(); };
    auto& center = NotificationCenter::defaultCenter();
    mDiskSpaceObservation = NotificationObservation(
        center,
        center.addObserver(HVDiskSpaceCheckerDiskTooLow, nullptr, [this](const Notification&) { diskSpaceTooLow(); }));
}

// The observation goes first, so that a low-disk notice does not call into an object being torn
// down. The wait at the end is needed because the finish thread uses this object until its last
// step.
ProgramRecorder::~ProgramRecorder() {
    mDiskSpaceObservation.reset();
    if (isRecording()) stopRecording();
    waitUntilFinished();
}

bool ProgramRecorder::recordIt() const { return mDefaults.boolForKey(kRecordItKey); }

void ProgramRecorder::setRecordIt(bool record) { mDefaults.setBool(kRecordItKey, record); }

// ---- Starting
// ------------------------------------------------------------------

bool ProgramRecorder::startRecording() {
    HalvoLog("startRecording");
    // A second start is not an error: the running recording goes on untouched and the caller gets
    // true.
    if (isRecording()) {
        HalvoLog("startRecording: already recording to %s", mFiles.lastFile().c_str());
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mFinishLock);
        mFiles.clearLastFiles();
        mLastFinishedFile.clear();
        mLastFinishedMovie.clear();
    }
    std::string error;

    // A multi-track recording is a bundle: the track files and the program movie.
    std::string bundle;
    std::string bundleFinalPath;
    std::shared_ptr<HVMultitrackRecording> tracks;
    // Failing to make the bundle does not fail the start: `bundle` stays empty and the movie is
    // recorded by itself.
    if (mDefaults.boolForKey(kMultiTrackRecordKey)) {
        if (auto url = mFiles.outputURLWithError(&error, kMultiTrackBundleExtension)) {
            std::error_code ec;
            fs::create_directories(*url, ec);
            if (!ec) {
                bundle = url->string();
                bundleFinalPath = mFiles.lastFile();
                tracks = mHooks.multitrackRecorder ? mHooks.multitrackRecorder() : nullptr;
                if (tracks) tracks->startWithBasePath(bundle);
            } else {
                HalvoLog("could not make the recording bundle %s: %s", url->c_str(), ec.message().c_str());
            }
        }
    }

    mDiskSpaceChecker.setPath(mFiles.recordFolder());

    // Emptied here so that a dump after a failure shows the samples of this recording only.
    RecordingPacketTrace::clear();
    const auto url = mFiles.outputURLWithError(&error, kMovieExtension, bundle);
    HalvoLog("starting recording to %s", url ? url->c_str() : "(none)");
    std::unique_ptr<avio::ProgramMovieWriter> writer;
    if (url) {
        avio::ProgramMovieWriter::Options writerOptions;
        writerOptions.maxFragmentSeconds = mOptions.maxFragmentSeconds;
        writer = avio::ProgramMovieWriter::create(url->string(), writerOptions, &error);
        if (writer) HalvoLog("success");
    }
    // The movie must begin with a key frame: ask the encoder for one now.
    if (mHooks.forceKeyFrame) mHooks.forceKeyFrame();

    // The track recorder may be running by now, so both failure exits stop it before they report.
    if (!writer) {
        HalvoLog("setUpWritersReturningError returned error: %s", error.c_str());
        if (tracks) tracks->stop();
        return failStart(error);
    }
    if (!writer->startWriting(&error)) {
        HalvoLog("Error from startWriting. status: %d, error: %s", kWriterStatusFailed, error.c_str());
        if (tracks) tracks->stop();
        return failStart(error);
    }

    std::int64_t startMicros = mHooks.lastVideoTime ? mHooks.lastVideoTime() : 0;
    // A last video time of 80000 µs gives a start of 0, while 100000 is kept as it is. The start
    // decides which samples are dropped as too early and where the first video frame is placed.
    if (startMicros < kEarliestStartMicros) startMicros = 0;
    const auto start = media::MediaTime::make(startMicros, 1000000);
    HalvoLog("recordingStartTime %f", start.seconds());
    writer->startSessionAtSourceTime(start);
    {
        // The whole state changes under one lock, so the sending thread meets either no recording
        // or one whose start time, empty queue and writer are all in place.
        std::lock_guard<std::mutex> lock(mLock);
        mRecordingStartTime = start;
        mFirstAudioSampleInRecording = true;
        mFirstVideoSampleInRecording = true;
        queuedSampleBufferForRecording.clear();
        mWriterError.clear();
        mBundle = bundle;
        assetWriter = std::move(writer);
        assetWriterInputVideo = true;
        assetWriterInputAudio = true;
    }
    // Makes the bundle, not the movie inside it, the file that lastFile() names while the
    // recording runs.
    if (!bundleFinalPath.empty()) mFiles.setLastFile(bundleFinalPath);
    // May find the disk already too full and stop the recording at once.
    mDiskSpaceChecker.startChecking();
    // True even if that first check has already stopped the recording. The check runs after mLock
    // is released because stopRecording takes the same lock.
    return true;
}

// Reached before a writer is installed, so the recorder still reads as not recording and only the
// trace and the notification are left to do.
bool ProgramRecorder::failStart(const std::string& error) {
    RecordingPacketTrace::dump();
    Error{kRecordingErrorDomain, int(RecordingErrorCode::CannotCreateFile), error}.post(kRecordingFailNotification);
    return false;
}

bool ProgramRecorder::isRecording() const {
    std::lock_guard<std::mutex> lock(mLock);
    return assetWriter != nullptr;
}

media::MediaTime ProgramRecorder::recordingStartTime() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mRecordingStartTime;
}

std::size_t ProgramRecorder::queuedSampleCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return queuedSampleBufferForRecording.size();
}

std::string ProgramRecorder::lastFinishedFile() const {
    std::lock_guard<std::mutex> lock(mFinishLock);
    return mLastFinishedFile;
}

// Until the finish thread has published a path, the answer is the one the file naming holds for
// the current recording.
std::string ProgramRecorder::lastFile() const {
    std::lock_guard<std::mutex> lock(mFinishLock);
    return mLastFinishedFile.empty() ? mFiles.lastFile() : mLastFinishedFile;
}

std::string ProgramRecorder::lastMP4File() const {
    std::lock_guard<std::mutex> lock(mFinishLock);
    return mLastFinishedMovie.empty() ? mFiles.lastMP4File() : mLastFinishedMovie;
}

// ---- Appending (sending thread)
// ---------------------------------------------------

bool ProgramRecorder::recordVideoSample(const media::SampleBufferRef& sample) { return recordSample(true, sample); }

bool ProgramRecorder::recordAudioSample(const media::SampleBufferRef& sample) { return recordSample(false, sample); }

// Shared path for both kinds of sample: retries the queue first, then appends this sample or
// queues it behind the others. True means the sample was dealt with, which includes being dropped
// or arriving with no recording open; false means it is waiting, was null, or an append failed.
bool ProgramRecorder::recordSample(bool video, const media::SampleBufferRef& sample) {
    if (!sample) return false;
    Append result = Append::Consumed;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const bool hasInput = video ? assetWriterInputVideo : assetWriterInputAudio;
        if (hasInput) result = tryAddingQueuedSamples();
        if (result != Append::Failed) {
            // Samples still waiting keep their place in front of this one.
            if (hasInput && !queuedSampleBufferForRecording.empty())
                result = Append::NotReady;
            else
                result = doRecordSample(video, sample);
            if (result == Append::NotReady) queuedSampleBufferForRecording.push_back({video, sample});
        }
        if (result == Append::Failed) error = mWriterError;
    }
    if (result == Append::Failed) {
        // Handled outside mLock, because the error path stops the recording and that locks mLock
        // again. The text was copied while the lock was still held.
        HalvoLog("appendSampleBuffer: %s", error.c_str());
        dealWithRecordingError(error);
    }
    return result == Append::Consumed;
}

// A head the writer is not ready for ends the pass without an error; recordSample sees it from the
// queue not being empty. Only a failed append is passed on.
ProgramRecorder::Append ProgramRecorder::tryAddingQueuedSamples() {
    for (int n = 0; n < kMaxRetriesPerSample; ++n) {
        bool added = false;
        const Append result = tryAddingQueuedSample(&added);
        if (result == Append::Failed) return result;
        if (!added) break;
    }
    return Append::Consumed;
}

ProgramRecorder::Append ProgramRecorder::tryAddingQueuedSample(bool* added) {
    *added = false;
    if (queuedSampleBufferForRecording.empty()) return Append::Consumed;
    HalvoLog("Retrying recording sample");
    const Queued head = queuedSampleBufferForRecording.front();
    const Append result = doRecordSample(head.video, head.sample);
    // Dropped samples count as consumed too, so a sample from before the start cannot block the
    // head of the queue. One that is not taken stays in front, which keeps video and audio in
    // arrival order.
    if (result == Append::Consumed) {
        queuedSampleBufferForRecording.pop_front();
        *added = true;
    }
    return result;
}

ProgramRecorder::Append ProgramRecorder::doRecordSample(bool video, const media::SampleBufferRef& sample) {
    return video ? doRecordVideoSample(sample) : doRecordAudioSample(sample);
}

bool ProgramRecorder::readyForMoreMediaData(bool video) const {
    // Without a hook the writer counts as ready at any time. mDraining overrides the hook, so that
    // stopRecording can empty the queue in one go.
    return mDraining || !mOptions.readyForMoreMediaData || mOptions.readyForMoreMediaData(video);
}

// Runs under mLock. The checks go from dropping to waiting to writing, so a frame the movie cannot
// use is never queued.
ProgramRecorder::Append ProgramRecorder::doRecordVideoSample(const media::SampleBufferRef& sample) {
    if (!assetWriterInputVideo) return Append::Consumed;
    const bool keyFrame = isKeyFrameSample(*sample);
    // A frame exactly at the start time is kept; only earlier ones are dropped.
    if (mRecordingStartTime > sample->presentationTimeStamp()) {
        HalvoLog("dropping video frame from recording because waiting for start time");
        return Append::Consumed;
    }
    media::SampleBufferRef toAppend = sample;
    // The flag is cleared only after a successful append. A key frame that has to wait therefore
    // stays the first sample, and the frames that follow queue up behind it instead of being
    // dropped as too early for a key frame.
    if (mFirstVideoSampleInRecording) {
        if (!keyFrame) {
            HalvoLog("dropping frame from recording because waiting for I Frame");
            return Append::Consumed;
        }
        // The first key frame is moved to the start so that the picture begins with the movie:
        // with a start of 5.00 s, a key frame at 5.04 s is written at 5.00 s. Its duration stays
        // the same and later frames keep their own times.
        if (sample->presentationTimeStamp() != mRecordingStartTime) {
            HalvoLog("retiming first video sample from %f to %f", sample->presentationTimeStamp().seconds(),
                     mRecordingStartTime.seconds());
            media::SampleTiming timing;
            timing.duration = sample->duration();
            timing.presentationTimeStamp = mRecordingStartTime;
            timing.decodeTimeStamp = mRecordingStartTime;
            toAppend = media::SampleBuffer::createWithBytes(sample->dataBytes(), sample->formatDescription(), timing);
            // Without the retimed copy this frame is dropped, and the movie goes on waiting for
            // the next key frame.
            if (!toAppend) return Append::Consumed;
        }
    }
    if (!readyForMoreMediaData(true)) {
        HalvoLog("doRecordVideoSample !isReadyForMoreMediaData  %f %f %f ", sample->presentationTimeStamp().seconds(),
                 sample->duration().seconds(), sample->decodeTimeStamp().seconds());
        return Append::NotReady;
    }
    if (assetWriter) {
        // Traced before the append, so that a dump after a failure also shows the sample that
        // failed.
        addTraceLine('v', *toAppend);
        if (!appendProgramVideoSample(*assetWriter, *toAppend)) {
            HalvoLog("error in doRecordVideoSample with Sample: %f", toAppend->presentationTimeStamp().seconds());
            // The fallback text keeps the reported error from being empty when the writer gives no
            // reason.
            mWriterError =
                assetWriter->lastError().empty() ? "the video sample could not be written" : assetWriter->lastError();
            return Append::Failed;
        }
        mFirstVideoSampleInRecording = false;
    }
    return Append::Consumed;
}

// Audio needs no key frame and is not retimed, so sound from the start time on is written even
// while video still waits for its first key frame.
ProgramRecorder::Append ProgramRecorder::doRecordAudioSample(const media::SampleBufferRef& sample) {
    if (!assetWriterInputAudio) return Append::Consumed;
    if (mRecordingStartTime > sample->presentationTimeStamp()) {
        HalvoLog("dropping audio frame from recording because waiting for start time");
        return Append::Consumed;
    }
    if (!readyForMoreMediaData(false)) {
        HalvoLog("doRecordAudioSample !isReadyForMoreMediaData %f %f", sample->presentationTimeStamp().seconds(),
                 sample->duration().seconds());
        return Append::NotReady;
    }
    if (!assetWriter) return Append::Consumed;
    // The encoder's priming still in the first packet travels in the sample's
    // format ("PrimingFrames") and is trimmed by the movie's edit list.
    addTraceLine('a', *sample);
    if (!appendProgramAudioSample(*assetWriter, *sample)) {
        HalvoLog("error in doRecordAudioSample with sample: %f", sample->presentationTimeStamp().seconds());
        mWriterError =
            assetWriter->lastError().empty() ? "the audio sample could not be written" : assetWriter->lastError();
        return Append::Failed;
    }
    mFirstAudioSampleInRecording = false;
    return Append::Consumed;
}

// ---- Stopping
// -----------------------------------------------------------------

void ProgramRecorder::stopRecording(std::function<void()> finished) {
    Finishing job;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!assetWriter) {
            // Nothing open: nothing to finish.
            if (finished) finished();
            return;
        }
        // Every sample still waiting goes into the movie before it is finished:
        // the writer takes them now, whatever its pace.
        mDraining = true;
        while (!queuedSampleBufferForRecording.empty()) {
            const Queued head = queuedSampleBufferForRecording.front();
            queuedSampleBufferForRecording.pop_front();
            // The first failure gives up the rest of the queue. The writer is still handed on, so
            // that what it has already written gets finished.
            if (doRecordSample(head.video, head.sample) == Append::Failed) {
                queuedSampleBufferForRecording.clear();
                break;
            }
        }
        mDraining = false;
        // Cleared under the same lock that gives the writer away: a sample arriving later counts
        // as consumed and is dropped, instead of piling up in a queue nobody drains.
        assetWriterInputAudio = false;
        assetWriterInputVideo = false;
        job.writer = std::move(assetWriter);
        job.bundle = std::move(mBundle);
        mBundle.clear();
        job.finished = std::move(finished);
    }
    HalvoLog("stopped recording.");
    mDiskSpaceChecker.stopChecking();
    // The tracks are stopped before the finish thread is started, because that thread moves the
    // bundle they write into.
    if (!job.bundle.empty()) {
        if (auto tracks = mHooks.multitrackRecorder ? mHooks.multitrackRecorder() : nullptr) tracks->stop();
    }

    std::lock_guard<std::mutex> lock(mFinishLock);
    if (mFinishThread.joinable()) {
        if (mFinishThread.get_id() == std::this_thread::get_id())
            mFinishThread.detach();
        else
            mFinishThread.join();
    }
    mFinishThread = std::thread([this, job = std::move(job)]() mutable { finish(std::move(job)); });
}

// Runs on the finish thread and owns the writer through `job`, so no lock is held while the file
// is completed, which leaves a new recording free to append.
void ProgramRecorder::finish(Finishing job) {
    // A writer that failed while appending was reported then (dealWithRecordingError).
    const bool failedBefore = !job.writer->lastError().empty();
    std::string error;
    const bool finished = job.writer->finishWriting(&error);
    if (!finished) HalvoLog("finishing the recording failed: %s", error.c_str());
    HalvoLog("file writing completed.");
    const fs::path written = job.writer->path();
    const bool empty = job.writer->videoSamplesWritten() + job.writer->audioSamplesWritten() == 0;
    // The writer is let go before its file is removed or moved.
    job.writer.reset();
    // A movie that no sample reached holds nothing to keep; whatever a movie
    // with samples holds is kept (its fragments stay playable), finished or not.
    std::error_code removing;
    if (empty) fs::remove(written, removing);
    std::optional<fs::path> moved = empty ? std::nullopt : RecordingFiles::popRecording(written);
    std::optional<fs::path> movie = moved;
    if (!job.bundle.empty()) {
        // The bundle of a multi-track recording is complete once its movie is
        // in it (the track files were finished when the track recorder
        // stopped): its own working folder goes, and the bundle moves out.
        if (moved || empty) RecordingFiles::removeEmptyWorkingFolder(written.parent_path());
        moved = RecordingFiles::popRecording(job.bundle);
        // The movie was moved into the bundle first, and then the bundle itself moved, so the
        // movie's path is rebuilt from the new folder: a bundle now at /out/A with a movie named
        // m.mov gives /out/A/m.mov.
        movie = moved && movie ? std::optional<fs::path>(*moved / movie->filename()) : std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(mFinishLock);
        // An empty string means that nothing was moved, and lastFile() then falls back to the name
        // from the file naming.
        mLastFinishedFile = moved ? moved->string() : std::string();
        mLastFinishedMovie = movie ? movie->string() : std::string();
    }
    if (!finished && !failedBefore)
        Error{kRecordingErrorDomain, int(RecordingErrorCode::WriteFailed), error}.post(kRecordingFailNotification);
    // Called last and without a lock, so that the callback can already ask for the finished paths.
    if (job.finished) job.finished();
}

// Returns at once when nothing is being finished, or when called on the finish thread itself, for
// example from a `finished` callback, since a thread cannot join itself.
void ProgramRecorder::waitUntilFinished() {
    std::thread finishing;
    {
        std::lock_guard<std::mutex> lock(mFinishLock);
        if (!mFinishThread.joinable() || mFinishThread.get_id() == std::this_thread::get_id()) return;
        finishing = std::move(mFinishThread);
    }
    // Joined after the lock is released: finish() needs mFinishLock to publish its paths before it
    // can end.
    finishing.join();
}

// Stops before it notifies, so an observer of the failure finds no writer open. The movie may
// still be being completed on the finish thread at that moment.
void ProgramRecorder::dealWithRecordingError(const std::string& error) {
    stopRecording();
    RecordingPacketTrace::dump();
    Error{kRecordingErrorDomain, int(RecordingErrorCode::WriteFailed), error}.post(kRecordingFailNotification);
}

void ProgramRecorder::diskSpaceTooLow() {
    // The notice can arrive when no recording is open, and is then ignored.
    if (!isRecording()) return;
    // A record-only run is ended as a whole by the main window controller (the
    // engine drains its buffers, then stops the recording).
    if (mHooks.recordOnly && mHooks.recordOnly()) return;
    HalvoLog("stopping the recording: disk space too low in %s", mFiles.recordFolder().c_str());
    // This is an ordinary stop: the movie is finished and kept, and this method posts no recording
    // failure.
    stopRecording();
}

// ---- Pausing
// ------------------------------------------------------------------

void ProgramRecorder::setRecordingPaused(bool paused) {
    // Repeating the current state does nothing, so the engine is not paused or resumed twice in a
    // row.
    if (paused == mRecordingPaused) return;
    pauseRecording(paused);
    mRecordingPaused = paused;
}

void ProgramRecorder::pauseRecording(bool paused) {
    // Only a record-only run pauses the engine. In any other run the call has no effect on it,
    // although setRecordingPaused still remembers the state.
    if (!mHooks.recordOnly || !mHooks.recordOnly()) return;
    if (paused) {
        HalvoLog("pausing engine");
        if (mHooks.pauseEngine) mHooks.pauseEngine(true);
        return;
    }
    HalvoLog("unpausing engine");
    if (mHooks.pauseEngine) mHooks.pauseEngine(false);
    // Samples left waiting from before are discarded on resuming, not written. The lock is taken
    // only after the engine hook has returned, so the hook does not run under mLock.
    std::lock_guard<std::mutex> lock(mLock);
    queuedSampleBufferForRecording.clear();
}

}  // namespace hv
