// The sound server's device lists and defaults on the test's PulseAudio peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevices.h"
#include "tests/support/PrivateNullSink.h"
#include "tests/support/Wait.h"

namespace hv::audio {
namespace {

bool lists(const std::vector<AudioDeviceInfo>& devices, const std::string& uid) {
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) { return d.uid == uid; });
}

// The answers are built on the server's loop thread and handed to whichever
// thread asked: several threads asking at once, while a sink comes and goes
// beside them, each get whole answers that name the sink that stays.
TEST(AudioSystem, ListsAndDefaultsAskedFromSeveralThreadsAtOnceComeWhole) {
    AudioSystem& system = AudioSystem::shared();
    ASSERT_TRUE(system.connected());
    test::PrivateNullSink stays("stays");
    ASSERT_TRUE(stays.ready());

    constexpr int kAskers = 3, kRounds = 40;
    std::atomic<int> asked{0}, incomplete{0};
    std::vector<std::thread> askers;
    for (int a = 0; a < kAskers; ++a)
        askers.emplace_back([&, a] {
            for (int round = 0; round < kRounds; ++round) {
                bool whole = true;
                if ((a + round) % 3 == 0) whole = lists(system.outputDevices(), stays.name());
                if ((a + round) % 3 == 1) whole = lists(system.inputDevices(), stays.monitor());
                if ((a + round) % 3 == 2) whole = system.defaultOutputUID().has_value();
                if (!whole) ++incomplete;
                ++asked;
            }
        });
    std::string passed;
    while (asked < kAskers * kRounds) {
        test::PrivateNullSink passing("passing");  // a sink that comes and goes
        passed = passing.name();
    }
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(incomplete, 0);
    EXPECT_TRUE(lists(system.outputDevices(), stays.name()));
    ASSERT_FALSE(passed.empty());
    EXPECT_TRUE(test::waitUntil([&] { return !lists(system.outputDevices(), passed); })) << passed;
}

}  // namespace
}  // namespace hv::audio
