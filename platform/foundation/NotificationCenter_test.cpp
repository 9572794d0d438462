/*
 * Exercises notification delivery and the lifetime of observers, mostly through observers that
 * append to a list or bump a counter which is compared after posting. Most tests use a center of
 * their own, so observers left registered do not reach other tests. The lambdas capture locals by
 * reference, so each observer has to be finished with before those locals go. Delivery is
 * synchronous, which lets single-threaded tests check results right after post() returns; the
 * tests with threads join them first.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using hv::Notification;
using hv::NotificationCenter;
using hv::NotificationObservation;

TEST(NotificationCenter, MatchesByNameAndObjectInTheOrderObserversWereAdded) {
    NotificationCenter center;
    auto input = std::make_shared<int>(1);
    auto otherInput = std::make_shared<int>(2);
    std::vector<std::string> calls;
    center.addObserver("RTMPFailed", nullptr, [&](const Notification& n) { calls.push_back("any:" + n.name); });
    center.addObserver("RTMPFailed", input.get(), [&](const Notification& n) { calls.push_back("input:" + n.name); });
    center.addObserver("", nullptr, [&](const Notification& n) { calls.push_back("all:" + n.name); });

    // Matching is by address: this object is not the one the second observer was registered with,
    // so only "any" and "all" are called. The next post reaches all three, and the last, with
    // another name and no object, only the observer with the empty name.
    center.post("RTMPFailed", otherInput);
    center.post("RTMPFailed", input);
    center.post("StreamStarted");
    EXPECT_EQ(calls, (std::vector<std::string>{"any:RTMPFailed", "all:RTMPFailed",                      //
                                               "any:RTMPFailed", "input:RTMPFailed", "all:RTMPFailed",  //
                                               "all:StreamStarted"}));
}

TEST(NotificationCenter, DeliversObjectAndUserInfoOnThePostingThread) {
    NotificationCenter center;
    auto object = std::make_shared<std::string>("camera");
    std::thread::id calledOn;
    hv::Value info;
    std::shared_ptr<void> received;
    center.addObserver("InputChanged", nullptr, [&](const Notification& n) {
        calledOn = std::this_thread::get_id();
        info = n.userInfo;
        received = n.object;
    });
    std::thread::id postedOn;
    std::thread([&] {
        postedOn = std::this_thread::get_id();
        // The locals written by the observer need no lock, because join() below orders those
        // writes before the checks.
        center.post("InputChanged", object, hv::Value{{"width", 1920}});
    }).join();
    EXPECT_EQ(calledOn, postedOn);
    EXPECT_EQ(info, (hv::Value{{"width", 1920}}));
    EXPECT_EQ(received.get(), object.get());
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersWhileCalled) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared first and captured by reference, since the lambda needs tokens that addObserver
    // returns only after the lambda exists.
    NotificationCenter::ObserverToken self = 0, later = 0;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        // Returns although this observer is still running, because removal waits only for calls on
        // other threads. The running post() shares ownership of the registration, so the lambda
        // outlives its own removal.
        center.removeObserver(self);
        center.removeObserver(later);
    });
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("adder");
        center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    later = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("later"); });

    center.post("N");
    // post() collected all three observers beforehand. "later" is skipped because its removal is
    // checked just before its turn, and "added" came too late for the collected list.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "adder"}));
    calls.clear();
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "added"}));
}

TEST(NotificationCenter, RemovedObserverIsNeverCalledAfterRemoveReturns) {
    NotificationCenter center;
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> removed{false};
        std::atomic<bool> calledAfterRemove{false};
        std::atomic<int> calls{0};
        auto token = center.addObserver("Tick", nullptr, [&](const Notification&) {
            if (removed) calledAfterRemove = true;
            // Widens the window in which removal meets a running call, so that a removal that did
            // not wait would be caught by the second check.
            std::this_thread::sleep_for(50us);
            if (removed) calledAfterRemove = true;  // removeObserver returned while we ran
            ++calls;
        });
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t) {
            posters.emplace_back([&] {
                while (!stop) center.post("Tick");
            });
        }
        while (calls < 3) std::this_thread::yield();
        center.removeObserver(token);
        // Set only after removeObserver has returned, so an observer that sees it true ran too
        // late.
        removed = true;
        // The posters keep posting during this pause, giving a late call time to show up.
        std::this_thread::sleep_for(1ms);
        stop = true;
        // Joined before the assertion, which may leave the test, and before the atomics they use
        // go out of scope.
        for (auto& t : posters) t.join();
        ASSERT_FALSE(calledAfterRemove) << "round " << round;
    }
}

TEST(NotificationCenter, ObservationRemovesItsObserverWhenDestroyed) {
    NotificationCenter center;
    int calls = 0;
    {
        NotificationObservation observation(center,
                                            center.addObserver("N", nullptr, [&](const Notification&) { ++calls; }));
        // The move clears the source's center, so destroying `observation` removes nothing and the
        // observer is removed once, by `moved`.
        NotificationObservation moved = std::move(observation);
        center.post("N");
    }
    center.post("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
