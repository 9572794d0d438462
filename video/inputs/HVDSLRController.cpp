#include "video/inputs/HVDSLRController.h"

#include <filesystem>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "platform/media/Surface.h"

namespace hv {

namespace {

constexpr double kRetrySeconds = 2.0;

std::string textOf(const Value& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int32_t numberOf(const Value& record, const char* key, int32_t otherwise) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number_integer() ? it->get<int32_t>() : otherwise;
}

}  // namespace

HVDSLRController::StartDecision HVDSLRController::afterStartReply(int32_t result, int32_t failuresBefore) {
    if (result == 0) return {StartStep::Running, failuresBefore};
    if (result == kNoFurtherStarts) return {StartStep::End, failuresBefore};
    const int32_t failures = failuresBefore + 1;
    return {failures > 1 ? StartStep::GiveUp : StartStep::TryAgain, failures};
}

HVDSLRController::StatusAction HVDSLRController::actionForState(int32_t state) {
    if (state == kConnectionFailed) return StatusAction::RestartAllAfterOneSecond;
    if (state == -2 || state == -7) return StatusAction::RestartCameraAfterTwoSeconds;
    return StatusAction::Ignore;
}

std::shared_ptr<HVDSLRController> HVDSLRController::make(HVDSLRControllerDelegate* delegate,
                                                         imagecapture::PhotoCameraBrowser& browser,
                                                         std::string serviceProgram) {
    return std::shared_ptr<HVDSLRController>(new HVDSLRController(delegate, browser, std::move(serviceProgram)));
}

void HVDSLRController::startBrowsing() { mBrowser.start(this); }

HVDSLRController::~HVDSLRController() { shutdown(); }

std::string HVDSLRController::defaultServiceProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "halvovida-dslr").string();
}

std::string HVDSLRController::combinedUUIDForDevice(const imagecapture::PhotoCameraDevice& device) {
    return imagecapture::cameraIdentifier(device);
}

void HVDSLRController::withDelegate(const std::function<void(HVDSLRControllerDelegate&)>& work) {
    std::lock_guard<std::recursive_mutex> hold(mDelegateLock);
    if (mDelegate) work(*mDelegate);
}

std::shared_ptr<ipc::XPCPeer> HVDSLRController::connection() {
    std::lock_guard<std::mutex> hold(mLock);
    return theConnection;
}

pid_t HVDSLRController::servicePid() {
    std::lock_guard<std::mutex> hold(mLock);
    return mServicePid;
}

void HVDSLRController::shutdown() {
    {
        // Once only: the last reference may go later on another thread, when
        // the browser (owned elsewhere) has gone.
        std::lock_guard<std::mutex> hold(mLock);
        if (mShutDown) return;
        mShutDown = true;
    }
    mBrowser.stop();
    {
        std::lock_guard<std::recursive_mutex> hold(mDelegateLock);
        mDelegate = nullptr;
    }
    std::shared_ptr<ipc::XPCPeer> peer;
    std::thread ping;
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> hold(mLock);
        peer = std::move(theConnection);
        ping = std::move(mPing);
        pid = mServicePid;
        mServicePid = -1;
    }
    mPingWake.notify_all();
    if (peer) peer->invalidate();
    if (ping.joinable() && ping.get_id() != std::this_thread::get_id()) ping.join();
    else if (ping.joinable()) ping.detach();
    reapChildWhenItEnds(pid);
}

// --- The browser's side --------------------------------------------------------------

void HVDSLRController::deviceBrowserDidAddDevice(const imagecapture::PhotoCameraDevice& device) {
    if (device.transport != "USB" || device.vendorID == imagecapture::kPlatformVendorID) return;
    HalvoLog("HVDSLRController didAddDevice %s vendorID: 0x%x", device.name.c_str(), device.vendorID);
    // The session needs nothing of ours: the service opens the camera, so it is ready at once.
    deviceDidBecomeReady(device);
}

void HVDSLRController::deviceDidBecomeReady(const imagecapture::PhotoCameraDevice& device) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mDevices.emplace(combinedUUIDForDevice(device), device).second) return;  // announced already
    }
    HalvoLog("deviceDidBecomeReady %s", device.name.c_str());
    withDelegate([&](HVDSLRControllerDelegate& d) { d.addCamera(device); });
}

