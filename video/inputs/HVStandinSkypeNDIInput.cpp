/*
 * Delivers the call-guest still image as this input's only picture, once when it starts and again
 * on each pull. Inputs come from make(), which starts them only after construction, because
 * pixelFromSkype() needs a shared owner and drops the picture without one.
 */
#include "video/inputs/HVStandinSkypeNDIInput.h"

#include "video/inputs/HVSkypeVideoInput.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

std::shared_ptr<HVStandinSkypeNDIInput> HVStandinSkypeNDIInput::make() {
    auto input = std::make_shared<HVStandinSkypeNDIInput>();
    input->setRunning(input->includeInSwitcher());
    input->loadEffectsSettings();
    return input;
}

HVStandinSkypeNDIInput::HVStandinSkypeNDIInput() {
    setName("Skype Guest NDI");
    setSaveName(standinName());
    HVSkypeVideoInput::skypeImage();
    setUseStandinFrame(true);
}

void HVStandinSkypeNDIInput::setRunning(bool running) {
    if (running && !this->running()) pixelFromSkype(HVSkypeVideoInput::skypeImage());
    HVVideoInput::setRunning(running);
}

void HVStandinSkypeNDIInput::pullFrame() { pixelFromSkype(HVSkypeVideoInput::skypeImage()); }

void HVStandinSkypeNDIInput::pixelFromSkype(const media::PixelBufferRef& buffer) {
    // Compares pointers, not contents: a copy of the still image is refused too.
    if (!buffer || buffer != HVSkypeVideoInput::skypeImage()) return;
    std::shared_ptr<HVVideoInput> self = weak_from_this().lock();
    if (!self) return;
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, buffer, nullptr, self);
}

}  // namespace hv
