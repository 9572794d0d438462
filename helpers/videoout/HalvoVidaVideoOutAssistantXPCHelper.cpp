#include "helpers/videoout/HalvoVidaVideoOutAssistantXPCHelper.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/BoundedValue.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Value.h"

namespace hv {

HalvoVidaVideoOutAssistantXPCHelper::HalvoVidaVideoOutAssistantXPCHelper(std::filesystem::path appProgram,
                                                                         std::filesystem::path appRecord)
    : mAppProgram(std::move(appProgram)), mAppRecord(std::move(appRecord)) {
    std::fputs("HalvoVidaVideoOutAssistantXPCHelper init", stderr);
}

std::filesystem::path HalvoVidaVideoOutAssistantXPCHelper::recordedApp() const {
    if (mAppRecord.empty()) return {};
    const Value record = parseBoundedJson(readWholeFile(mAppRecord), kLocalMessageLimits, "The installed camera's record");
    if (!record.is_object() || !record.contains("App") || !record["App"].is_string()) return {};
    return record["App"].get<std::string>();
}

bool HalvoVidaVideoOutAssistantXPCHelper::isHalvoVidaPID(pid_t pid) const {
    if (pid <= 0) return false;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return false;
    for (const std::filesystem::path& studio : {mAppProgram, recordedApp()})
        if (!studio.empty() && std::filesystem::equivalent(program, studio, error) && !error) return true;
    return false;
}

void HalvoVidaVideoOutAssistantXPCHelper::acceptConnection(const std::shared_ptr<ipc::XPCPeer>& peer) {
    platformLog("HalvoVidaVideoOutAssistantXPCHelper listener new connection");
    std::weak_ptr<ipc::XPCPeer> weak = peer;
    mConnections.opened(peer);
    if (isHalvoVidaPID(peer->pid())) {
        platformLog("HalvoVidaVideoOutAssistantXPCHelper it's Halvo Vida");
        std::shared_ptr<ipc::XPCPeer> replaced;
        {
            std::lock_guard<std::recursive_mutex> hold(mLock);
            replaced = std::exchange(halvoConnection, peer);
        }
        if (replaced) replaced->invalidate();
        peer->setMessageHandler([this, weak](ipc::XPCMessage& message) {
            if (auto peer = weak.lock()) handleApp(peer, message);
        });
        auto lost = [this, weak] {
            halvoVidaDisconnected(weak.lock());
            mConnections.closed();
        };
        peer->setInterruptionHandler(lost);
        peer->setInvalidationHandler(lost);
        peer->resume();
        return;
    }
    std::vector<std::shared_ptr<ipc::XPCPeer>> removed;
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        platformLog("HalvoVidaVideoOutAssistantXPCHelper it's a plugin %d", int(peer->pid()));
        for (const auto& known : pluginConnections)
            if (known->pid() == peer->pid()) removed.push_back(known);
        if (!removed.empty()) {
            platformLog("HalvoVidaVideoOutAssistantXPCHelper pluginConnections removing: %zu", removed.size());
            auto samePid = [&](const auto& known) { return known->pid() == peer->pid(); };
            std::erase_if(pluginConnections, samePid);
            std::erase_if(watchedPlugins, samePid);
            tellStudioWatched(false);
        }
        pluginConnections.push_back(peer);
        platformLog("HalvoVidaVideoOutAssistantXPCHelper pluginConnections: %zu", pluginConnections.size());
    }
    // A replaced connection is closed, not left open.
    for (const auto& old : removed) old->invalidate();
    peer->setMessageHandler([this, weak](ipc::XPCMessage& message) {
        if (auto peer = weak.lock()) handlePlugin(peer, message);
    });
    auto lost = [this, weak] {
        removePlugin(weak.lock());
        mConnections.closed();
    };
    peer->setInterruptionHandler(lost);
    peer->setInvalidationHandler(lost);
    peer->resume();
}

void HalvoVidaVideoOutAssistantXPCHelper::handleApp(const std::shared_ptr<ipc::XPCPeer>& peer,
                                                    ipc::XPCMessage& message) {
    const Value& a = message.arguments.is_object() ? message.arguments : Value::object();
    if (message.method == "connect") {
        platformLog("HalvoVidaVideoOutAssistantXPCHelper connect app");
        peer->reply(message, "got it");
        tellStudioWatched(true);
    } else if (message.method == "setVisible") {
        peer->reply(message, setVisible(a.value("visible", false), a.value("width", 0), a.value("height", 0)));
    } else if (message.method == "showFrame") {
        peer->reply(message, showFrame(a.value("id", 0u), message.fds));
    } else if (message.method == "connectPlugin") {
        handlePlugin(peer, message);
    } else {
        peer->reply(message, Value());
    }
}

