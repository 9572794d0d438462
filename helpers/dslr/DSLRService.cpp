#include "helpers/dslr/DSLRService.h"

#include <turbojpeg.h>

#include <chrono>

#include "platform/media/PixelFormat.h"
#include "platform/media/Surface.h"

namespace hv::dslr {

namespace {

constexpr int kNoSuchCamera = -111;
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

std::string textOf(const Value& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A global BGRA surface holding the JPEG's picture, or none.
std::shared_ptr<media::Surface> decode(const std::vector<uint8_t>& jpeg) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::shared_ptr<media::Surface> surface;
    if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0 &&
        width > 0 && height > 0)
        surface = media::Surface::create(width, height, media::kPixelFormat_32BGRA, true);
    if (surface && surface->lock(false) == 0) {
        const int failed = tjDecompress2(decoder, jpeg.data(), jpeg.size(), surface->baseAddress(), width,
                                         int(surface->bytesPerRow()), height, TJPF_BGRA, 0);
        surface->unlock(false);
        if (failed) surface.reset();
    }
    tjDestroy(decoder);
    return surface;
}

}  // namespace

DSLRService::DSLRService(std::shared_ptr<ipc::XPCPeer> app, std::unique_ptr<DSLRCameraAccess> access)
    : mApp(std::move(app)), mAccess(std::move(access)) {}

DSLRService::~DSLRService() { end(); }

void DSLRService::handle(ipc::XPCMessage& message) {
    if (message.method == "startCam") startCam(message);
    else if (message.method == "stopCam") stopCam(message);
}

void DSLRService::answer(const ipc::XPCMessage& request, const std::string& message, int result) {
    mApp->reply(request, {{"message", message}, {"result", result}});
}

void DSLRService::startCam(const ipc::XPCMessage& request) {
    const std::string cameraID = textOf(request.arguments, "camID");
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mCameras.find(cameraID);
        if (it != mCameras.end() && !it->second->finished.load() && !it->second->stopping.load()) {
            answer(request, "live view runs already", 0);
            return;
        }
    }
    finish(cameraID);
    std::unique_ptr<DSLRCamera> camera = mAccess->camera(cameraID, textOf(request.arguments, "name"));
    if (!camera) {
        answer(request, "no camera with identifier " + cameraID, kNoSuchCamera);
        return;
    }
    mApp->send("logMessage", {{"text", "halvovida-dslr starting " + cameraID}});
    auto live = std::make_shared<LiveView>();
    live->cameraID = cameraID;
    ipc::XPCMessage pending{request.method, request.arguments, {}, request.requestID};
    std::lock_guard<std::mutex> hold(mLock);
    mCameras[cameraID] = live;
    live->thread = std::thread([this, live, camera = std::move(camera), pending = std::move(pending)]() mutable {
        run(live, std::move(camera), std::move(pending));
    });
}

void DSLRService::stopCam(const ipc::XPCMessage& request) {
    const std::string cameraID = textOf(request.arguments, "camID");
    finish(cameraID);
    answer(request, "stopped", 0);
}

void DSLRService::finish(const std::string& cameraID) {
    std::shared_ptr<LiveView> live;
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto it = mCameras.find(cameraID);
        if (it == mCameras.end()) return;
        live = it->second;
        mCameras.erase(it);
    }
    live->stopping.store(true);
    if (live->thread.joinable()) live->thread.join();
}

void DSLRService::end() {
    std::vector<std::string> cameras;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& [id, live] : mCameras) cameras.push_back(id);
    }
    for (const std::string& id : cameras) finish(id);
}

void DSLRService::run(const std::shared_ptr<LiveView>& live, std::unique_ptr<DSLRCamera> camera,
                      ipc::XPCMessage request) {
    std::string message;
    std::vector<uint8_t> jpeg;
    int result = camera->open(message);
    if (result == 0) result = camera->preview(jpeg, message);
    if (result != 0) {
        answer(request, message, result);
        live->finished.store(true);
        return;
    }
    answer(request, "live view on", 0);
    auto next = std::chrono::steady_clock::now();
    while (!live->stopping.load()) {
        if (!live->awaitingReply.load()) sendPicture(live, jpeg);
        next += kFrameInterval;
        std::this_thread::sleep_until(next);
        if (live->stopping.load()) break;
        result = camera->preview(jpeg, message);
        if (result != 0) {
            mApp->send("statusChanged", {{"message", message}, {"state", result}, {"camID", live->cameraID}});
            break;
        }
    }
    camera.reset();
    live->finished.store(true);
}

bool DSLRService::sendPicture(const std::shared_ptr<LiveView>& live, const std::vector<uint8_t>& jpeg) {
    std::shared_ptr<media::Surface> surface = decode(jpeg);
    if (!surface) return false;
    live->awaitingReply.store(true);
    std::weak_ptr<LiveView> weak = live;
    mApp->sendWithReply("captured", {{"surface", surface->id()}, {"camID", live->cameraID}}, {},
                        [weak, surface](std::optional<ipc::XPCReply>) {
                            if (auto held = weak.lock()) held->awaitingReply.store(false);
                        });
    return true;
}

}  // namespace hv::dslr
