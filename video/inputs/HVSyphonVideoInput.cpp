/*
 * Receives the frames of a shared stream and passes them to the controller as BGRA pictures.
 * Starting creates a client whose callback holds the input weakly and calls newFrame() on the
 * client's thread; stopping waits for that thread to end. The client and the buffer pool have a
 * lock each, so a frame in progress never needs the client's lock. Creation and start are separate
 * steps, because the callback needs an input already owned by a shared pointer.
 */
#include "video/inputs/HVSyphonVideoInput.h"

#include "foundation/HalvoLogger.h"
#include "platform/media/PixelFormat.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace {

// A missing key and a value that is not text both give an empty string.
std::string textOf(const Value& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The alpha of a picture whose source had none: opaque.
void makeOpaque(media::PixelBuffer& buffer) {
    if (buffer.lockBaseAddress() != 0) return;
    for (int y = 0; y < buffer.height(); ++y) {
        uint8_t* row = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow();
        // Alpha is the fourth byte of each BGRA pixel: for x = 2 that is byte 11 of the row.
        for (int x = 0; x < buffer.width(); ++x) row[x * 4 + 3] = 0xff;
    }
    buffer.unlockBaseAddress();
}

}  // namespace

std::shared_ptr<HVSyphonVideoInput> HVSyphonVideoInput::initWithSyphonServer(const Value& server) {
    if (textOf(server, avio::kSharedVideoAppNameKey) == "Spexia") return nullptr;
    auto input = std::make_shared<HVSyphonVideoInput>(server);
    input->setRunning(input->includeInSwitcher());
    return input;
}

HVSyphonVideoInput::HVSyphonVideoInput(const Value& server) : mSyphonServer(server) {
    const std::string app = textOf(server, avio::kSharedVideoAppNameKey);
    auto controller = HVVideoInputController::sharedController();
    // The unique name comes first because the save name and the pool name contain it: a second
    // "Colours" becomes "Colours 2" and is saved as "Syphon:Colours (Colours 2)".
    setName(controller ? controller->uniqueName(app) : app);
    setSaveName("Syphon:" + app + " (" + name() + ")");
    if (app.rfind("ProPresenter", 0) == 0) setTitles(true);
    loadEffectsSettings();
    setPixelBufferManager(HVPixelBufferPoolManager::newManagerForPurpose("HVSyphonVideoInput (" + name() + ")"));
}

HVSyphonVideoInput::~HVSyphonVideoInput() {
    // The client goes first, since its thread uses the pool that is released below.
    stopSyphonDevice();
    HVVideoInput::setRunning(false);
    setPixelBufferManager(nullptr);
}

// Returns an owning copy, so a frame in progress keeps its pool even if the manager is replaced
// meanwhile.
std::shared_ptr<HVPixelBufferPoolManager> HVSyphonVideoInput::pixelBufferManager() {
    std::lock_guard<std::mutex> hold(mPoolLock);
    return mPixelBufferManager;
}

void HVSyphonVideoInput::setPixelBufferManager(std::shared_ptr<HVPixelBufferPoolManager> manager) {
    std::lock_guard<std::mutex> hold(mPoolLock);
    mPixelBufferManager = std::move(manager);
}

// Only a change of state touches the client. The base class stores the new state last, as both
// tests need the old one.
void HVSyphonVideoInput::setRunning(bool on) {
    if (on && !running()) startSyphon();
    if (!on && running()) stopSyphonDevice();
    HVVideoInput::setRunning(on);
}

bool HVSyphonVideoInput::matchesIdentifier(const std::string& identifier) {
    return identifier == textOf(mSyphonServer, avio::kSharedVideoUUIDKey);
}

void HVSyphonVideoInput::startSyphon() {
    stopSyphonDevice();
    std::weak_ptr<HVVideoInput> weakSelf = weak_from_this();
    auto client = std::make_unique<avio::SharedVideoClient>(
        textOf(mSyphonServer, avio::kSharedVideoUUIDKey), [weakSelf](const codec::PlanarImage& frame, bool alphaUnset) {
            if (auto self = weakSelf.lock()) static_cast<HVSyphonVideoInput&>(*self).newFrame(frame, alphaUnset);
        });
    // Frames may arrive before syClient is set below; newFrame() does not use it.
    if (!client->start()) return;
    std::lock_guard<std::mutex> hold(mClientLock);
    syClient = std::move(client);
    mRunLoopRunning.store(true);
    HalvoLog("starting Syphon runloop");
}

void HVSyphonVideoInput::stopSyphonDevice() {
    std::unique_ptr<avio::SharedVideoClient> client;
    {
        // Only the handover is locked, not the wait for the thread. A second call finds no client
        // and returns.
        std::lock_guard<std::mutex> hold(mClientLock);
        client = std::move(syClient);
    }
    if (!client) return;
    // Ends the client's loop and joins its thread: no frame of the old
    // stream arrives once this returns.
    client->stop();
    client.reset();
    mRunLoopRunning.store(false);
    HalvoLog("stopped Syphon runloop");
}

void HVSyphonVideoInput::newFrame(const codec::PlanarImage& frame, bool alphaUnset) {
    if (currentResolutionHeight() != frame.height) setCurrentResolutionHeight(frame.height);
    std::shared_ptr<HVPixelBufferPoolManager> manager = pixelBufferManager();
    if (!manager) return;
    media::PixelBufferRef buffer =
        manager->pixelBufferFromPoolWithWidth(frame.width, frame.height, media::kPixelFormat_32BGRA, false);
    if (!buffer) return;
    if (buffer->lockBaseAddress() != 0) return;
    const bool converted = mTransfer.transfer(frame, codec::PixelTransfer::imageOf(*buffer));
    buffer->unlockBaseAddress();
    if (!converted) return;
    // Comes after the unlock because makeOpaque() locks the buffer itself.
    if (alphaUnset) makeOpaque(*buffer);
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, buffer, nullptr, shared_from_this());
}

}  // namespace hv
