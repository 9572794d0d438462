// A helper's count of its open connections: ending them all waits for their
// end handlers, and the idle wait sees only a time with none open.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ipc/OpenConnections.h"
#include "platform/ipc/XPCPeer.h"

namespace hv::ipc {
namespace {

using namespace std::chrono_literals;

// One end of a connected pair, served as a helper serves a client: counted,
// with an end handler that takes `handlerTime` before it says it closed.
struct ServedConnection {
    std::shared_ptr<XPCPeer> served;
    std::shared_ptr<XPCPeer> client;
    std::shared_ptr<std::atomic<bool>> handlerDone = std::make_shared<std::atomic<bool>>(false);

    ServedConnection(OpenConnections& connections, std::chrono::milliseconds handlerTime) {
        auto [ours, theirs] = XPCPeer::socketPair();
        served = XPCPeer::adopt(std::move(ours), "served");
        client = XPCPeer::adopt(std::move(theirs), "client");
        connections.opened(served);
        auto done = handlerDone;
        auto ended = [&connections, done, handlerTime] {
            std::this_thread::sleep_for(handlerTime);
            done->store(true);
            connections.closed();
        };
        served->setInterruptionHandler(ended);
        served->setInvalidationHandler(ended);
        served->resume();
        client->resume();
    }
};

TEST(OpenConnections, EndingAllReturnsOnlyOnceEveryEndHandlerHasRun) {
    OpenConnections connections;
    ServedConnection slow(connections, 300ms);
    ServedConnection quick(connections, 0ms);
    EXPECT_EQ(connections.endAll(), 0);
    EXPECT_TRUE(slow.handlerDone->load());
    EXPECT_TRUE(quick.handlerDone->load());
    EXPECT_FALSE(slow.client->isOpen() && slow.served->isOpen());
}

TEST(OpenConnections, EndingAllSaysHowManyHadNotEndedByTheLimit) {
    OpenConnections connections;
    ServedConnection stuck(connections, 2s);
    EXPECT_EQ(connections.endAll(50ms), 1);
    EXPECT_FALSE(stuck.handlerDone->load());
    EXPECT_EQ(connections.endAll(), 0);  // it ends in the end, and is counted then
}

TEST(OpenConnections, TheIdleWaitLastsWhileAConnectionIsOpenAndStopEndsItAtOnce) {
    OpenConnections connections;
    auto open = std::make_unique<ServedConnection>(connections, 0ms);
    auto waited = std::async(std::launch::async, [&] { connections.waitUntilIdleFor(50ms); });
    EXPECT_EQ(waited.wait_for(500ms), std::future_status::timeout) << "idle while a connection was open";
    open->client->invalidate();  // the client leaves
    EXPECT_EQ(waited.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(open->handlerDone->load());

    ServedConnection another(connections, 0ms);
    auto stopped = std::async(std::launch::async, [&] { connections.waitUntilIdleFor(3600s); });
    connections.stop();
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(connections.endAll(), 0);
}

}  // namespace
}  // namespace hv::ipc
