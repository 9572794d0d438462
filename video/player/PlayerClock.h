#pragma once
// The clock a player's time line runs on: monotonic seconds. The studio uses
// the steady clock; tests move a clock of their own.
#include <chrono>
#include <memory>

namespace hv {

class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    virtual double now() const = 0;

    // The steady clock (shared, never destroyed).
    static std::shared_ptr<PlayerClock> steady();
};

class SteadyPlayerClock : public PlayerClock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

inline std::shared_ptr<PlayerClock> PlayerClock::steady() {
    static const std::shared_ptr<PlayerClock> clock = std::make_shared<SteadyPlayerClock>();
    return clock;
}

}  // namespace hv
