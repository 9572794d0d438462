#include "app/controller/RTMPEngineLive.h"

#include "engine/encoding/RTMPEngine.h"

namespace hv {

int RTMPEngineLive::startStream(const std::string& url, const std::string& key,
                                const std::optional<std::string>& loginPass, bool retry, bool seamless) {
    return mEngine.startStream(url, key, loginPass, retry, seamless);
}
bool RTMPEngineLive::isStreaming() { return mEngine.isStreaming(); }
bool RTMPEngineLive::stopping() { return mEngine.stopping(); }
void RTMPEngineLive::stop(bool finish) { mEngine.stop(finish); }
void RTMPEngineLive::stop(bool finish, std::function<void(bool)> completion) {
    mEngine.stop(finish, std::move(completion));
}
bool RTMPEngineLive::waitForFinish() { return mEngine.waitForFinish(); }
void RTMPEngineLive::forceClose() { mEngine.forceClose(); }
void RTMPEngineLive::fadeOut(bool audio, float duration, float wait, std::function<void()> completion) {
    mEngine.fadeOut(audio, duration, wait, std::move(completion));
}
void RTMPEngineLive::fadeBackUp() { mEngine.fadeBackUp(); }
double RTMPEngineLive::timeElapsed() { return RTMPEngine::timeElapsed(); }
double RTMPEngineLive::timeElapsedDontStart() { return RTMPEngine::timeElapsedDontStart(); }
void RTMPEngineLive::setStreamName(const std::string& name) { mEngine.setStreamName(name); }
int RTMPEngineLive::renderHeight() { return int(mEngine.renderDestinationSize().height); }
float RTMPEngineLive::aspect() { return mEngine.aspectValue(); }
bool RTMPEngineLive::showingControls() { return mEngine.showingControls(); }
void RTMPEngineLive::setShowingControls(bool showing) { mEngine.setShowingControls(showing); }
bool RTMPEngineLive::recordIt() { return mEngine.recordIt(); }
bool RTMPEngineLive::startRecording() { return mEngine.startRecording(); }
void RTMPEngineLive::stopRecording() { mEngine.stopRecording(); }
bool RTMPEngineLive::recordingPaused() { return mEngine.recordingPaused(); }
void RTMPEngineLive::setRecordingPaused(bool paused) { mEngine.setRecordingPaused(paused); }
std::string RTMPEngineLive::recordFolder() { return mEngine.recordFolder(); }
void RTMPEngineLive::setRecordFolder(const std::string& folder) { mEngine.setRecordFolder(folder); }
bool RTMPEngineLive::isRecordingLocationValid(const std::string& path, std::string* invalidReason) {
    return RTMPEngine::isRecordingLocationValid(path, invalidReason);
}
std::string RTMPEngineLive::lastFile() { return mEngine.lastFile(); }
std::string RTMPEngineLive::lastMP4File() { return mEngine.lastMP4File(); }
int RTMPEngineLive::qualityProfile() { return mEngine.qualityProfile(); }
void RTMPEngineLive::changeProfileTo(int profile, bool notify) { mEngine.changeProfileTo(profile, notify); }
void RTMPEngineLive::setQualityFactor(float factor) { mEngine.setQualityFactor(factor); }

}  // namespace hv
