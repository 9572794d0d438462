#include "platform/ipc/AgentServer.h"

#include <chrono>

#include "platform/foundation/PlatformLog.h"

namespace hv::ipc {

AgentServer::AgentServer(Texts texts, std::string portFile, std::function<void()> died,
                         std::function<void()> pingFailed)
    : mTexts(texts), mPortFile(std::move(portFile)), mDied(std::move(died)), mPingFailed(std::move(pingFailed)) {}

AgentServer::~AgentServer() { shutDown(); }

void AgentServer::shutDown() {
    if (mConnectionTimer) mConnectionTimer->cancel();
    mConnectionTimer.reset();
    mQueue.reset();
    if (mServer) mServer->invalidate();
    std::lock_guard<std::mutex> hold(mLock);
    mConnection.reset();
    mProxyObject.reset();
}

bool AgentServer::setUp(std::shared_ptr<RootObject> root) {
    mServer = NSConnection::qnserviceConnectionWithPort(
        0, std::move(root), [this](const std::shared_ptr<NSConnection>& c) { connectionInitialized(c); },
        [this](const std::shared_ptr<NSConnection>& c) { connectionDied(c); });
    if (!mServer) {
        platformLog("%s", mTexts.couldNotBind);
        return false;
    }
    mPort = NSConnection::qnsocketPortForConnection(mServer);
    platformLog(mTexts.bound, int(mPort));
    const std::string error = writeLoopbackPortFile(mPortFile, mPort);
    if (!error.empty()) platformLog("Couldn't not make directory at %s %s", mPortFile.c_str(), error.c_str());
    mQueue = std::make_unique<DispatchQueue>("com.halvo.agent." + mPortFile);
    mConnectionTimer = std::make_unique<DispatchTimer>(*mQueue, std::chrono::seconds(5), std::chrono::milliseconds(500),
                                                       [this] { checkConnection(); });
    mConnectionTimer->start();
    return true;
}

std::shared_ptr<NSDistantObject> AgentServer::agent() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mProxyObject;
}

bool AgentServer::setAgent(std::shared_ptr<NSDistantObject> agent) {
    std::lock_guard<std::mutex> hold(mLock);
    const bool had = mProxyObject != nullptr;
    mProxyObject = std::move(agent);
    return had;
}

Value AgentServer::tellAgent(const std::string& selector, const char* failureFormat) {
    std::shared_ptr<NSDistantObject> agentObject = agent();
    if (!agentObject) return Value();
    try {
        return agentObject->call(selector);
    } catch (const RPCException& e) {
        if (failureFormat) platformLog(failureFormat, e.what());
    }
    return Value();
}

void AgentServer::debugBreakConnection() {
    std::shared_ptr<NSConnection> connection;
    {
        std::lock_guard<std::mutex> hold(mLock);
        connection = mConnection;
    }
    if (connection) connection->invalidate();
}

void AgentServer::checkConnection() {
    std::shared_ptr<NSDistantObject> agentObject = agent();
    if (!agentObject) return;
    try {
        agentObject->call("ping");
    } catch (const RPCException& e) {
        platformLog(mTexts.pingFailed, e.what());
        std::shared_ptr<NSConnection> connection;
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (mProxyObject == agentObject) mProxyObject.reset();
            connection.swap(mConnection);
        }
        if (connection) connection->invalidate();
        if (mPingFailed) mPingFailed();
    }
}

void AgentServer::connectionInitialized(const std::shared_ptr<NSConnection>& connection) {
    platformLog("%s", mTexts.initialized);
    std::lock_guard<std::mutex> hold(mLock);
    mConnection = connection;
}

void AgentServer::connectionDied(const std::shared_ptr<NSConnection>& connection) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (connection != mConnection) return;
        mConnection.reset();
        mProxyObject.reset();
    }
    platformLog("%s", mTexts.died);
    if (mDied) mDied();
}

}  // namespace hv::ipc
