// Photo cameras through libgphoto2. The camera port module, loaded from the
// folder IOLIBS names, lists every attached camera as a port whose path is its
// camera identifier; a camera none of its ports names is not attached.
//
// A camera whose vendor and product libgphoto2's own drivers know for live
// view runs with that driver on libgphoto2's USB port "usb:<bus>,<address>"
// (those drivers refuse the module's ports). Any other camera runs its live
// view as PTP transactions on the module's port (PtpLiveView.h).
#include <gphoto2/gphoto2.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "helpers/dslr/DSLRCamera.h"
#include "helpers/dslr/PtpLiveView.h"
#include "platform/imagecapture/PhotoCameraBrowser.h"

namespace hv::dslr {

namespace {

constexpr int kModulePortType = 128;
constexpr int kListingsForANewCamera = 20;  // 2 s

// libgphoto2's port listings load every port module; one at a time in this process.
std::mutex gListingLock;

// The port library's list, loaded; null when it cannot be.
std::unique_ptr<GPPortInfoList, int (*)(GPPortInfoList*)> loadedPorts() {
    GPPortInfoList* list = nullptr;
    if (gp_port_info_list_new(&list) < GP_OK) return {nullptr, gp_port_info_list_free};
    std::unique_ptr<GPPortInfoList, int (*)(GPPortInfoList*)> held(list, gp_port_info_list_free);
    if (gp_port_info_list_load(list) < GP_OK) held.reset();
    return held;
}

// A port opened on the camera port module's port named `cameraID`, or null.
GPPort* modulePort(const std::string& cameraID) {
    std::lock_guard<std::mutex> hold(gListingLock);
    auto list = loadedPorts();
    const int count = list ? gp_port_info_list_count(list.get()) : 0;
    for (int i = 0; i < count; ++i) {
        GPPortInfo info = nullptr;
        GPPortType type = GP_PORT_NONE;
        char* path = nullptr;
        if (gp_port_info_list_get_info(list.get(), i, &info) < GP_OK || gp_port_info_get_type(info, &type) < GP_OK ||
            type != GPPortType(kModulePortType) || gp_port_info_get_path(info, &path) < GP_OK || !path ||
            cameraID != path)
            continue;
        GPPort* port = nullptr;
        if (gp_port_new(&port) < GP_OK) return nullptr;
        if (gp_port_set_info(port, info) < GP_OK) {
            gp_port_free(port);
            return nullptr;
        }
        return port;
    }
    return nullptr;
}

// libgphoto2's driver for the vendor and product, when it takes live-view pictures.
bool driverTakesPreviews(const imagecapture::PhotoCameraDevice& device) {
    CameraAbilitiesList* list = nullptr;
    GPContext* context = gp_context_new();
    bool found = false;
    if (gp_abilities_list_new(&list) >= GP_OK && gp_abilities_list_load(list, context) >= GP_OK) {
        const int count = gp_abilities_list_count(list);
        CameraAbilities abilities;
        for (int i = 0; i < count && !found; ++i)
            found = gp_abilities_list_get_abilities(list, i, &abilities) >= GP_OK &&
                    abilities.usb_vendor == device.vendorID && abilities.usb_product == device.productID &&
                    (abilities.operations & GP_OPERATION_CAPTURE_PREVIEW);
    }
    if (list) gp_abilities_list_free(list);
    gp_context_unref(context);
    return found;
}

std::optional<imagecapture::PhotoCameraDevice> usbCamera(const std::string& cameraID) {
    for (imagecapture::PhotoCameraDevice& device : imagecapture::PhotoCameraBrowser::usbCameras())
        if (imagecapture::cameraIdentifier(device) == cameraID) return device;
    return std::nullopt;
}

class GPhotoCamera : public DSLRCamera {
public:
    explicit GPhotoCamera(imagecapture::PhotoCameraDevice device) : mDevice(std::move(device)) {}
    ~GPhotoCamera() override {
        if (mCamera) {
            if (mInitialised) gp_camera_exit(mCamera, mContext);
            gp_camera_unref(mCamera);
        }
        if (mContext) gp_context_unref(mContext);
    }

