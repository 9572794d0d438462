/*
 * Tests the bandwidth monitor on a clock the test sets by hand, so each rate and time limit can be
 * worked out exactly. The rate tests feed timed byte counts through sentBytes and queuedBytes,
 * call updateValues and read the results. The rule tests skip that arithmetic: they set the buffer
 * time and rolling rates directly, call RTMPBufferCheck and look at what the fake engine and the
 * notification counter recorded. The last test runs the main queue for real, because starting,
 * stopping and the periodic update all happen there.
 */
#include "engine/rtmp/BandwidthController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/BandwidthFakes.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

// A monitor on a clock the test moves, wired to a fake engine and window.
struct Monitor {
    // Declared before bw so that it has its value before the controller receives a function that
    // reads it.
    double clock = 0;
    // The lambda captures this Monitor by address. A copied or moved Monitor would share a
    // controller that still reads the first one's clock.
    std::shared_ptr<BandwidthController> bw = std::make_shared<BandwidthController>([this] { return clock; });
    std::shared_ptr<test::FakeBandwidthEngine> engine = std::make_shared<test::FakeBandwidthEngine>();
    std::shared_ptr<test::FakeBandwidthWindow> window = std::make_shared<test::FakeBandwidthWindow>();
    int qualityChanged = 0;
    NotificationCenter::ObserverToken token;

    Monitor() {
        bw->setEngine(engine);
        bw->setWindowController(window);
        // The default center is shared by the whole process and outlives this object, so the token
        // is kept for the destructor.
        token = NotificationCenter::defaultCenter().addObserver("QualityChanged", nullptr,
                                                                [this](const Notification&) { ++qualityChanged; });
        // Runs whatever is already queued, so that a test starts with nothing left over on the
        // main queue.
        DispatchQueue::drainMainQueue();
    }
    // The observer's lambda writes to this Monitor, so it must be gone before the object is.
    ~Monitor() { NotificationCenter::defaultCenter().removeObserver(token); }

    // The clock moves first, because the controller takes a sample's time from it during the call.
    void sentAt(double t, int64_t bytes) {
        clock = t;
        bw->sentBytes(bytes);
    }
    void queuedAt(double t, int64_t bytes) {
        clock = t;
        bw->queuedBytes(bytes);
    }
};

// One sample spans no time, so no rate can be formed from it. The rolling value keeps what it held
// (1234) while the momentary value reads 0.
TEST(BandwidthRates, OneWriteKeepsTheRollingRateAndHasNoMomentaryRate) {
    Monitor m;
    m.bw->setRollingBandwidthUsed(1234);
    m.sentAt(1.0, 5000);
    m.bw->updateValues();
    EXPECT_FLOAT_EQ(m.bw->rollingBandwidthUsed(), 1234);
    EXPECT_FLOAT_EQ(m.bw->momentaryBandwidthUsed(), 0);
}

// The bytes of the first sample count too: 3 x 1000 bytes over 1.0 s give 3000, and 2 x 4000 over
// 2.0 s give 4000. With so few samples the rolling and momentary rates agree.
TEST(BandwidthRates, ThreeWritesOverOneSecond) {
    Monitor m;
    m.sentAt(0.0, 1000);
    m.sentAt(0.5, 1000);
    m.sentAt(1.0, 1000);
    m.queuedAt(1.0, 4000);
    m.queuedAt(3.0, 4000);
    m.bw->updateValues();
    EXPECT_FLOAT_EQ(m.bw->rollingBandwidthUsed(), 3000);
    EXPECT_FLOAT_EQ(m.bw->momentaryBandwidthUsed(), 3000);
    EXPECT_FLOAT_EQ(m.bw->rollingBandwidthRequired(), 4000);
    EXPECT_FLOAT_EQ(m.bw->momentaryBandwidthRequired(), 4000);
}

