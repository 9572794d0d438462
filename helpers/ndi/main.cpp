// halvovida-ndi: the NDI receive helper. The studio starts it from beside
// itself with one end of a connected socket pair as descriptor 3, and it ends
// when that connection closes. It finds the NDI sources through the NDI
// runtime (when installed) and streams the ones the studio asks for.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>

#include "helpers/ndi/HelperThreads.h"
#include "helpers/ndi/NDIHelperService.h"
#include "platform/foundation/PlatformLog.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    hv::ipc::UniqueFd socket(3);
    std::shared_ptr<hv::ipc::XPCPeer> app = hv::ipc::XPCPeer::adopt(std::move(socket), "com.halvo.HalvoVidaNDIHelper");
    if (!app) {
        hv::platformLog("halvovida-ndi: descriptor 3 is not the studio's connection");
        return 2;
    }
    auto service = std::make_shared<hv::NDIHelperService>(app);
    std::promise<void> ended;
    auto end = [&ended, service] {
        service->end();
        ended.set_value();
    };
    app->setMessageHandler([service](hv::ipc::XPCMessage& message) { service->handle(message); });
    app->setInterruptionHandler(end);
    app->setInvalidationHandler(end);
    app->resume();
    ended.get_future().wait();
    // The discovery thread leaves once the runtime's wait for sources ends
    // (at most 5 s), the receiving threads at their next capture. Returning
    // before them would tear down the runtime and this program's statics
    // under them; a thread stuck in the runtime past the deadline is left by
    // ending without that teardown.
    if (!hv::helper_threads::waitForAll(std::chrono::seconds(20))) {
        hv::platformLog("halvovida-ndi: a thread is still inside the NDI runtime; ending without teardown");
        std::_Exit(0);
    }
    return 0;
}
