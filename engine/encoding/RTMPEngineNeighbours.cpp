// What the main window controller reaches through the engine: the recordings
// folder and files of the program recorder, and the program picture's zoom.
#include "engine/encoding/RTMPEngine.h"

namespace hv {

std::string RTMPEngine::recordFolder() const {
    std::shared_ptr<ProgramRecorder> recorder = programRecorder();
    return recorder ? recorder->files().recordFolder() : std::string();
}

void RTMPEngine::setRecordFolder(const std::string& folder) {
    if (std::shared_ptr<ProgramRecorder> recorder = programRecorder()) recorder->files().setRecordFolder(folder);
}

std::string RTMPEngine::lastFile() const {
    std::shared_ptr<ProgramRecorder> recorder = programRecorder();
    return recorder ? recorder->lastFile() : std::string();
}

std::string RTMPEngine::lastMP4File() const {
    std::shared_ptr<ProgramRecorder> recorder = programRecorder();
    return recorder ? recorder->lastMP4File() : std::string();
}

void RTMPEngine::zoomPixelBuffer(float step, image::Point point, const image::Rect& srcRect) {
    if (std::shared_ptr<HVRenderer> program = renderer()) program->zoomPixelBuffer(step, point, srcRect);
}

void RTMPEngine::panByX(float dx, float dy) {
    if (std::shared_ptr<HVRenderer> program = renderer()) program->panByX(dx, dy);
}

void RTMPEngine::resetZoom() {
    if (std::shared_ptr<HVRenderer> program = renderer()) program->resetZoom();
}

void RTMPEngine::getZoomFromPrefs(bool transition) {
    if (std::shared_ptr<HVRenderer> target = transition ? previewRenderer() : renderer()) {
        target->getZoomFromPrefs(transition);
    }
}

}  // namespace hv