void HVDSLRController::deviceBrowserDidRemoveDevice(const imagecapture::PhotoCameraDevice& device) {
    if (device.transport != "USB") return;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mDevices.erase(combinedUUIDForDevice(device))) return;
    }
    withDelegate([&](HVDSLRControllerDelegate& d) { d.removeCamera(device); });
}

// --- The service ------------------------------------------------------------------------

void HVDSLRController::startXPC() {
    std::thread oldPing;  // the ping thread of a connection that has gone ends at once
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mShutDown || theConnection) return;
        oldPing = std::move(mPing);
    }
    mPingWake.notify_all();
    if (oldPing.joinable()) oldPing.join();
    std::lock_guard<std::mutex> hold(mLock);
    if (mShutDown || theConnection) return;
    auto [ours, theirs] = ipc::XPCPeer::socketPair();
    const pid_t pid = ours.valid() ? spawnProcessWithFd3({mServiceProgram}, theirs.get(), nullptr, true) : -1;
    if (pid <= 0) {
        HalvoLog("HVDSLRController error connecting: could not start %s", mServiceProgram.c_str());
        return;
    }
    std::shared_ptr<ipc::XPCPeer> peer = ipc::XPCPeer::adopt(std::move(ours), "com.halvo.HalvoVidaDSLRService");
    std::weak_ptr<HVDSLRController> weak = weak_from_this();
    std::weak_ptr<ipc::XPCPeer> weakPeer = peer;
    peer->setMessageHandler([weak, weakPeer](ipc::XPCMessage& message) {
        auto self = weak.lock();
        auto from = weakPeer.lock();
        if (self && from) self->handle(*from, message);
    });
    auto failed = [weak, weakPeer] {
        if (auto self = weak.lock()) {
            HalvoLog("HVDSLRController doStartCamID failureHandler");
            self->xpcConnectionErrored(weakPeer.lock());
        }
    };
    peer->setInterruptionHandler(failed);
    peer->setInvalidationHandler(failed);
    theConnection = peer;
    reapChildWhenItEnds(mServicePid);
    mServicePid = pid;
    peer->resume();
    mPing = std::thread([this, weakPeer] { pingThread(weakPeer); });
}

void HVDSLRController::pingThread(std::weak_ptr<ipc::XPCPeer> weakPeer) {
    std::unique_lock<std::mutex> hold(mLock);
    for (;;) {
        std::shared_ptr<ipc::XPCPeer> peer = weakPeer.lock();
        if (mShutDown || !peer || peer != theConnection) return;
        hold.unlock();
        peer->send("ping");
        peer.reset();
        hold.lock();
        mPingWake.wait_for(hold, std::chrono::seconds(1));
    }
}

void HVDSLRController::xpcConnectionErrored(const std::shared_ptr<ipc::XPCPeer>& peer) {
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mShutDown || !theConnection || theConnection != peer) return;
        theConnection.reset();
        pid = mServicePid;
        mServicePid = -1;
    }
    mPingWake.notify_all();
    reapChildWhenItEnds(pid);
    withDelegate([](HVDSLRControllerDelegate& d) { d.statusChanged("XPC Process Error", kConnectionFailed, "N/A"); });
}

void HVDSLRController::startCamID(const std::string& camID) {
    HalvoLog("HVDSLRController startCamID %s", camID.c_str());
    startXPC();
    uint64_t attempt = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        camStats[camID] = false;
        startFailures[camID] = 0;
        attempt = ++mAttempts[camID];
    }
    doStartCamID(camID, attempt);
}

void HVDSLRController::doStartCamID(const std::string& camID, uint64_t attempt) {
    HalvoLog("HVDSLRController doStartCamID: %s", camID.c_str());
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!peer) return;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (auto it = mDevices.find(camID); it != mDevices.end()) name = it->second.name;
    }
    std::weak_ptr<HVDSLRController> weak = weak_from_this();
    std::weak_ptr<ipc::XPCPeer> weakPeer = peer;
    peer->sendWithReply("startCam", {{"camID", camID}, {"name", name}}, {},
                        [weak, weakPeer, camID, attempt](std::optional<ipc::XPCReply> reply) {
                            auto self = weak.lock();
                            if (!self) return;
                            if (!reply) {
                                HalvoLog("HVDSLRController error connecting: %s", "the connection ended");
                                self->xpcConnectionErrored(weakPeer.lock());
                                return;
                            }
                            self->startReplied(camID, attempt, reply);
                        });
}

