// Discovery on the stand-in runtime: a receiver reports nothing before its
// owner starts it, so the owner always holds the receiver whose sources it
// is told about (each source is reported only once).
#include "helpers/ndi/NDIReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helpers/ndi/HelperThreads.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

TEST(NDIDiscovery, NothingIsReportedBeforeTheReceiverIsStarted) {
    test::FakeNdiNetwork network;
    network.install();
    network.setScript({{"sources", {test::FakeNdiNetwork::source("STUDIO-PC (Camera One)", "10.0.0.9:5961")}}});
    const ndi::NdiCalls* ndi = ndi::NdiRuntime::shared();
    ASSERT_NE(ndi, nullptr);
    std::atomic<bool> started{false}, early{false}, reported{false};
    std::shared_ptr<NDIReceiver> receiver = NDIReceiver::make(
        *ndi,
        [&] {
            early = early || !started;
            reported = true;
        },
        [] {});
    ASSERT_NE(receiver, nullptr);
    // Time enough for a discovery begun early to report the source.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    started = true;
    receiver->start();
    EXPECT_TRUE(test::waitUntil([&] { return reported.load(); }));
    EXPECT_FALSE(early) << "a source was reported before the receiver was started";
    EXPECT_EQ(receiver->getNumSources(), 1);
    receiver->stop();
    receiver.reset();
    EXPECT_TRUE(helper_threads::waitForAll(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace hv
