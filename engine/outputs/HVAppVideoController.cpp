#include "engine/outputs/HVAppVideoController.h"

#include <filesystem>

#include "engine/components/HVComponents.h"
#include "foundation/BundleVersion.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ipc/HelperLaunch.h"
#include "platform/ipc/RetryTimer.h"
#include "platform/ipc/XPCPeer.h"

namespace hv {

namespace {

constexpr double kRetrySeconds = 2.0;
constexpr const char* kRefusal =
    "Halvo Vida Virtual Cam's helper is set up for Halvo Vida in another folder and turned this one away, so the "
    "Virtual Cam is off. Uninstall it and install it again from Outputs > Virtual Cam to use it from this folder.";

std::string text(const std::optional<ipc::XPCReply>& reply) {
    if (!reply) return "(error)";
    return reply->value.is_string() ? reply->value.get<std::string>() : reply->value.dump();
}

}  // namespace

HVAppVideoController::HVAppVideoController() : HVAppVideoController(NoConnect{}) {
    // The installed camera names this studio before its helpers are asked to know it.
    HVComponents::followStudio();
    connect();
}

HVAppVideoController::HVAppVideoController(NoConnect)
    : retryTimer(std::make_unique<ipc::RetryTimer>(DispatchQueue::main(), kRetrySeconds, [this] { reconnect(); })) {}

HVAppVideoController::~HVAppVideoController() {
    *mAlive = false;
    retryTimer->stop();
    std::shared_ptr<ipc::XPCPeer> peer;
    {
        std::lock_guard<std::mutex> hold(mLock);
        peer.swap(theConnection);
    }
    if (peer) {
        peer->invalidate();
        if (!peer->queue().isCurrent()) peer->queue().sync([] {});
    }
}

bool HVAppVideoController::latestComponentsInstalled(bool checkVersion) {
    static std::atomic<bool> logged{false};
    const std::filesystem::path plugin = HVComponents::path(HVComponents::kVirtualCamBundle);
    std::error_code error;
    if (!std::filesystem::exists(plugin, error)) {
        if (!logged.exchange(true)) HalvoLog("Virtual cam component is missing");
        return false;
    }
    if (!checkVersion) return true;
    const double version = GetBundleVersion(plugin.string());
    const bool first = !logged.exchange(true);
    if (first) HalvoLog("DAL Component is version %f", version);
    if (version + 0.00005 < kComponentVersion) {
        if (first) HalvoLog("That's too old");
        return false;
    }
    return true;
}

int HVAppVideoController::installComponents() { return HVComponents::runTool(HVComponents::kDoInstallDAL); }

int HVAppVideoController::uninstallComponents() { return HVComponents::runTool(HVComponents::kDoUninstallDAL); }

std::shared_ptr<ipc::XPCPeer> HVAppVideoController::connection() const {
    std::lock_guard<std::mutex> hold(mLock);
    return theConnection;
}

void HVAppVideoController::connect() {
    HalvoLog("HVAppVideoController connect");
    if (!latestComponentsInstalled(true)) return;
    mConnected = false;
    mWaiting = 0;
    mWatched = false;
    HalvoLog("HVAppVideoController startXPC");
    const std::string assistant = HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "Assistant");
    const std::string app = HVComponents::installedProgram(HVComponents::kVirtualCamBundle, "App");
    std::vector<std::string> argv;
    const std::string record = (HVComponents::path(HVComponents::kVirtualCamBundle) / "Info.json").string();
    if (!assistant.empty() && !app.empty()) argv = {assistant, "--app", app, "--app-record", record};
    pid_t started = -1;
    std::shared_ptr<ipc::XPCPeer> peer = ipc::connectOrLaunch(kServiceName, argv, 3.0, &started);
    if (started > 0) {
        // Started here, not by systemd: the camera publisher goes with it, and both end with the studio.
        HVComponents::rememberStarted(started);
        const std::string camera = HVComponents::installedProgram(HVComponents::kVirtualCamBundle);
        if (!camera.empty()) HVComponents::rememberStarted(ipc::launchDetached({camera}));
    }
    if (!peer) {
        HalvoLog("HVAppVideoController initWithMachServiceName failed");
        tryReconnecting();
        return;
    }
    HalvoLog("HVAppVideoController resume service");
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    auto failed = [this, alive, weak = std::weak_ptr<ipc::XPCPeer>(peer)] {
        if (!*alive) return;
        HalvoLog("HVAppVideoController connect failureHandler");
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (theConnection == weak.lock() || !weak.lock()) theConnection.reset();
        }
        mConnected = false;
        mWatched = false;
        if (latestComponentsInstalled(true) && !mRefused) tryReconnecting();
    };
    peer->setMessageHandler([this, alive](ipc::XPCMessage& message) {
        if (!*alive || message.method != "setWatched") return;
        const bool watched = message.arguments.is_object() && message.arguments.value("watched", false);
        if (mWatched.exchange(watched) != watched) HalvoLog("HVAppVideoController watched %d", int(watched));
    });
    peer->setInterruptionHandler(failed);
    peer->setInvalidationHandler(failed);
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (theConnection) theConnection->invalidate();
        theConnection = peer;
    }
    peer->resume();
    std::weak_ptr<ipc::XPCPeer> weakPeer = peer;
    peer->sendWithReply("connect", Value::object(), {}, [this, alive, weakPeer](std::optional<ipc::XPCReply> reply) {
        if (!*alive) return;
        if (!reply) {
            HalvoLog("HVAppVideoController error connecting: %s", "the connection ended");
            return;
        }
        if (reply->value != Value("got it")) {
            refusedBy(weakPeer.lock(), text(reply));
            return;
        }
        HalvoLog("HVAppVideoController connected %s", text(reply).c_str());
        DispatchQueue::main().async([this, alive] {
            if (*alive) retryTimer->stop();
        });
        mConnected = true;
        if (mRunning.exchange(false)) {
            HalvoLog("HVAppVideoController connected while already running. tell xpc service to show");
            const auto [width, height] = lastSize();
            startWithSize(width, height);
        }
    });
}