void HVDSLRController::startReplied(const std::string& camID, uint64_t attempt,
                                    const std::optional<ipc::XPCReply>& reply) {
    const std::string message = textOf(reply->value, "message");
    const int32_t result = numberOf(reply->value, "result", -1);
    StartDecision decision{};
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mShutDown || mAttempts[camID] != attempt) return;  // stopped or started anew meanwhile
        decision = afterStartReply(result, startFailures[camID]);
        startFailures[camID] = decision.failures;
    }
    if (result != 0) HalvoLog("HVDSLRController start: %s %d", message.c_str(), result);
    switch (decision.step) {
    case StartStep::Running:
        HalvoLog("HVDSLRController Started on try number %d", decision.failures + 1);
        return;
    case StartStep::End:
        return;
    case StartStep::GiveUp:
        HalvoLog("HVDSLRController doStartCamID giving up after 3 failures");
        stopCamID(camID);
        return;
    case StartStep::TryAgain:
        break;
    }
    std::weak_ptr<HVDSLRController> weak = weak_from_this();
    DispatchQueue::global().asyncAfter(kRetrySeconds, [weak, camID, attempt] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> hold(self->mLock);
            if (self->mShutDown || self->mAttempts[camID] != attempt) return;
        }
        self->doStartCamID(camID, attempt);
    });
}

void HVDSLRController::stopCamID(const std::string& camID) {
    HalvoLog("HVDSLRController stopCamID %s", camID.c_str());
    {
        std::lock_guard<std::mutex> hold(mLock);
        ++mAttempts[camID];
    }
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!peer) {
        HalvoLog("HVDSLRController stopCamID error connecting: %s", "no connection");
        return;
    }
    peer->sendWithReply("stopCam", {{"camID", camID}}, {}, [](std::optional<ipc::XPCReply> reply) {
        if (!reply) HalvoLog("HVDSLRController stopCamID error connecting: %s", "the connection ended");
        else
            HalvoLog("HVDSLRController stop: %s %d", textOf(reply->value, "message").c_str(),
                     numberOf(reply->value, "result", -1));
    });
}

// --- Messages from the service ------------------------------------------------------------

void HVDSLRController::handle(ipc::XPCPeer& from, ipc::XPCMessage& message) {
    const Value& body = message.arguments;
    if (message.method == "captured") {
        captured(from, message);
    } else if (message.method == "statusChanged") {
        const std::string text = textOf(body, "message");
        const int32_t state = numberOf(body, "state", 0);
        const std::string camID = textOf(body, "camID");
        HalvoLog("HVDSLRController status changed: %s %d %s", text.c_str(), state, camID.c_str());
        withDelegate([&](HVDSLRControllerDelegate& d) { d.statusChanged(text, state, camID); });
    } else if (message.method == "logMessage") {
        HalvoLog("HVDSLRController: %s", textOf(body, "text").c_str());
    }
}

void HVDSLRController::captured(ipc::XPCPeer& from, const ipc::XPCMessage& message) {
    const std::string camID = textOf(message.arguments, "camID");
    const auto id = message.arguments.value("surface", uint32_t(0));
    std::shared_ptr<media::Surface> surface = media::Surface::lookup(id);
    media::PixelBufferRef buffer = surface ? media::PixelBuffer::createWithSurface(surface) : nullptr;
    if (!buffer) {
        HalvoLog("HVDSLRController IOSurfaceLookup %d fails", int(id));
    } else {
        bool first = false;
        {
            std::lock_guard<std::mutex> hold(mLock);
            first = !camStats[camID];
            camStats[camID] = true;
        }
        if (first) HalvoLog("HVDSLRController %s %dx%d", camID.c_str(), buffer->width(), buffer->height());
        withDelegate([&](HVDSLRControllerDelegate& d) { d.pixelBuffer(buffer, camID); });
    }
    from.reply(message, "foo");
}

}  // namespace hv
