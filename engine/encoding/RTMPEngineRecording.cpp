// The program recording of the output engine: the engine makes its
// ProgramRecorder, hands it what it needs of the engine (the last video time, a
// forced key frame, the record-only flag, pausing the clock) and makes it the
// movie writer of the sending thread. A stream's recording is opened once the
// stream has started and finished by the stream's stop, after the drain
// (finishStop), so the movie ends with the last samples the stream sent.
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "engine/SettingsKeys.h"

namespace hv {

// ---- RECORD_IT ---------------------------------------------------------------
// The user default is the one source of truth: the recorder reads it from the
// same defaults, and the field only mirrors the last value set.

bool RTMPEngine::recordIt() const { return defaults().boolForKey(kRecordItKey); }

void RTMPEngine::setRecordIt(bool record) {
    defaults().setBool(kRecordItKey, record);
    mRecordIt = record;
}

// ---- The recorder --------------------------------------------------------------

ProgramRecorder::EngineHooks RTMPEngine::recorderHooks() {
    ProgramRecorder::EngineHooks hooks;
    hooks.lastVideoTime = [] { return RTMPEngine::lastVideoTime(); };
    hooks.forceKeyFrame = [this] { mForceKeyFrame = true; };
    hooks.recordOnly = [this] { return mRecordOnly.load(); };
    hooks.pauseEngine = [this](bool paused) { pauseEngine(paused); };
    return hooks;
}

std::shared_ptr<ProgramRecorder> RTMPEngine::makeProgramRecorder(RecordingViewController* viewController,
                                                                 ProgramRecorder::Options options) {
    auto recorder = std::make_shared<ProgramRecorder>(defaults(), viewController, recorderHooks(), std::move(options));
    {
        std::lock_guard<std::mutex> lock(mPeersLock);
        mProgramRecorder = recorder;
    }
    setMovieWriter(recorder);
    mRecordIt = recorder->recordIt();
    return recorder;
}

std::shared_ptr<ProgramRecorder> RTMPEngine::makeProgramRecorder(RecordingViewController* viewController) {
    return makeProgramRecorder(viewController, ProgramRecorder::Options{});
}

std::shared_ptr<ProgramRecorder> RTMPEngine::programRecorder() const {
    std::lock_guard<std::mutex> lock(mPeersLock);
    return mProgramRecorder;
}

void RTMPEngine::setStreamName(const std::string& name) {
    if (auto recorder = programRecorder()) recorder->files().setStreamName(name);
}

std::string RTMPEngine::streamName() const {
    auto recorder = programRecorder();
    return recorder ? recorder->files().streamName() : std::string();
}

// ---- Starting and stopping -------------------------------------------------------

bool RTMPEngine::startRecording() {
    auto recorder = programRecorder();
    if (!recorder) {
        HalvoLog("startRecording: there is no program recorder");
        return false;
    }
    if (recorder->isRecording()) return true;
    return recorder->startRecording();
}

void RTMPEngine::stopRecording() {
    if (auto recorder = programRecorder()) recorder->stopRecording();
}

bool RTMPEngine::startRecordingForStream(bool previewing, bool seamless) {
    const bool record = recordIt();
    if ((!record && !mRecordOnly) || previewing || seamless) {
        HalvoLog("not doing startRecording, recordIt: %d, previewing: %d, seamles %d", record ? 1 : 0,
                 previewing ? 1 : 0, seamless ? 1 : 0);
        return false;
    }
    return startRecording();
}

// ---- Pausing a record-only run -----------------------------------------------------

void RTMPEngine::setRecordingPaused(bool paused) {
    if (paused == _recordingPaused) return;
    // The flag goes up before the clock stops, and down once it runs again, so
    // that no tick encodes against a clock that is being moved.
    if (paused) _recordingPaused = true;
    auto recorder = programRecorder();
    // The recorder keeps its own flag, which a stop does not clear: when it
    // already holds the new value the engine pauses by itself.
    if (recorder && recorder->recordingPaused() != paused) {
        recorder->setRecordingPaused(paused);
    } else if (mRecordOnly) {
        HalvoLog(paused ? "pausing engine" : "unpausing engine");
        pauseEngine(paused);
    }
    if (!paused) _recordingPaused = false;
}

void RTMPEngine::pauseEngine(bool paused) {
    if (paused) {
        // The stream time of this instant becomes the paused offset; the clock stops.
        setPausedTime();
        return;
    }
    // The encoder forgets the time it expected next and what it holds, and the
    // clock starts again from the paused offset: the pause leaves no gap.
    if (auto encoder = std::dynamic_pointer_cast<HVAACEncoderForEngine>(aacEncoder())) {
        encoder->encoder().resetNextExpectedPTS();
        encoder->encoder().emptyBuffer();
    }
    timeElapsed();
}

}  // namespace hv