void HalvoVidaVideoOutAssistantXPCHelper::handlePlugin(const std::shared_ptr<ipc::XPCPeer>& peer,
                                                       ipc::XPCMessage& message) {
    if (message.method == "connectPlugin") {
        platformLog("HalvoVidaVideoOutAssistantXPCHelper connectPluginWithReply");
        showOrHideDevices();
        peer->reply(message, "set");
        return;
    }
    if (message.method == "setWatched") {
        setPluginWatched(peer, message.arguments.is_object() && message.arguments.value("watched", false));
        return;
    }
    // The camera's state and its frames are the studio's alone.
    platformLog("HalvoVidaVideoOutAssistantXPCHelper refused %s from a plugin (pid %d)", message.method.c_str(),
                int(peer->pid()));
    peer->reply(message, Value());
}

std::string HalvoVidaVideoOutAssistantXPCHelper::setVisible(bool visible, int width, int height) {
    platformLog("HalvoVidaVideoOutAssistantXPCHelper setVisible: %d %dx%d", int(visible), width, height);
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mState.visible = visible;
        if (width != 0) {
            mState.width = width;
            mState.height = height;
        }
    }
    showOrHideDevices();
    return "set";
}

std::string HalvoVidaVideoOutAssistantXPCHelper::showFrame(std::uint32_t id, std::vector<ipc::UniqueFd>& fds) {
    std::shared_ptr<media::Surface> surface = fds.size() == 1 ? media::Surface::fromFd(fds[0].get()) : nullptr;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (!surface) return "foobar";
    while (surfaces.size() >= kKeptFrames) surfaces.pop_front();
    surfaces.push_back(surface);
    for (const auto& plugin : pluginConnections) {
        std::vector<ipc::UniqueFd> passed;
        passed.push_back(ipc::UniqueFd::duplicate(surface->fd()));
        if (!plugin->send("showFrame", {{"id", id}}, std::move(passed)))
            platformLog("HalvoVidaVideoOutAssistantXPCHelper HVAppVideoController showFrame: %s", "not sent");
    }
    return "foobar";
}

void HalvoVidaVideoOutAssistantXPCHelper::endConnections() {
    if (const int left = mConnections.endAll())
        platformLog("HalvoVidaVideoOutAssistantXPCHelper %d connections did not end", left);
}

void HalvoVidaVideoOutAssistantXPCHelper::showOrHideDevices() {
    platformLog("HalvoVidaVideoOutAssistantXPCHelper showOrHideDevices");
    std::lock_guard<std::recursive_mutex> hold(mLock);
    for (const auto& plugin : pluginConnections)
        if (!plugin->send("setVisible",
                          {{"visible", mState.visible}, {"width", mState.width}, {"height", mState.height}}))
            platformLog("HVAppVideoController setVisible: %s", "not sent");
}

void HalvoVidaVideoOutAssistantXPCHelper::halvoVidaDisconnected(const std::shared_ptr<ipc::XPCPeer>& peer) {
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        if (!halvoConnection || (peer && halvoConnection != peer)) return;
        halvoConnection.reset();
        mState.visible = false;
    }
    std::fputs("HalvoVidaVideoOutAssistantXPCHelper lost connection to halvo live\n", stderr);
    showOrHideDevices();
}

void HalvoVidaVideoOutAssistantXPCHelper::removePlugin(const std::shared_ptr<ipc::XPCPeer>& peer) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    auto gone = [&](const auto& known) { return !peer || known == peer || !known->isOpen(); };
    std::erase_if(pluginConnections, gone);
    std::erase_if(watchedPlugins, gone);
    tellStudioWatched(false);
}

void HalvoVidaVideoOutAssistantXPCHelper::setPluginWatched(const std::shared_ptr<ipc::XPCPeer>& peer, bool watched) {
    platformLog("HalvoVidaVideoOutAssistantXPCHelper plugin %d watched: %d", int(peer->pid()), int(watched));
    std::lock_guard<std::recursive_mutex> hold(mLock);
    std::erase(watchedPlugins, peer);
    // Only a plug-in still connected counts (a replaced one may speak once more).
    if (watched && std::find(pluginConnections.begin(), pluginConnections.end(), peer) != pluginConnections.end())
        watchedPlugins.push_back(peer);
    tellStudioWatched(false);
}

void HalvoVidaVideoOutAssistantXPCHelper::tellStudioWatched(bool evenUnchanged) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const bool watched = !watchedPlugins.empty();
    if (!halvoConnection || (watched == mWatchedTold && !evenUnchanged)) return;
    mWatchedTold = watched;
    if (!halvoConnection->send("setWatched", {{"watched", watched}}))
        platformLog("HalvoVidaVideoOutAssistantXPCHelper setWatched: %s", "not sent");
}

HalvoVidaVideoOutAssistantXPCHelper::State HalvoVidaVideoOutAssistantXPCHelper::state() const {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mState;
}

std::size_t HalvoVidaVideoOutAssistantXPCHelper::keptFrames() const {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return surfaces.size();
}

std::size_t HalvoVidaVideoOutAssistantXPCHelper::pluginCount() const {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return pluginConnections.size();
}

}  // namespace hv
