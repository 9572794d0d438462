/*
 * Feeds the controller with pictures for the guests of a call, either the agent's frames or a
 * still image. Both go through pixelFromSkype(), which tells them apart by comparing the buffer
 * pointer with the one shared still buffer. The inputs live in a table with one slot per track,
 * and anotherGuestRuns() walks that table to find the last guest to stop. An input must be owned
 * by a shared pointer before it can deliver anything.
 */
#include "video/inputs/HVSkypeVideoInput.h"

#include <QImage>
#include <cstring>
#include <filesystem>

#include "foundation/HalvoLogger.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/InputsViewController.h"

namespace hv {

namespace fs = std::filesystem;

namespace skype_input {

// "resources/skype.png" beside the program, else in the source tree.
QImage loadStillImage() {
    // When the link cannot be read the path comes back empty, and the first candidate becomes
    // "resources/skype.png" relative to the working directory.
    std::error_code ec;
    std::vector<fs::path> files = {fs::read_symlink("/proc/self/exe", ec).parent_path() / "resources" / "skype.png"};
#ifdef HV_SOURCE_RESOURCES_DIR
    files.push_back(fs::path(HV_SOURCE_RESOURCES_DIR) / "skype.png");
#endif
    for (const fs::path& file : files) {
        QImage image(QString::fromStdString(file.string()));
        if (!image.isNull()) return image;
    }
    HalvoLog("the call-guest still image is missing");
    return {};
}

}  // namespace skype_input

media::PixelBufferRef HVSkypeVideoInput::pixelBufferFromImage(const QImage& image) {
    if (image.isNull()) return nullptr;
    media::PixelBufferAttributes attributes;
    attributes.width = image.width();
    attributes.height = image.height();
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    attributes.globalSurface = false;
    attributes.surfaceBacked = true;
    media::PixelBufferRef buffer = media::PixelBuffer::create(attributes);
    if (!buffer) return nullptr;
    // Premultiplied ARGB in a little-endian word is B, G, R, A in memory.
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    buffer->lockBaseAddress();
    // Copied row by row because the buffer's rows may be longer than the picture's: a width of 100
    // copies 400 bytes, then moves on by bytesPerRow().
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow(), bgra.constScanLine(y),
                    std::size_t(bgra.width()) * 4);
    buffer->unlockBaseAddress();
    return buffer;
}

// The static makes every call return the same pointer, which the comparison in pixelFromSkype()
// relies on. A failed load is kept as well and not tried again.
media::PixelBufferRef HVSkypeVideoInput::skypeImage() {
    static const media::PixelBufferRef image = pixelBufferFromImage(skype_input::loadStillImage());
    return image;
}

// The constructor runs under this lock, which is not recursive, so it must not ask for a track
// itself. The table keeps its inputs until the program ends.
std::shared_ptr<HVSkypeVideoInput> HVSkypeVideoInput::skypeVideoInputForTrack(int track) {
    static std::mutex lock;
    static std::array<std::shared_ptr<HVSkypeVideoInput>, kMaxSkypeTracks> inputs;
    if (track < 0 || track >= kMaxSkypeTracks) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (!inputs[std::size_t(track)]) inputs[std::size_t(track)] = std::make_shared<HVSkypeVideoInput>(track);
    return inputs[std::size_t(track)];
}

// Shown names count from 1 and save names from 0: track 1 is "Skype Guest 2" and "ITS_SKYPE_1".
HVSkypeVideoInput::HVSkypeVideoInput(int track) : mTrack(track) {
    setName(track == 0 ? std::string("Skype Guest") : "Skype Guest " + std::to_string(track + 1));
    setNewFrame(true);
    setSaveName("ITS_SKYPE_" + std::to_string(track));
    skypeImage();
    setUseStandinFrame(true);
}

bool HVSkypeVideoInput::matchesIdentifier(const std::string& identifier) { return identifier == saveName(); }

void HVSkypeVideoInput::pullFrame() {
    if (!HVVideoFrameReceiver::sharedConnectionServer().isCallRunning()) pixelFromSkype(skypeImage());
}

namespace {

std::mutex gCallAudioLock;
std::function<void(bool)> gCallAudioRecording;

// The function is copied under the lock and called outside it, so it may itself call
// setCallAudioRecording() without a deadlock.
void tellCallAudio(bool starting) {
    std::function<void(bool)> recording;
    {
        std::lock_guard<std::mutex> lock(gCallAudioLock);
        recording = gCallAudioRecording;
    }
    if (recording) recording(starting);
}

}  // namespace

void HVSkypeVideoInput::setCallAudioRecording(std::function<void(bool starting)> recording) {
    std::lock_guard<std::mutex> lock(gCallAudioLock);
    gCallAudioRecording = std::move(recording);
}

// Every guest's start is announced, but only the last stop: with tracks 0 and 1 running, stopping
// 0 tells nobody and stopping 1 ends the recording. The base class is called last, so running()
// keeps its old value until then.
void HVSkypeVideoInput::setRunning(bool running) {
    const bool wasRunning = this->running();
    if (running && !wasRunning) {
        HVVideoFrameReceiver::sharedConnectionServer().recordingWillStart();
        tellCallAudio(true);
        pixelFromSkype(skypeImage());
    } else if (!running && wasRunning && !anotherGuestRuns()) {
        // The agent records the whole call: it stops only with the last guest.
        HVVideoFrameReceiver::sharedConnectionServer().recordingWillStop();
        tellCallAudio(false);
    }
    HVVideoInput::setRunning(running);
}

// Asking for each track creates those not yet made. Inputs built outside the table are not seen.
bool HVSkypeVideoInput::anotherGuestRuns() const {
    for (int t = 0; t < kMaxSkypeTracks; ++t) {
        auto other = skypeVideoInputForTrack(t);
        if (other.get() != this && other->running()) return true;
    }
    return false;
}

void HVSkypeVideoInput::pixelFromSkype(const media::PixelBufferRef& buffer) {
    if (!buffer) return;
    // Empty while the constructor runs or when no shared pointer owns the input; the frame is then
    // dropped.
    std::shared_ptr<HVVideoInput> self = weak_from_this().lock();
    if (!self) return;
    const bool still = buffer == skypeImage();
    if (!still) {
        auto vc = InputsViewController::sharedController();
        if (!vc || !vc->needCameraVideo()) return;
    }
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, buffer, nullptr, self);
}

}  // namespace hv
