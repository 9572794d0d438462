#pragma once
// What the two servers of the call-recording agent (call-guest video, call
// audio) share: a root object vended on a free loopback port published in a
// port file, the one connection the agent made, the agent's object it sent,
// and the 5 s check that pings that object and drops the agent when the ping
// fails. Each server names its log texts.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/ipc/LoopbackRPC.h"

namespace hv::ipc {

class AgentServer {
public:
    struct Texts {
        const char* couldNotBind;  // "could not bind to port for …"
        const char* bound;         // "bound to %d for …"
        const char* initialized;   // the agent's connection came
        const char* died;          // the agent's connection went
        const char* pingFailed;    // "… exception pinging skype %s"
    };
    // `died` runs (on the connection's thread) after the agent was forgotten
    // because its connection went; `pingFailed` after a failed ping did so.
    AgentServer(Texts texts, std::string portFile, std::function<void()> died, std::function<void()> pingFailed);
    // Shuts down (see shutDown()).
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Vends `root`, writes the port file and starts the 5 s check; false
    // (logged) when no port could be had.
    bool setUp(std::shared_ptr<RootObject> root);
    std::uint16_t port() const { return mPort; }

    // The agent's object; keeping a new one answers whether one was held.
    std::shared_ptr<NSDistantObject> agent() const;
    bool setAgent(std::shared_ptr<NSDistantObject> agent);
    // Calls the agent's object when there is one; an exception is logged
    // with `failureFormat` ("… %s") when given, else ignored.
    Value tellAgent(const std::string& selector, const char* failureFormat = nullptr);
    // Stops serving and waits until no callback runs any more; the owner
    // calls it first in its destructor, while what the callbacks use still lives.
    void shutDown();
    // Closes the agent's connection.
    void debugBreakConnection();
    // One check now (what the timer does every 5 s).
    void checkConnection();

private:
    void connectionInitialized(const std::shared_ptr<NSConnection>& connection);
    void connectionDied(const std::shared_ptr<NSConnection>& connection);

    Texts mTexts;
    std::string mPortFile;
    std::function<void()> mDied, mPingFailed;
    std::shared_ptr<NSConnection> mServer;
    std::uint16_t mPort = 0;
    mutable std::mutex mLock;
    std::shared_ptr<NSConnection> mConnection;
    std::shared_ptr<NSDistantObject> mProxyObject;
    std::unique_ptr<DispatchQueue> mQueue;
    std::unique_ptr<DispatchTimer> mConnectionTimer;
};

}  // namespace hv::ipc