// Only the samples at 0.25 s and 15.25 s are left, hence 2000 bytes over 15 s. Both times are
// exact in binary, so rounding can't push the boundary sample out.
TEST(BandwidthRates, TheWindowKeepsFifteenSecondsBeforeTheNewestSample) {
    Monitor m;
    m.sentAt(0.0, 1000);
    m.sentAt(0.15, 1000);  // 15.1 s before the newest: goes, with everything older
    m.sentAt(0.25, 1000);  // exactly 15 s before: stays
    m.sentAt(15.25, 1000);
    m.clock = 100;  // the window is measured against the newest sample, not the clock
    m.bw->updateValues();
    EXPECT_FLOAT_EQ(m.bw->rollingBandwidthUsed(), 2000.0f / 15.0f);
}

TEST(BandwidthRates, MomentaryRateUsesTheNewestFiftySamples) {
    Monitor m;
    // The ten oldest samples are a hundred times larger, so a momentary window even one sample too
    // long would miss the expected rate by far.
    for (int i = 0; i < 60; ++i) m.sentAt(i * 0.1, i < 10 ? 100000 : 1000);
    m.bw->updateValues();
    // Samples 10..59: 50 000 bytes between 1.0 s and 5.9 s.
    EXPECT_NEAR(m.bw->momentaryBandwidthUsed(), 50000 / 4.9, 0.5);
    // All sixty samples lie within fifteen seconds, so the rolling rate still includes the large
    // ones: 1,050,000 bytes over 5.9 s.
    EXPECT_NEAR(m.bw->rollingBandwidthUsed(), (10 * 100000 + 50 * 1000) / 5.9, 0.5);
}

// Averages divide the totals by the time since startTiming, read from the clock: 14 - 10 = 4 s, so
// 400,000 sent gives 100,000 and 800,000 queued gives 200,000. The rolling rates instead use the 2
// s between the samples, which gives the 200,000 and 400,000 that the buffer times divide by.
TEST(BandwidthRates, BufferTimesAndAverages) {
    Monitor m;
    m.clock = 10;
    m.bw->startTiming();
    m.sentAt(10.0, 1000);
    m.sentAt(12.0, 399000);
    m.queuedAt(10.0, 300000);
    m.queuedAt(12.0, 500000);
    m.bw->showBufferSize(400000);
    m.clock = 14;
    m.bw->updateValues();
    EXPECT_FLOAT_EQ(m.bw->averageBandwidthUsed(), 100000);
    EXPECT_FLOAT_EQ(m.bw->averageBandwidthRequired(), 200000);
    EXPECT_FLOAT_EQ(m.bw->timeToEmpty(), 2.0f);   // 400 000 / 200 000
    EXPECT_FLOAT_EQ(m.bw->timeBuffered(), 1.0f);  // 400 000 / 400 000
    // The data rate is taken over from the engine in updateValues, so a change there shows after
    // the next call.
    m.engine->current = 77777;
    m.bw->updateValues();
    EXPECT_FLOAT_EQ(m.bw->dataRate(), 77777);
}

// 1000 pending bytes over a rate of 0 must come out as floating-point infinity, not as 0 or a
// stale number.
TEST(BandwidthRates, NothingSentWithBytesPendingIsAnEndlessBuffer) {
    Monitor m;
    m.bw->showBufferSize(1000);
    m.bw->updateValues();
    EXPECT_TRUE(std::isinf(m.bw->timeToEmpty()));
}

// ---- The bit-rate rule, checks of one a second ----

struct Check {
    double t;  // seconds since startTiming
    float timeToEmpty;
    float rollingUsed;
    float rollingRequired;
    int current;  // the engine's stream data rate
};

// Totals since the start of the scenario, not changes made by one check, so an action that has
// happened stays in every later expectation.
struct Expect {
    std::vector<double> factors;  // setDataRateForStream calls so far
    int newEncoders;
    int qualityChanged;
};

struct Scenario {
    const char* name;
    int target;
    std::vector<std::pair<Check, Expect>> steps;
};