    int open(std::string& message) override {
        mContext = gp_context_new();
        int result = gp_camera_new(&mCamera);
        if (result >= GP_OK) result = chooseDriver();
        if (result >= GP_OK) result = choosePort();
        if (result >= GP_OK) result = gp_camera_init(mCamera, mContext);
        mInitialised = result >= GP_OK;
        message = mInitialised ? "camera opened" : gp_result_as_string(result);
        return mInitialised ? GP_OK : result;
    }

    int preview(std::vector<uint8_t>& jpeg, std::string& message) override {
        CameraFile* file = nullptr;
        int result = gp_file_new(&file);
        if (result >= GP_OK) result = gp_camera_capture_preview(mCamera, file, mContext);
        const char* data = nullptr;
        unsigned long size = 0;
        if (result >= GP_OK) result = gp_file_get_data_and_size(file, &data, &size);
        if (result >= GP_OK) jpeg.assign(data, data + size);
        if (file) gp_file_unref(file);
        if (result < GP_OK) message = gp_result_as_string(result);
        return result < GP_OK ? result : GP_OK;
    }

private:
    int chooseDriver() {
        CameraAbilitiesList* list = nullptr;
        int result = gp_abilities_list_new(&list);
        if (result >= GP_OK) result = gp_abilities_list_load(list, mContext);
        int chosen = -1;
        const int count = result >= GP_OK ? gp_abilities_list_count(list) : 0;
        CameraAbilities abilities;
        for (int i = 0; i < count && chosen < 0; ++i)
            if (gp_abilities_list_get_abilities(list, i, &abilities) >= GP_OK &&
                abilities.usb_vendor == mDevice.vendorID && abilities.usb_product == mDevice.productID)
                chosen = i;
        if (chosen < 0 && count > 0) chosen = gp_abilities_list_lookup_model(list, "USB PTP Class Camera");
        if (chosen >= 0) result = gp_abilities_list_get_abilities(list, chosen, &abilities);
        else if (result >= GP_OK) result = GP_ERROR_MODEL_NOT_FOUND;
        if (result >= GP_OK) result = gp_camera_set_abilities(mCamera, abilities);
        if (list) gp_abilities_list_free(list);
        return result;
    }

    int choosePort() {
        std::lock_guard<std::mutex> hold(gListingLock);
        auto list = loadedPorts();
        if (!list) return GP_ERROR;
        char path[32];
        std::snprintf(path, sizeof path, "usb:%03u,%03u", mDevice.busNumber, mDevice.deviceAddress);
        const int index = gp_port_info_list_lookup_path(list.get(), path);
        GPPortInfo info;
        int result = index >= GP_OK ? gp_port_info_list_get_info(list.get(), index, &info) : index;
        if (result >= GP_OK) result = gp_camera_set_port_info(mCamera, info);
        return result;
    }

    imagecapture::PhotoCameraDevice mDevice;
    GPContext* mContext = nullptr;
    Camera* mCamera = nullptr;
    bool mInitialised = false;
};

class GPhotoAccess : public DSLRCameraAccess {
public:
    std::unique_ptr<DSLRCamera> camera(const std::string& cameraID, const std::string&) override {
        // The studio names a camera its own browser saw; the module's browser
        // may report it a moment later, so a camera missing from the ports is
        // looked for again before it counts as not attached.
        GPPort* port = modulePort(cameraID);
        for (int again = 0; !port && again < kListingsForANewCamera; ++again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            port = modulePort(cameraID);
        }
        const std::optional<imagecapture::PhotoCameraDevice> usb = usbCamera(cameraID);
        if (usb && driverTakesPreviews(*usb)) {
            if (port) gp_port_free(port);
            return std::make_unique<GPhotoCamera>(*usb);
        }
        if (port) return std::make_unique<PtpPortCamera>(port);
        // Where the module is not loaded, libgphoto2's generic driver on its USB port.
        return usb ? std::make_unique<GPhotoCamera>(*usb) : nullptr;
    }
};

}  // namespace

std::unique_ptr<DSLRCameraAccess> makeGPhotoAccess() { return std::make_unique<GPhotoAccess>(); }

}  // namespace hv::dslr
