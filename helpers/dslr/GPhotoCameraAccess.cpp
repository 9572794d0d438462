// Photo cameras through libgphoto2 on libgphoto2's own USB port: the camera
// identifier is matched against the attached still-image devices (libusb), and
// the one found is opened on the port "usb:<bus>,<address>" with the driver
// libgphoto2 lists for its vendor and product (the generic PTP driver otherwise).
#include <gphoto2/gphoto2.h>

#include <cstdio>

#include "helpers/dslr/DSLRCamera.h"
#include "platform/imagecapture/PhotoCameraBrowser.h"

namespace hv::dslr {

namespace {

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
        GPPortInfoList* list = nullptr;
        int result = gp_port_info_list_new(&list);
        if (result >= GP_OK) result = gp_port_info_list_load(list);
        char path[32];
        std::snprintf(path, sizeof path, "usb:%03u,%03u", mDevice.busNumber, mDevice.deviceAddress);
        const int index = result >= GP_OK ? gp_port_info_list_lookup_path(list, path) : result;
        GPPortInfo info;
        result = index >= GP_OK ? gp_port_info_list_get_info(list, index, &info) : index;
        if (result >= GP_OK) result = gp_camera_set_port_info(mCamera, info);
        if (list) gp_port_info_list_free(list);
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
        for (imagecapture::PhotoCameraDevice& device : imagecapture::PhotoCameraBrowser::usbCameras())
            if (imagecapture::cameraIdentifier(device) == cameraID) return std::make_unique<GPhotoCamera>(device);
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<DSLRCameraAccess> makeGPhotoAccess() { return std::make_unique<GPhotoAccess>(); }

}  // namespace hv::dslr
