// tethra.so, the camera port module: the entry points libgphoto2's port
// library calls, the port operations, and the plain C functions between
// those and the controller. Each port is one attached camera; its path is
// the camera identifier, so the DSLR service picks a camera by the
// identifier the studio named.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/PlatformLog.h"
#include "plugins/camport/GPPortModule.h"
#include "plugins/camport/ICCController.h"

using hv::camport::ICCController;
using hv::imagecapture::PhotoCameraDevice;

namespace {

constexpr int kPortType = 128;
constexpr int kNoMemory = -3;  // libgphoto2's GP_ERROR_NO_MEMORY
constexpr int kGenericError = -1;
constexpr int kBadParameters = -2;  // libgphoto2's GP_ERROR_BAD_PARAMETERS
constexpr int kUsbFindError = -52;

// The controller runs while a listing or a port uses it: the port library
// lists from a module it unloads right after, and a port's use ends at its
// exit. With no user left it is stopped, so no thread of the module is left
// running into the process's exit (where the libraries it uses are torn down).
std::mutex gControllerLock;  // guards the three fields below
ICCController* gController = nullptr;
int gUsers = 0;
// Camera identifiers in the order the cameras came, kept across controller runs.
std::vector<std::string> gArrivals;

ICCController* controller() {
    std::lock_guard<std::mutex> hold(gControllerLock);
    return gController;
}

ICCController* holdController() {
    std::lock_guard<std::mutex> hold(gControllerLock);
    if (!gController) gController = new ICCController(hv::camport::makePtpTransport());
    ++gUsers;
    return gController;
}

void releaseController() {
    std::lock_guard<std::mutex> hold(gControllerLock);
    if (gUsers > 0 && --gUsers == 0) {
        delete gController;
        gController = nullptr;
    }
}

// The controller's cameras in the order they came, also when some came while
// an earlier controller ran.
std::vector<PhotoCameraDevice> devicesOf(void* controller) {
    if (!controller) return {};
    std::vector<PhotoCameraDevice> devices = static_cast<ICCController*>(controller)->devices();
    std::vector<std::string> ids;
    for (const PhotoCameraDevice& device : devices) ids.push_back(hv::imagecapture::cameraIdentifier(device));
    std::vector<std::size_t> arrival;
    {
        std::lock_guard<std::mutex> hold(gControllerLock);
        std::erase_if(gArrivals,
                      [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) == ids.end(); });
        for (const std::string& id : ids) {
            auto found = std::find(gArrivals.begin(), gArrivals.end(), id);
            if (found == gArrivals.end()) found = gArrivals.insert(gArrivals.end(), id);
            arrival.push_back(std::size_t(found - gArrivals.begin()));
        }
    }
    std::vector<PhotoCameraDevice> ordered(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) ordered[arrival[i]] = std::move(devices[i]);
    return ordered;
}

std::string portPath(GPPort* port) {
    GPPortInfo info = nullptr;
    char* path = nullptr;
    if (!port || gp_port_get_info(port, &info) < 0 || gp_port_info_get_path(info, &path) < 0 || !path) return "";
    return path;
}

// Text handed out by deviceName/deviceCombinedUUIDString, valid until the thread's next such call.
const char* handOut(std::string text) {
    thread_local std::string kept;
    kept = std::move(text);
    return kept.c_str();
}

}  // namespace

extern "C" {

// The controller, started when none runs; each call holds it until the
// caller's matching release (the listing's end, the port's exit).
__attribute__((visibility("default"))) void* startICCThread() { return holdController(); }

__attribute__((visibility("default"))) int deviceCount(void* controller) {
    return int(devicesOf(controller).size());
}

__attribute__((visibility("default"))) const char* deviceName(void* controller, int index) {
    const std::vector<PhotoCameraDevice> devices = devicesOf(controller);
    return handOut(index >= 0 && index < int(devices.size()) ? devices[std::size_t(index)].name : "");
}

__attribute__((visibility("default"))) const char* deviceCombinedUUIDString(void* controller, int index) {
    const std::vector<PhotoCameraDevice> devices = devicesOf(controller);
    return handOut(index >= 0 && index < int(devices.size())
                       ? hv::imagecapture::cameraIdentifier(devices[std::size_t(index)])
                       : "");
}

__attribute__((visibility("default"))) int deviceVIDPID(void* controller, int vendor, int product, GPPort* port) {
    const std::string path = portPath(port);
    if (path.empty() || !controller) return 0;
    const std::optional<PhotoCameraDevice> device = static_cast<ICCController*>(controller)->lookupDevice(path);
    return device && device->vendorID == vendor && device->productID == product ? 1 : 0;
}

// The command container is the first `length` bytes (its own length field);
// what follows in the same write is the data-out phase. A length field that
// is shorter than a header or longer than the write is refused.
__attribute__((visibility("default"))) int writeICC(void* controller, const char* bytes, int size,
                                                    const char* uuid) {
    if (!controller) return 0;
    if (!bytes || size < 12) return kBadParameters;
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes);
    const std::uint32_t length = hv::camport::containerLength(start);
    if (length < 12 || length > std::uint32_t(size)) return kBadParameters;
    std::vector<std::uint8_t> command(start, start + length), data(start + length, start + size);
    return static_cast<ICCController*>(controller)->sendPTPCommand(std::move(command), std::move(data), uuid);
}

