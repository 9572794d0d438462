#include "app/controller/RTMPEngineLive.h"

#include "engine/encoding/RTMPEngine.h"

namespace hv {

int RTMPEngineLive::startStream(const std::string& url, const std::string& key,
                                const std::optional<std::string>& loginPass, bool retry, bool seamless) {
    if (RTMPEngine* e = engine()) return e->startStream(url, key, loginPass, retry, seamless);
    return mNone.startStream(url, key, loginPass, retry, seamless);
}
bool RTMPEngineLive::isStreaming() {
    if (RTMPEngine* e = engine()) return e->isStreaming();
    return mNone.isStreaming();
}
bool RTMPEngineLive::stopping() {
    if (RTMPEngine* e = engine()) return e->stopping();
    return mNone.stopping();
}
void RTMPEngineLive::stop(bool finish) {
    if (RTMPEngine* e = engine()) return e->stop(finish);
    mNone.stop(finish);
}
void RTMPEngineLive::stop(bool finish, std::function<void(bool)> completion) {
    if (RTMPEngine* e = engine()) return e->stop(finish, std::move(completion));
    mNone.stop(finish, std::move(completion));
}
bool RTMPEngineLive::waitForFinish() {
    if (RTMPEngine* e = engine()) return e->waitForFinish();
    return mNone.waitForFinish();
}
void RTMPEngineLive::forceClose() {
    if (RTMPEngine* e = engine()) return e->forceClose();
    mNone.forceClose();
}
void RTMPEngineLive::fadeOut(bool audio, float duration, float wait, std::function<void()> completion) {
    if (RTMPEngine* e = engine()) return e->fadeOut(audio, duration, wait, std::move(completion));
    mNone.fadeOut(audio, duration, wait, std::move(completion));
}
void RTMPEngineLive::fadeBackUp() {
    if (RTMPEngine* e = engine()) return e->fadeBackUp();
    mNone.fadeBackUp();
}
double RTMPEngineLive::timeElapsed() { return RTMPEngine::timeElapsed(); }
double RTMPEngineLive::timeElapsedDontStart() { return RTMPEngine::timeElapsedDontStart(); }
void RTMPEngineLive::setStreamName(const std::string& name) {
    if (RTMPEngine* e = engine()) return e->setStreamName(name);
    mNone.setStreamName(name);
}
int RTMPEngineLive::renderHeight() {
    if (RTMPEngine* e = engine()) return int(e->renderDestinationSize().height);
    return mNone.renderHeight();
}
float RTMPEngineLive::aspect() {
    if (RTMPEngine* e = engine()) return e->aspectValue();
    return mNone.aspect();
}
bool RTMPEngineLive::showingControls() {
    if (RTMPEngine* e = engine()) return e->showingControls();
    return mNone.showingControls();
}
void RTMPEngineLive::setShowingControls(bool showing) {
    if (RTMPEngine* e = engine()) return e->setShowingControls(showing);
    mNone.setShowingControls(showing);
}
bool RTMPEngineLive::recordIt() {
    if (RTMPEngine* e = engine()) return e->recordIt();
    return mNone.recordIt();
}
bool RTMPEngineLive::startRecording() {
    if (RTMPEngine* e = engine()) return e->startRecording();
    return mNone.startRecording();
}
void RTMPEngineLive::stopRecording() {
    if (RTMPEngine* e = engine()) return e->stopRecording();
    mNone.stopRecording();
}
bool RTMPEngineLive::recordingPaused() {
    if (RTMPEngine* e = engine()) return e->recordingPaused();
    return mNone.recordingPaused();
}
void RTMPEngineLive::setRecordingPaused(bool paused) {
    if (RTMPEngine* e = engine()) return e->setRecordingPaused(paused);
    mNone.setRecordingPaused(paused);
}
std::string RTMPEngineLive::recordFolder() {
    if (RTMPEngine* e = engine()) return e->recordFolder();
    return mNone.recordFolder();
}
void RTMPEngineLive::setRecordFolder(const std::string& folder) {
    if (RTMPEngine* e = engine()) return e->setRecordFolder(folder);
    mNone.setRecordFolder(folder);
}
bool RTMPEngineLive::isRecordingLocationValid(const std::string& path, std::string* invalidReason) {
    return RTMPEngine::isRecordingLocationValid(path, invalidReason);
}
std::string RTMPEngineLive::lastFile() {
    if (RTMPEngine* e = engine()) return e->lastFile();
    return mNone.lastFile();
}
std::string RTMPEngineLive::lastMP4File() {
    if (RTMPEngine* e = engine()) return e->lastMP4File();
    return mNone.lastMP4File();
}
int RTMPEngineLive::qualityProfile() {
    if (RTMPEngine* e = engine()) return e->qualityProfile();
    return mNone.qualityProfile();
}
void RTMPEngineLive::changeProfileTo(int profile, bool notify) {
    if (RTMPEngine* e = engine()) return e->changeProfileTo(profile, notify);
    mNone.changeProfileTo(profile, notify);
}
void RTMPEngineLive::setQualityFactor(float factor) {
    if (RTMPEngine* e = engine()) return e->setQualityFactor(factor);
    mNone.setQualityFactor(factor);
}

}  // namespace hv
