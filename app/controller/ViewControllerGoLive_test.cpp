// The go-live state under a failure and an End at the same moment: the
// engine's failure notification comes on its thread while an End press comes
// from another (as the remote control's and the movie player's do), the stop
// queue and the connectivity test run beside them, and a reader on yet
// another thread (as the comment-polling thread) keeps taking the state.
// First: it includes a header that must come before Qt.
#include "tests/support/LiveFakes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace hv::test {
namespace {

using Sender = ViewController::Sender;

// What no moment of the machine shows: a start that is also ending, an End
// both armed and under way, more than one reconnection, a failure being
// handled during a start.
std::string disallowed(const GoLiveState& s) {
    if (s.mStarting && s.mStopping) return "starting and ending";
    if (s.mDoubleCheckedStop && s.mStopping) return "end armed and under way";
    if (s.mRetriesAfterRTMPFailure < 0 || s.mRetriesAfterRTMPFailure > 1)
        return "reconnections: " + std::to_string(s.mRetriesAfterRTMPFailure);
    if (s.mStarting && s.mRTMPErrorHappened) return "starting with a failure being handled";
    return "";
}

class GoLiveRaceTest : public LiveControllerFixture {
protected:
    void note(const GoLiveState& s) {
        const std::string what = disallowed(s);
        if (what.empty()) return;
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(what);
    }
    // Runs the main loop until the stop queue, the connectivity test and
    // everything they handed to the main thread are done and `done` holds.
    bool settle(const std::function<bool(const GoLiveState&)>& done) {
        return pumpUntil([&] {
            controller->waitForConnectivityTest();
            controller->waitForAsyncStop();
            loop.drain();
            const GoLiveState s = controller->goLiveState();
            note(s);
            return done(s);
        });
    }

    std::mutex seenLock;
    std::vector<std::string> seen;
};

TEST_F(GoLiveRaceTest, AFailureAndAnEndPressAtOnceNeverShowAStateTheMachineDoesNotHave) {
    struct Case {
        const char* name;
        double elapsed;  // above 15 s a failure reconnects seamlessly
        bool networkUp;
    };
    const Case cases[] = {
        {"the failure stops with the retry question", 0.0, true},
        {"the failure stops while the network is away", 0.0, false},
        {"the failure reconnects", 20.0, true},
    };
    constexpr int kRounds = 60;
    startUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.elapsed = c.elapsed;
        for (int round = 0; round < kRounds; ++round) {
            network.up = c.networkUp;
            view.sheets.clear();
            goLive();
            ASSERT_TRUE(controller->running());
            controller->loginLogout(Sender::MainButton);  // the first press arms the end
            loop.drain();
            ASSERT_TRUE(controller->doubleCheckedStop());

            std::atomic<bool> go{false}, stopReading{false};
            std::atomic<int> posted{0};
            std::thread reader([&] {
                while (!stopReading) note(controller->goLiveState());
            });
            std::thread failure([&] {
                while (!go) std::this_thread::yield();
                center.post("RTMPFailed");
                ++posted;
            });
            std::thread press([&] {
                while (!go) std::this_thread::yield();
                controller->onMain([this] { controller->loginLogout(Sender::MainButton); });
                ++posted;
            });
            go = true;
            while (posted < 2) {
                loop.drain();
                note(controller->goLiveState());
            }
            failure.join();
            press.join();
            // Either the End stopped the stream, or the failure's reconnection
            // has it live again (a new start clears the End).
            const bool settled = settle([&](const GoLiveState& s) {
                return !s.mStopping && !s.mStarting && !s.mRTMPErrorHappened && !engine.stoppingNow;
            });
            stopReading = true;
            reader.join();
            ASSERT_TRUE(settled) << "round " << round;
            if (controller->running()) controller->stop();
            ASSERT_TRUE(settle([&](const GoLiveState& s) { return !s.runningWith(engine.streamingNow); }));

            // Idle (an End armed before a failure stopped the stream stays
            // armed until the next start clears it).
            const GoLiveState idle = controller->goLiveState();
            EXPECT_FALSE(idle.mStarting);
            EXPECT_FALSE(idle.mStopping);
            EXPECT_FALSE(idle.mRTMPErrorHappened);
            EXPECT_EQ(idle.mRetriesAfterRTMPFailure, 0);
            std::lock_guard<std::mutex> guard(seenLock);
            ASSERT_TRUE(seen.empty()) << "round " << round << ": " << seen.front();
        }
    }
}

}  // namespace
}  // namespace hv::test