// The completed response; with a data-in phase, the response announces it as
// a data container covering both, and a read of size 0 then returns the data
// (only once that announcement was read: the port does not say how much room
// the buffer has). A transfer that failed has no response: -1.
__attribute__((visibility("default"))) int getICCresponse(void* controller, char* buffer, int size,
                                                          const char* uuid) {
    if (!controller) return 0;
    const std::shared_ptr<hv::camport::ICCCamData> cam = static_cast<ICCController*>(controller)->runningCam(uuid);
    if (!cam) {
        hv::platformLog("weird");
        return 0;
    }
    const std::optional<hv::camport::PtpReply> reply = cam->completed(2000);
    if (!reply || reply->response.size() < 12) return kGenericError;
    if (size == 0 && !reply->dataIn.empty()) {
        if (!cam->dataAnnounced()) return kGenericError;
        std::memcpy(buffer, reply->dataIn.data(), reply->dataIn.size());
        return int(reply->dataIn.size());
    }
    if (size < 0 || reply->response.size() > std::size_t(size)) return kGenericError;
    std::memcpy(buffer, reply->response.data(), reply->response.size());
    if (!reply->dataIn.empty() && reply->response.size() >= 6) {
        const std::uint32_t total = std::uint32_t(reply->response.size() + reply->dataIn.size());
        for (int i = 0; i < 4; ++i) buffer[i] = char((total >> (8 * i)) & 0xff);
        buffer[4] = 2;
        cam->announceData();
    }
    return int(reply->response.size());
}

// ---- port operations ----

__attribute__((visibility("default"))) int gp_port_ptpip_init(GPPort* port) {
    void* data = std::calloc(1, 4);
    if (!data) return kNoMemory;
    port->pl = static_cast<GPPortPrivateLibrary*>(data);
    startICCThread();  // held while the port has its private data
    return 0;
}

__attribute__((visibility("default"))) int gp_port_ptpip_exit(GPPort* port) {
    if (!port->pl) return 0;
    std::free(port->pl);
    port->pl = nullptr;
    releaseController();
    return 0;
}

__attribute__((visibility("default"))) int gp_port_ptpip_open(GPPort*) { return 0; }
__attribute__((visibility("default"))) int gp_port_ptpip_close(GPPort*) { return 0; }
__attribute__((visibility("default"))) int gp_port_ptpip_update(GPPort*) { return 0; }

__attribute__((visibility("default"))) int gp_port_ptpip_read(GPPort* port, char* bytes, int size) {
    return getICCresponse(controller(), bytes, size, portPath(port).c_str());
}

__attribute__((visibility("default"))) int gp_port_ptpip_write(GPPort* port, const char* bytes, int size) {
    return writeICC(controller(), bytes, size, portPath(port).c_str());
}

__attribute__((visibility("default"))) int gp_port_ptpip_find_device(GPPort* port, int vendor, int product) {
    return deviceVIDPID(controller(), vendor, product, port) ? 0 : kUsbFindError;
}

// ---- the port library's entry points ----

__attribute__((visibility("default"))) GPPortType gp_port_library_type(void) { return GPPortType(kPortType); }

__attribute__((visibility("default"))) int gp_port_library_list(GPPortInfoList* list) {
    void* held = startICCThread();
    const std::vector<PhotoCameraDevice> devices = devicesOf(held);
    int result = 0;
    for (std::size_t i = 0; i < devices.size() && result >= 0; ++i) {
        GPPortInfo info = nullptr;
        if ((result = gp_port_info_new(&info)) < 0) break;
        gp_port_info_set_type(info, GPPortType(kPortType));
        gp_port_info_set_name(info, devices[i].name.c_str());
        gp_port_info_set_path(info, hv::imagecapture::cameraIdentifier(devices[i]).c_str());
        result = gp_port_info_list_append(list, info);
    }
    releaseController();
    return result < 0 ? result : 0;
}

__attribute__((visibility("default"))) GPPortOperations* gp_port_library_operations(void) {
    auto* operations = static_cast<GPPortOperations*>(std::calloc(1, sizeof(GPPortOperations)));
    if (!operations) return nullptr;
    operations->init = gp_port_ptpip_init;
    operations->exit = gp_port_ptpip_exit;
    operations->open = gp_port_ptpip_open;
    operations->close = gp_port_ptpip_close;
    operations->read = gp_port_ptpip_read;
    operations->write = gp_port_ptpip_write;
    operations->update = gp_port_ptpip_update;
    operations->find_device = gp_port_ptpip_find_device;
    return operations;
}

}  // extern "C"
