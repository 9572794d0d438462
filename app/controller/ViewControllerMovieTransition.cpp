// The transition driver and the overlay hand-over of a change of source, in
// the minimal form the movie source needs until scene switching provides them:
// the engine's transition is primed, started by the target's first frame (or
// after 2.5 s) and polled every 16,666 µs until it completes.
#include <chrono>
#include <thread>

#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"

namespace hv {

bool ViewController::doTransition(bool sourceTransition) {
    using Clock = std::chrono::steady_clock;
    capture().primeTransition(transitionSource(), speedForTransition(transitionForScene()), sourceTransition);
    const Clock::time_point start = Clock::now();
    bool started = false;
    while (capture().engineTransition()) {
        if (transitionError()) {
            HalvoLog("SCENE TRANSITION ERROR");
            return false;
        }
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        if (!started && waited > 2.5) {
            HalvoLog("SCENE TRANSITION TIMEOUT");
            capture().startTransition();
            started = true;
        }
        if (waited > 60) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(16666));
    }
    return !transitionError();
}

void ViewController::useTheSameOverlays() {}

}  // namespace hv
