#pragma once
// SIGTERM and SIGINT turned into a readable descriptor, so the quit they ask
// for runs on the main thread like any other.
namespace hv {

class SignalPipe {
public:
    // Installs the handlers; the descriptor becomes readable once per signal.
    static int install();
    // Reads what is pending; answers the last signal number, 0 when none.
    static int take();
};

}  // namespace hv
