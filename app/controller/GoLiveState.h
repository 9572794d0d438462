#pragma once
// The Go Vida / End machine's state of the main window controller as one
// value. The main thread, the "asyncStop" queue and the engine's failure
// notifications change it; the comment-polling thread, the movie player and
// the windows read it. Every change of several fields happens in one step
// under one lock and every reader takes a whole copy, so nobody sees half of
// a change (an End that is both armed and under way, a start that is also
// ending).
#include <mutex>
#include <type_traits>
#include <utility>

namespace hv {

struct GoLiveState {
    bool mRunning = false;      // the engine was started and the immediate stop has not run yet
    bool mStarting = false;     // a start is in progress
    bool mStoppingNow = false;  // a stop is under way outside the engine
    bool mStopping = false;     // an End is in progress
    bool mDoubleCheckedStop = false;  // the first End press on the main button armed the end
    bool mLoggingIn = false;          // a sign-in started by the button is under way
    bool mWasPreviewing = false;      // the stream started in the destination's preview
    int mViewCount = 0;
    int mRetriesAfterRTMPFailure = 0;  // 0 or 1: a seamless reconnection is under way
    bool mRTMPErrorHappened = false;   // the stream failed and is being stopped or reconnected
    bool mShowedLoweredNote = false;
    bool earlyStart = false;
    bool streaming = false;
    bool waitingForYouTube = false;
    bool stopAfterWaitingForYouTube = false;
    bool shouldShowEndMessage = false;
    bool shouldShowEndMessageAfterSheet = false;
    bool finishingBeforeQuitting = false;
    bool showingEndMessage = false;

    // The controller counts as running while the engine streams, a stop has
    // not run yet, or a reconnection is under way.
    bool runningWith(bool engineStreaming) const {
        return mRunning || engineStreaming || mRetriesAfterRTMPFailure > 0;
    }
};

// The state behind its lock. `change` runs its function on the state under
// the lock and returns what it returns: the function only reads and writes
// fields, it calls nothing else.
class GoLive {
public:
    GoLiveState get() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mState;
    }
    template <class Change>
    std::invoke_result_t<Change, GoLiveState&> change(Change&& change) {
        std::lock_guard<std::mutex> guard(mLock);
        return std::forward<Change>(change)(mState);
    }
    // Sets one field; returns its former value.
    template <class T>
    T set(T GoLiveState::*field, T value) {
        return change([&](GoLiveState& s) { return std::exchange(s.*field, value); });
    }

private:
    mutable std::mutex mLock;
    GoLiveState mState;
};

}  // namespace hv
