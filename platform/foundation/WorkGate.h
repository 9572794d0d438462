#pragma once
// Lets work running on other threads use an object only while it lives. Such
// work takes a pass before it touches the object; the object's destructor
// closes the gate, which refuses new passes and waits until every pass that
// was given has been returned. Passes are never taken on the thread that
// closes the gate while it waits.
#include <condition_variable>
#include <memory>
#include <mutex>

namespace hv {

class WorkGate {
public:
    class Pass {
    public:
        Pass() = default;
        explicit Pass(std::shared_ptr<WorkGate> gate) : mGate(std::move(gate)) {}
        Pass(Pass&&) = default;
        Pass& operator=(Pass&&) = default;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() {
            if (mGate) mGate->leave();
        }
        explicit operator bool() const { return mGate != nullptr; }

    private:
        std::shared_ptr<WorkGate> mGate;
    };

    // A pass, or an empty one once the gate is closed.
    static Pass enter(const std::shared_ptr<WorkGate>& gate) {
        std::lock_guard<std::mutex> hold(gate->mLock);
        if (gate->mClosed) return {};
        ++gate->mInside;
        return Pass(gate);
    }

    // Refuses new passes and waits for the given ones to come back.
    void close() {
        std::unique_lock<std::mutex> hold(mLock);
        mClosed = true;
        mLeft.wait(hold, [this] { return mInside == 0; });
    }

private:
    void leave() {
        std::lock_guard<std::mutex> hold(mLock);
        --mInside;
        mLeft.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mLeft;
    int mInside = 0;
    bool mClosed = false;
};

}  // namespace hv
