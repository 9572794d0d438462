// halvovida-dslr: the DSLR service. The studio starts it at its first photo
// camera start with one end of a connected socket pair as descriptor 3; it
// runs the cameras' live view (helpers/dslr/DSLRService.h) and ends when that
// connection closes.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "helpers/dslr/DSLRService.h"
#include "platform/foundation/PlatformLog.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    // libgphoto2's port modules come from the folder beside this program: the
    // camera port module and a link to libgphoto2's own USB module. The
    // camera port module is never put where every gphoto2 program loads it.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!std::getenv("IOLIBS") && !error) setenv("IOLIBS", (self.parent_path() / "camport").c_str(), 1);
    hv::ipc::UniqueFd socket(3);
    std::shared_ptr<hv::ipc::XPCPeer> app = hv::ipc::XPCPeer::adopt(std::move(socket), "com.halvo.HalvoVidaDSLRService");
    if (!app) {
        hv::platformLog("halvovida-dslr: descriptor 3 is not the studio's connection");
        return 2;
    }
    auto service = std::make_shared<hv::dslr::DSLRService>(app, hv::dslr::makeCameraAccess());
    std::promise<void> ended;
    auto end = [&ended] { ended.set_value(); };
    app->setMessageHandler([service](hv::ipc::XPCMessage& message) { service->handle(message); });
    app->setInterruptionHandler(end);
    app->setInvalidationHandler(end);
    app->resume();
    ended.get_future().wait();
    service->end();
    return 0;
}