// Builds n checks dt seconds apart, all expecting `during` except the final one, which expects
// `last`. With n = 10 from 20 s they run from 20 to 29 s. The check is passed by value, so
// advancing its time leaves the caller's constant alone.
std::vector<std::pair<Check, Expect>> repeat(int n, Check c, double dt, Expect during, Expect last) {
    std::vector<std::pair<Check, Expect>> steps;
    for (int i = 0; i < n; ++i) {
        steps.push_back({c, i + 1 < n ? during : last});
        c.t += dt;
    }
    return steps;
}

// Expectations are joined as they stand. Those in `b` must already include whatever happened in
// `a`.
std::vector<std::pair<Check, Expect>> join(std::vector<std::pair<Check, Expect>> a,
                                           const std::vector<std::pair<Check, Expect>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Some rows turn on arithmetic. Sending 140,000 against 100,000 queued is above 100,000 + 32,768,
// so it isn't behind. After a drop the row itself supplies the new rate, 500,000 x 0.75 = 375,000.
// In the early-window row five slow checks, one at 7.5 s that neither counts nor resets, and five
// more make ten. In the spike row the spike at 20 s and the checks from 21 to 28 s don't count, so
// ten counting checks from 29 s drop at 38 s.
std::vector<Scenario> scenarios() {
    const Expect none{{}, 0, 0};
    // A drop posts one QualityChanged notification, while a raise posts none.
    const Expect dropped{{0.75}, 0, 1};
    const Expect raised{{1.1}, 0, 0};
    const Check slow{20, 6.0f, 100000, 100000, 500000};  // 6 s to drain, sending below queued + 32 KiB
    // 600,000 is below three quarters of the 1,000,000 target, so a raise is allowed. The rows
    // with 800,000 are above that 750,000 limit.
    const Check keepingUp{20, 0.05f, 100000, 100000, 600000};
    return {
        {"early drop once, at 8 s and not at 8.5 s",
         1000000,
         {{{8.0, 4.0f, 100000, 100000, 500000}, dropped}, {{8.5, 4.0f, 100000, 100000, 500000}, dropped}}},
        {"no early drop at 7 s or with 3 s of buffer",
         1000000,
         {{{7.0, 4.0f, 100000, 100000, 500000}, none}, {{8.0, 3.0f, 100000, 100000, 500000}, none}}},
        {"ten slow checks drop once, on the tenth", 1000000, repeat(10, slow, 1, none, dropped)},
        {"the count starts again after a drop", 1000000,
         join(repeat(10, slow, 1, none, dropped),
              repeat(10, Check{30, 6.0f, 100000, 100000, 375000}, 1, dropped, Expect{{0.75, 0.75}, 0, 2}))},
        {"a check that keeps up resets the slow count", 1000000,
         join(join(repeat(9, slow, 1, none, none), {{Check{29, 0.5f, 100000, 100000, 500000}, none}}),
              repeat(9, Check{30, 6.0f, 100000, 100000, 500000}, 1, none, none))},
        {"sending faster than queued is not behind", 1000000,
         repeat(12, Check{20, 6.0f, 140000, 100000, 500000}, 1, none, none)},
        {"the early window keeps the slow count", 1000000,
         join(join(repeat(5, Check{2, 6.0f, 100000, 100000, 500000}, 1, none, none),
                   {{Check{7.5, 2.0f, 100000, 100000, 500000}, none}}),
              repeat(5, Check{9, 6.0f, 100000, 100000, 500000}, 1, none, dropped))},
        {"five checks in the black raise once, on the fifth", 1000000, repeat(5, keepingUp, 1, none, raised)},
        {"no raise above three quarters of the preset", 1000000,
         repeat(10, Check{20, 0.05f, 100000, 100000, 800000}, 1, none, none)},
        {"a failed rate test is tried again at the next check", 1000000,
         join(repeat(6, Check{20, 0.05f, 100000, 100000, 800000}, 1, none, none),
              {{Check{26, 0.05f, 100000, 100000, 600000}, raised}})},
        {"a spike asks for one new encoder and holds the slow count for nine checks", 400000,
         join(join({{Check{20, 6.0f, 100000, 700000, 300000}, Expect{{}, 1, 0}}},
                   repeat(8, Check{21, 6.0f, 100000, 100000, 300000}, 1, Expect{{}, 1, 0}, Expect{{}, 1, 0})),
              // The ninth check after the spike is the first that counts: the tenth counting one drops.
              repeat(10, Check{29, 6.0f, 100000, 100000, 300000}, 1, Expect{{}, 1, 0}, Expect{{0.75}, 1, 1}))},
        {"a lasting spike asks for one encoder only", 400000,
         repeat(20, Check{20, 6.0f, 100000, 700000, 300000}, 1, Expect{{}, 1, 0}, Expect{{}, 1, 0})},
    };
}

TEST(BandwidthRule, Scenarios) {
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        // A new monitor for each scenario, so that slow counts, recorded factors and notifications
        // don't carry over.
        Monitor m;
        m.engine->target = s.target;
        m.clock = 0;
        m.bw->startTiming();
        int step = 0;
        for (const auto& [check, expect] : s.steps) {
            SCOPED_TRACE("check " + std::to_string(++step));
            m.clock = check.t;
            // The inputs of the rule are set directly and updateValues isn't called, since it
            // would recompute them from samples this test doesn't have.
            m.bw->setTimeToEmpty(check.timeToEmpty);
            m.bw->setRollingBandwidthUsed(check.rollingUsed);
            m.bw->setRollingBandwidthRequired(check.rollingRequired);
            m.engine->current = check.current;
            m.bw->RTMPBufferCheck(true);
            EXPECT_EQ(m.engine->factors(), expect.factors);
            EXPECT_EQ(m.engine->newEncoders, expect.newEncoders);
            // The main queue isn't drained after the check, so the notification has to arrive
            // before RTMPBufferCheck returns.
            EXPECT_EQ(m.qualityChanged, expect.qualityChanged);
        }
    }
}

