#include "video/inputs/NDIController.h"

#include <filesystem>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Process.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Surface.h"
#include "video/inputs/HVNDIVideoInput.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

namespace {

}  // namespace

std::shared_ptr<NDIController> NDIController::make(HVVideoInputController* delegate, std::string helperProgram) {
    return std::shared_ptr<NDIController>(new NDIController(delegate, std::move(helperProgram)));
}

NDIController::~NDIController() { shutdown(); }

std::string NDIController::defaultHelperProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "halvovida-ndi").string();
}

void NDIController::startupXPC() {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mShutDown || conn) return;
    auto [ours, theirs] = ipc::XPCPeer::socketPair();
    const pid_t pid = ours.valid() ? spawnProcessWithFd3({mHelperProgram}, theirs.get(), nullptr, true) : -1;
    if (pid <= 0) {
        HalvoLog("HalvoVidaNDIHelper: xpc_connection_create_mach_service return NULL");
        return;
    }
    std::shared_ptr<ipc::XPCPeer> peer = ipc::XPCPeer::adopt(std::move(ours), "com.halvo.HalvoVidaNDIHelper");
    std::weak_ptr<NDIController> weak = weak_from_this();
    std::weak_ptr<ipc::XPCPeer> weakPeer = peer;
    peer->setMessageHandler([weak](ipc::XPCMessage& message) {
        if (std::shared_ptr<NDIController> self = weak.lock()) self->handle(message);
    });
    peer->setInterruptionHandler([weak, weakPeer] {
        if (std::shared_ptr<NDIController> self = weak.lock())
            self->connectionEnded(weakPeer.lock(), "HalvoVidaNDIHelper: XPC connection interupted.");
    });
    peer->setInvalidationHandler([weak, weakPeer] {
        if (std::shared_ptr<NDIController> self = weak.lock())
            self->connectionEnded(weakPeer.lock(), "HalvoVidaNDIHelper: XPC connection invalid, releasing.");
    });
    {
        std::lock_guard<std::mutex> connection(mConnLock);
        conn = peer;
    }
    mHelperPid = pid;
    mListedByThisHelper.clear();
    mGreeted = std::chrono::steady_clock::now();
    peer->resume();
    peer->send("Init", {{"Init", "Hello"}});
    // The sources the studio runs are asked of this helper at once (it starts
    // each when it finds it): a replaced helper's frames resume by themselves.
    if (mDelegate)
        for (const std::shared_ptr<HVNDIVideoInput>& input : mDelegate->allNDIinputs())
            if (input->running())
                peer->send("StartRunning", {{"StartRunning", "Stuff"}, {"sourceUrl", input->sourceURL()}});
    // Inputs this helper never lists leave once the grace has passed.
    DispatchQueue::main().asyncAfter(kDepartureGraceSeconds + 0.1, [weak, peer = std::weak_ptr<ipc::XPCPeer>(peer)] {
        std::shared_ptr<NDIController> self = weak.lock();
        if (!self) return;
        std::lock_guard<std::recursive_mutex> hold(self->mLock);
        if (self->conn && self->conn == peer.lock()) self->ndiList(self->mLastList);
    });
}

void NDIController::shutdown() {
    std::shared_ptr<ipc::XPCPeer> peer;
    pid_t pid = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mShutDown = true;
        mDelegate = nullptr;
        std::lock_guard<std::mutex> connection(mConnLock);
        peer = std::move(conn);
        pid = mHelperPid;
        mHelperPid = -1;
    }
    if (peer) peer->invalidate();
    reapChildWhenItEnds(pid);
}

pid_t NDIController::helperPid() {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mHelperPid;
}

void NDIController::connectionEnded(const std::shared_ptr<ipc::XPCPeer>& peer, const char* why) {
    pid_t pid = -1;
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        if (mShutDown) return;
        HalvoLog("%s", why);
        if (!peer || conn != peer) return;
        {
            std::lock_guard<std::mutex> connection(mConnLock);
            conn.reset();
        }
        pid = mHelperPid;
        mHelperPid = -1;
    }
    reapChildWhenItEnds(pid);
    std::weak_ptr<NDIController> weak = weak_from_this();
    DispatchQueue::main().asyncAfter(1.0, [weak] {
        if (std::shared_ptr<NDIController> self = weak.lock()) self->startupXPC();
    });
}

void NDIController::sendMessage(const Value& message) {
    std::shared_ptr<ipc::XPCPeer> peer;
    {
        std::lock_guard<std::mutex> connection(mConnLock);
        peer = conn;
    }
    if (peer && !message.empty()) peer->send(message.begin().key(), message);
}

void NDIController::startDevice(const std::string& url) {
    if (!url.empty()) sendMessage({{"StartRunning", "Stuff"}, {"sourceUrl", url}});
}

