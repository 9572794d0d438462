#include "platform/imagecapture/PhotoCameraBrowser.h"

#include <libusb.h>

#include <atomic>
#include <cstdio>

#include "platform/foundation/PlatformLog.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"

namespace hv::imagecapture {

namespace {

constexpr uint8_t kStillImageClass = 6;

bool hasStillImageInterface(libusb_device* device, const libusb_device_descriptor& descriptor) {
    if (descriptor.bDeviceClass == kStillImageClass) return true;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return false;
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting && !found; ++a)
            found = config->interface[i].altsetting[a].bInterfaceClass == kStillImageClass;
    libusb_free_config_descriptor(config);
    return found;
}

std::string stringDescriptor(libusb_device_handle* handle, uint8_t index) {
    unsigned char text[256];
    if (!handle || index == 0) return "";
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<char*>(text), size_t(length)) : std::string();
}

PhotoCameraDevice describe(libusb_device* device, const libusb_device_descriptor& descriptor) {
    PhotoCameraDevice camera;
    camera.vendorID = descriptor.idVendor;
    camera.productID = descriptor.idProduct;
    camera.busNumber = libusb_get_bus_number(device);
    camera.deviceAddress = libusb_get_device_address(device);
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    if (count > 0) camera.ports.assign(ports, ports + count);
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) == 0) {
        camera.name = stringDescriptor(handle, descriptor.iProduct);
        camera.serialNumber = stringDescriptor(handle, descriptor.iSerialNumber);
        libusb_close(handle);
    }
    if (camera.name.empty()) {
        char name[40];
        std::snprintf(name, sizeof name, "USB Camera %04x:%04x", camera.vendorID, camera.productID);
        camera.name = name;
    }
    return camera;
}

// The process's libusb context, made once; null when libusb cannot start.
libusb_context* usbContext() {
    static libusb_context* context = [] {
        libusb_context* made = nullptr;
        if (const int error = libusb_init(&made); error != 0) {
            platformLog("photo cameras: libusb could not start (%s)", libusb_error_name(error));
            return static_cast<libusb_context*>(nullptr);
        }
        return made;
    }();
    return context;
}

std::atomic<bool> gUsbChanged{true};

int LIBUSB_CALL usbChanged(libusb_context*, libusb_device*, libusb_hotplug_event, void*) {
    gUsbChanged.store(true);
    return 0;
}

}  // namespace

PhotoCameraBrowser& PhotoCameraBrowser::shared() {
    static PhotoCameraBrowser browser;
    return browser;
}

PhotoCameraBrowser::~PhotoCameraBrowser() { stop(); }

std::vector<PhotoCameraDevice> PhotoCameraBrowser::usbCameras() {
    std::vector<PhotoCameraDevice> cameras;
    libusb_context* context = usbContext();
    if (!context) return cameras;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        if (hasStillImageInterface(list[i], descriptor)) cameras.push_back(describe(list[i], descriptor));
    }
    if (list) libusb_free_device_list(list, 1);
    return cameras;
}

void PhotoCameraBrowser::start(PhotoCameraBrowserDelegate* delegate) {
    stop();
    std::lock_guard<std::mutex> hold(mLock);
    mDelegate = delegate;
    mStopping = false;
    mKnown.clear();
    mThread = std::thread([this] { run(); });
}

void PhotoCameraBrowser::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStopping = true;
        mDelegate = nullptr;
        thread = std::move(mThread);
    }
    mWake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    std::lock_guard<std::mutex> wait(mCallbackLock);
}

void PhotoCameraBrowser::waitForReports() { std::lock_guard<std::mutex> wait(mCallbackLock); }

void PhotoCameraBrowser::registerTestCamera(const PhotoCameraDevice& device) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mTestCameras.push_back(device);
    }
    mWake.notify_all();
}

void PhotoCameraBrowser::unregisterTestCamera(const PhotoCameraDevice& device) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        const std::string id = cameraIdentifier(device);
        std::erase_if(mTestCameras, [&](const PhotoCameraDevice& d) { return cameraIdentifier(d) == id; });
    }
    mWake.notify_all();
}

std::vector<PhotoCameraDevice> PhotoCameraBrowser::present() {
    if (gUsbChanged.exchange(false)) mUsb = usbCameras();
    std::vector<PhotoCameraDevice> all = mUsb;
    for (ScriptedCamera& scripted : readScriptedCameras(scriptedCamerasFile())) all.push_back(scripted.device);
    std::lock_guard<std::mutex> hold(mLock);
    all.insert(all.end(), mTestCameras.begin(), mTestCameras.end());
    return all;
}

void PhotoCameraBrowser::run() {
    libusb_context* context = usbContext();
    bool hotplug = false;
    libusb_hotplug_callback_handle callback = 0;
    if (context && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        hotplug = libusb_hotplug_register_callback(
                      context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                      LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                      LIBUSB_HOTPLUG_MATCH_ANY, usbChanged, nullptr, &callback) == LIBUSB_SUCCESS;
    gUsbChanged.store(true);
    int quarters = 0;
    for (;;) {
        std::map<std::string, PhotoCameraDevice> now;
        for (PhotoCameraDevice& device : present()) now.emplace(cameraIdentifier(device), device);
        {
            std::lock_guard<std::mutex> callbacks(mCallbackLock);
            PhotoCameraBrowserDelegate* delegate = nullptr;
            {
                std::lock_guard<std::mutex> hold(mLock);
                if (mStopping) break;
                delegate = mDelegate;
            }
            for (const auto& [id, device] : mKnown)
                if (!now.count(id) && delegate) delegate->deviceBrowserDidRemoveDevice(device);
            for (const auto& [id, device] : now)
                if (!mKnown.count(id) && delegate) delegate->deviceBrowserDidAddDevice(device);
            mKnown = std::move(now);
        }
        if (hotplug) {
            timeval quarter{0, 250000};
            libusb_handle_events_timeout_completed(context, &quarter, nullptr);
        }
        std::unique_lock<std::mutex> hold(mLock);
        mWake.wait_for(hold, std::chrono::milliseconds(hotplug ? 10 : 250), [this] { return mStopping; });
        if (!hotplug && ++quarters % 4 == 0) gUsbChanged.store(true);
        if (mStopping) break;
    }
    if (hotplug) libusb_hotplug_deregister_callback(context, callback);
}

}  // namespace hv::imagecapture