// The clock, buffer time and data rate match the early-drop scenario at 8 s. The missing
// startTiming call is what must keep the drop from happening.
TEST(BandwidthRule, WithoutAStartTimeTheEarlyWindowNeverOpens) {
    Monitor m;
    m.engine->target = 1000000;
    m.engine->current = 500000;
    m.clock = 8;
    m.bw->setTimeToEmpty(4);
    m.bw->RTMPBufferCheck(true);
    EXPECT_TRUE(m.engine->factors().empty());
}

TEST(BandwidthMonitoring, StartAndStopRunOnTheMainQueueAndDriveTheWindow) {
    Monitor m;
    m.clock = 50;
    // Leaves a non-zero queued total, so that the reset done by starting can be seen below.
    m.queuedAt(1, 5);
    m.bw->setTimeToEmpty(3);
    m.bw->startUpdating();
    EXPECT_EQ(m.window->starts, 0);  // nothing before the main queue runs
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(m.window->starts, 1);
    EXPECT_TRUE(m.bw->isMonitoring());
    EXPECT_EQ(m.bw->totalBytesQueued(), 0);

    // The timer recomputes the rates while the main queue runs.
    m.engine->current = 4242;
    DispatchQueue::runMainQueueFor(test::kGenerousSeconds, [&] { return m.bw->dataRate() == 4242; });
    EXPECT_FLOAT_EQ(m.bw->dataRate(), 4242);

    m.bw->stopUpdating();
    DispatchQueue::drainMainQueue();
    EXPECT_EQ(m.window->stops, 1);
    EXPECT_FALSE(m.bw->isMonitoring());
    EXPECT_FLOAT_EQ(m.bw->timeToEmpty(), 0);
    // A timer still running would copy this 1 into the data rate during the next 0.3 s.
    m.engine->current = 1;
    DispatchQueue::runMainQueueFor(0.3);
    EXPECT_FLOAT_EQ(m.bw->dataRate(), 4242) << "no update after stopping";
}

}  // namespace
}  // namespace hv