void NDIController::stopDevice(const std::string& url) {
    if (!url.empty()) sendMessage({{"StopRunning", "Stuff"}, {"sourceUrl", url}});
}

void NDIController::handle(ipc::XPCMessage& message) {
    const Value& body = message.arguments;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    HVVideoInputController* delegate = mDelegate;
    auto inputFor = [&](const Value& url) -> std::shared_ptr<HVNDIVideoInput> {
        if (!delegate || !url.is_string()) return nullptr;
        return std::dynamic_pointer_cast<HVNDIVideoInput>(delegate->findInputWithIdentifier(url.get<std::string>()));
    };
    const Value url = body.is_object() ? body.value("sourceUrl", Value()) : Value();
    if (!body.is_object()) {
        HalvoLog("HalvoVidaNDIHelper: Received something else than a dictionary");
    } else if (body.contains("jsonData") && body["jsonData"].is_binary() && !body["jsonData"].get_binary().empty()) {
        const Value::binary_t& bytes = body["jsonData"].get_binary();
        const Value list = parseBoundedJson({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                                            kSocketMessageLimits, "The NDI helper's source list");
        if (list.is_object() && list.contains("ndiSources") && list["ndiSources"].is_array()) {
            ndiList(list["ndiSources"]);
            return;
        }
    } else if (body.contains("VideoFrame")) {
        std::shared_ptr<HVNDIVideoInput> input = inputFor(url);
        if (!input) {
            HalvoLog("didn't find %s", url.is_string() ? url.get<std::string>().c_str() : "");
        } else if (message.fds.size() == 1) {
            if (std::shared_ptr<media::Surface> surface = media::Surface::fromFd(message.fds[0].get()))
                if (media::PixelBufferRef buffer = media::PixelBuffer::createWithSurface(surface))
                    delegate->captureVideo(nullptr, buffer, nullptr, input);
        }
    } else if (body.contains("sound") && body["sound"].is_binary()) {
        if (std::shared_ptr<HVNDIVideoInput> input = inputFor(url)) {
            const Value::binary_t& bytes = body["sound"].get_binary();
            input->captureAudio(bytes.data(), bytes.size(), body.value("sample_rate", 0), body.value("numChannels", 0));
        }
    } else if (body.contains("logMessage") && body["logMessage"].is_string()) {
        HalvoLog("NDIController: %s", body["logMessage"].get<std::string>().c_str());
    }
    if (message.requestID && conn) conn->reply(message, {{"Hello", "world"}});
}

void NDIController::updateInputProperties(HVNDIVideoInput& input, const Value& entry) {
    const bool isSkype = entry.value("isSkype", false);
    input.setNdiSourceIsSkype(isSkype);
    input.setNdiSourceIsSkypeActiveSpeaker(entry.value("isSkypeActiveSpeaker", false));
    input.setSaveName(HVNDIVideoInput::acceptedSaveName(entry.value("saveName", std::string()), isSkype,
                                                        entry.value("name", std::string())));
    input.setTitles(entry.value("isTitle", false));
    input.setCurrentResolutionHeight(std::int32_t(entry.value("currentResolutionHeight", 0)));
}

void NDIController::ndiList(const Value& sources) {
    HVVideoInputController* delegate = mDelegate;
    if (!delegate) return;
    HalvoLog("ndiList: %s", sources.dump().c_str());
    mLastList = sources;
    std::vector<std::string> urls;
    for (const Value& entry : sources) {
        if (!entry.is_object() || !entry.value("sourceURL", Value()).is_string()) continue;
        const std::string url = entry["sourceURL"].get<std::string>();
        urls.push_back(url);
        if (std::find(mListedByThisHelper.begin(), mListedByThisHelper.end(), url) == mListedByThisHelper.end())
            mListedByThisHelper.push_back(url);
        if (auto existing = std::dynamic_pointer_cast<HVNDIVideoInput>(delegate->findInputWithIdentifier(url))) {
            updateInputProperties(*existing, entry);
            continue;
        }
        std::shared_ptr<HVNDIVideoInput> input =
            HVNDIVideoInput::initWithNDISource(delegate->uniqueName(entry.value("name", std::string())), url,
                                               weak_from_this());
        updateInputProperties(*input, entry);
        input->startUp();
        delegate->ndiSourceArrived(input);
    }
    const bool graceOver = std::chrono::steady_clock::now() - mGreeted >=
                           std::chrono::duration<double>(kDepartureGraceSeconds);
    for (const std::shared_ptr<HVNDIVideoInput>& input : delegate->allNDIinputs()) {
        const std::string url = input->sourceURL();
        if (std::find(urls.begin(), urls.end(), url) != urls.end()) continue;
        const bool listedBefore =
            std::find(mListedByThisHelper.begin(), mListedByThisHelper.end(), url) != mListedByThisHelper.end();
        if (listedBefore || graceOver) delegate->ndiSourceLeft(url);
    }
}

}  // namespace hv
