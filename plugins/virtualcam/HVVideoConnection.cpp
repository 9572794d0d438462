/*
 * Links the camera stream to the assistant over IPC. Visibility reports coming in carry the size
 * and cause the camera to be published, and frames coming in are wrapped and passed to the stream.
 * In the other direction goes the streaming state, sent when it changes and once a connection has
 * been answered. Both a failed connect and an interruption start the retry timer, which runs
 * connect() again until a reply stops it.
 */
#include "plugins/virtualcam/HVVideoConnection.h"

#include <chrono>
#include <thread>

#include "platform/foundation/PlatformLog.h"
#include "platform/ipc/XPCListener.h"
#include "platform/media/Surface.h"

namespace hv {

HVVideoConnection::HVVideoConnection(VirtualCamStream& stream)
    : mStream(stream), mRetry(mQueue, 2.0, [this] { connect(); }) {
    mStream.onStreamingChanged([this](bool) { tellWatched(); });
}

HVVideoConnection::~HVVideoConnection() {
    // Goes first: the stream calls its listener under the lock this call takes, so no
    // tellWatched() from the stream is still running afterwards.
    mStream.onStreamingChanged(nullptr);
    mRetry.stop();
    std::lock_guard<std::mutex> hold(mLock);
    if (mConnection) mConnection->invalidate();
}

void HVVideoConnection::connect() {
    platformLog("HVVideoConnection connect");
    std::shared_ptr<ipc::XPCPeer> peer = ipc::XPCPeer::connect(
        ipc::XPCListener::socketForService("com.halvo.HalvoVidaVideoOutAssistant2"), "com.halvo.virtualcam.link");
    {
        // The previous connection is closed, not left behind.
        std::lock_guard<std::mutex> hold(mLock);
        if (mConnection) mConnection->invalidate();
        mConnection = peer;
    }
    // The null peer is already stored in mConnection, so tellWatched() sends nothing until a retry
    // succeeds.
    if (!peer) {
        tryReconnecting();
        return;
    }
    peer->setMessageHandler([this](ipc::XPCMessage& message) { received(message); });
    auto failed = [this] {
        platformLog("HVVideoConnection connect failureHandler");
        tryReconnecting();
    };
    // The handlers are in place before resume() lets messages in.
    peer->setInterruptionHandler(failed);
    peer->resume();
    peer->sendWithReply("connectPlugin", Value::object(), {}, [this](std::optional<ipc::XPCReply> reply) {
        // Without a reply the timer is left as it is. If it is running, a peer that connects but
        // does not answer is replaced at the next retry.
        if (!reply) return;
        platformLog("HVVideoConnection connect connectPluginWithReply reply: %s", reply->value.dump().c_str());
        mRetry.stop();
        tellWatched();
    });
}

void HVVideoConnection::tellWatched() {
    // One teller at a time, each with the state as it is then: the last message sent is the current state.
    std::lock_guard<std::mutex> telling(mTellLock);
    const bool watched = mStream.streaming();
    std::shared_ptr<ipc::XPCPeer> peer;
    {
        // mLock is held just for the copy; the shared pointer keeps the peer alive during the
        // send, even if connect() replaces it meanwhile.
        std::lock_guard<std::mutex> hold(mLock);
        peer = mConnection;
    }
    platformLog("HVVideoConnection watched: %d", int(watched));
    if (peer) peer->send("setWatched", {{"watched", watched}});
}

void HVVideoConnection::tryReconnecting() {
    platformLog("HVVideoConnection tryReconnecting");
    mRetry.start();
}

bool HVVideoConnection::waitForFirstReport() {
    int polls = 0;
    // Up to 1000 sleeps of at least 1 ms each, so the wait can run somewhat over a second.
    for (; polls < 1000 && !mGotVisibility; ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platformLog("HVVideoConnection waited %d wait %d", int(mGotVisibility.load()), polls);
    return mGotVisibility;
}

void HVVideoConnection::received(ipc::XPCMessage& message) {
    const Value& a = message.arguments;
    if (message.method == "setVisible") {
        const bool visible = a.value("visible", false);
        platformLog("HVVideoConnection setVisible: %d", int(visible));
        // Size and visibility are stored before mGotVisibility, so a caller released by
        // waitForFirstReport() finds them set. A missing size reads as 0, which publish() replaces
        // with its default.
        mWidth = a.value("width", 0);
        mHeight = a.value("height", 0);
        mVisible = visible;
        mGotVisibility = true;
        // Published at the first visible report; a failure is tried again at the next one.
        if (visible && !mStream.published()) mStream.publish(mWidth, mHeight);
    } else if (message.method == "showFrame") {
        // A frame message must carry exactly one descriptor, the surface's. Checking for a
        // streaming client here spares importing a surface that handOff() would drop.
        if (message.fds.size() != 1 || !mStream.streaming()) return;  // dropped
        std::shared_ptr<media::Surface> surface = media::Surface::fromFd(message.fds[0].get());
        if (!surface) return;
        if (media::PixelBufferRef frame = media::PixelBuffer::createWithSurface(surface)) mStream.handOff(frame);
    }
}

}  // namespace hv