void HVAppVideoController::setRefusalHandler(std::function<void(const std::string&)> handler) {
    mRefusalHandler = std::move(handler);
}

void HVAppVideoController::refusedBy(const std::shared_ptr<ipc::XPCPeer>& peer, const std::string& answer) {
    HalvoLog("HVAppVideoController refused by the assistant: %s", answer.c_str());
    const bool first = !mRefused.exchange(true);
    mConnected = false;
    mRunning = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (theConnection == peer) theConnection.reset();
    }
    if (peer) peer->invalidate();
    if (!first) return;
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    DispatchQueue::main().async([this, alive] {
        if (!*alive) return;
        retryTimer->stop();
        if (mRefusalHandler) mRefusalHandler(kRefusal);
    });
}

void HVAppVideoController::tryReconnecting() {
    HalvoLog("HVAppVideoController tryReconnecting");
    retryTimer->start();
}

void HVAppVideoController::reconnect() {
    HalvoLog("HVAppVideoController reconnect");
    if (latestComponentsInstalled(true)) {
        if (!connection()) connect();
    } else {
        retryTimer->stop();
    }
}

std::pair<double, double> HVAppVideoController::lastSize() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mLastSize;
}

void HVAppVideoController::startWithSize(double width, double height) {
    HalvoLog("HVAppVideoController startWithSize");
    mRefused = false;  // asked again: the assistant may know this studio now
    if (mRunning) {
        HalvoLog("HVAppVideoController startWithSize already running");
        return;
    }
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!mConnected || !peer) {
        HalvoLog("HVAppVideoController not connected yet");
        mRunning = true;
        {
            std::lock_guard<std::mutex> hold(mLock);
            mLastSize = {width, height};
        }
        if (!peer) reconnect();
        return;
    }
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    std::weak_ptr<ipc::XPCPeer> weakPeer = peer;
    peer->sendWithReply("setVisible", {{"visible", true}, {"width", int(width)}, {"height", int(height)}}, {},
                        [this, alive, weakPeer, width, height](std::optional<ipc::XPCReply> reply) {
                            if (!*alive) return;
                            if (!reply) {
                                HalvoLog("HVAppVideoController startWithSize error connecting: %s", "(error)");
                                return;
                            }
                            if (reply->value != Value("set")) {
                                refusedBy(weakPeer.lock(), text(reply));
                                return;
                            }
                            mRunning = true;
                            {
                                std::lock_guard<std::mutex> hold(mLock);
                                mLastSize = {width, height};
                            }
                            HalvoLog("HVAppVideoController reply startWithSize: %s", text(reply).c_str());
                        });
}

void HVAppVideoController::stop() {
    if (!mRunning) return;
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!peer) return;
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    peer->sendWithReply("setVisible", {{"visible", false}, {"width", 0}, {"height", 0}}, {},
                        [this, alive](std::optional<ipc::XPCReply> reply) {
                            if (!*alive) return;
                            if (!reply) {
                                HalvoLog("HVAppVideoController stop error connecting: %s", "(error)");
                                return;
                            }
                            mRunning = false;
                            HalvoLog("HVAppVideoController reply stop: %s", text(reply).c_str());
                        });
}

void HVAppVideoController::sendFrame(media::PixelBufferRef frame) {
    if (!frame) return;
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!mConnected || !peer) return;  // released here
    if (mWaiting >= kMaxUnansweredFrames) {
        HalvoLog("waitingOnReplyForFrame %d", mWaiting.load());
        return;
    }
    const std::shared_ptr<media::Surface>& surface = frame->surface();
    if (!surface) return;
    std::vector<ipc::UniqueFd> fds;
    fds.push_back(ipc::UniqueFd::duplicate(surface->fd()));
    const std::uint32_t id = surface->id();
    ++mWaiting;
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    peer->sendWithReply("showFrame", {{"id", id}}, std::move(fds),
                        [this, alive, frame = std::move(frame)](std::optional<ipc::XPCReply> reply) mutable {
                            if (!*alive) return;
                            if (!reply) HalvoLog("HVAppVideoController sendFrame error connecting: %s", "(error)");
                            frame.reset();  // the assistant holds the surface now
                            --mWaiting;
                        });
}

void HVAppVideoController::endXPC() {
    std::shared_ptr<ipc::XPCPeer> peer = connection();
    if (!peer) return;
    stop();
    retryTimer->stop();
    {
        std::lock_guard<std::mutex> hold(mLock);
        theConnection.reset();
    }
    // The stop goes out before the connection closes: the queue keeps its order.
    peer->queue().async([peer] { peer->invalidate(); });
    mConnected = false;
}

void HVAppVideoController::endAssistant() {
    mRefused = false;  // installed or removed again: a new connection may be known
    endXPC();
    HVComponents::endStarted();
}

}  // namespace hv
