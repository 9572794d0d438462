// The service's camera access: the scripted cameras follow their script
// (start results in order, one live-view failure per service, pictures of
// their colour); libgphoto2's access finds no camera where none is attached,
// without failing, and runs a camera of the camera port module (loaded the
// way the service loads it) as PTP transactions on the module's port.
#include "helpers/dslr/DSLRCamera.h"

#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-result.h>
#include <libusb.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/foundation/Value.h"
#include "helpers/dslr/PtpLiveView.h"
#include "platform/imagecapture/PhotoCameraBrowser.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"
#include "tests/support/TestEnv.h"

// libgphoto2 unloads its modules, and the libraries they pulled in, after
// every listing; their own blocks (tools/lsan.supp) are told from ours by the
// libgphoto2 functions on their stacks, which only a full unwind reaches
// through those libraries.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace hv::dslr {
namespace {

TEST(ScriptedDSLRCamera, OpensAsScriptedFailsLiveViewOnceAndShowsItsColour) {
    test::TempDir folder;
    const std::string file = (folder / "cameras.json").string();
    std::ofstream(file) << Value{{"cameras", Value::array({{{"name", "Red"}, {"serial", "R"}, {"colour", {200, 30, 40}},
                                                            {"width", 64}, {"height", 48},
                                                            {"startResults", {-7, -2}}, {"failAfterFrames", 2},
                                                            {"failCode", -7}}})}}
                                .dump();
    imagecapture::PhotoCameraDevice red;
    red.serialNumber = "R";
    red.busNumber = 1;
    red.ports = {1};
    const std::string id = imagecapture::cameraIdentifier(red);
    auto access = makeScriptedAccess(file);
    EXPECT_EQ(access->camera("unknown:0", "Red"), nullptr);

    std::string message;
    std::vector<uint8_t> jpeg;
    const int opens[] = {-7, -2, 0, 0};
    std::vector<int> previews;
    for (int expected : opens) {
        auto camera = access->camera(id, "Red");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->open(message), expected);
        if (expected != 0) continue;
        for (int i = 0; i < 3; ++i) previews.push_back(camera->preview(jpeg, message));
    }
    EXPECT_EQ(previews, (std::vector<int>{0, 0, -7, 0, 0, 0})) << "live view fails once, after two pictures";

    tjhandle decoder = tjInitDecompress();
    std::vector<uint8_t> rgb(64 * 48 * 3);
    ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), 64, 0, 48, TJPF_RGB, 0), 0);
    tjDestroy(decoder);
    const uint8_t* middle = &rgb[(24 * 64 + 32) * 3];
    EXPECT_NEAR(middle[0], 200, 8);
    EXPECT_NEAR(middle[1], 30, 8);
    EXPECT_NEAR(middle[2], 40, 8);
}

TEST(GPhotoAccess, NoAttachedCameraHasTheIdentifier) {
    EXPECT_EQ(makeGPhotoAccess()->camera("5DEC9081-51D3-5540-89A1-1CB3A5960501:52428800", "Camera"), nullptr);
}

// libusb's enumeration and libgphoto2's detection, with its own modules, run
// here without failing; on a machine with no USB device they find nothing.
TEST(GPhotoAccess, UsbEnumerationAndDetectionRunWithoutAnError) {
    libusb_context* usb = nullptr;
    ASSERT_EQ(libusb_init(&usb), 0);
    libusb_device** devices = nullptr;
    const ssize_t attached = libusb_get_device_list(usb, &devices);
    EXPECT_GE(attached, 0) << libusb_error_name(int(attached));
    if (devices) libusb_free_device_list(devices, 1);
    libusb_exit(usb);

    GPContext* context = gp_context_new();
    CameraList* cameras = nullptr;
    ASSERT_EQ(gp_list_new(&cameras), GP_OK);
    const int detected = gp_camera_autodetect(cameras, context);
    EXPECT_GE(detected, GP_OK) << gp_result_as_string(detected);
    if (attached == 0) {
        EXPECT_EQ(detected, 0);
        EXPECT_TRUE(imagecapture::PhotoCameraBrowser::usbCameras().empty());
    }
    gp_list_free(cameras);
    gp_context_unref(context);
}

std::vector<uint8_t> oneColourJpeg(int width, int height, std::array<uint8_t, 3> rgb) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

TEST(PortModuleAccess, RunsLiveViewAsPtpTransactionsOnTheModulesPort) {
    namespace fs = std::filesystem;
    test::TempDir folder;
    fs::create_directories(folder / "iolibs");
    fs::create_symlink(HV_CAMPORT_MODULE, folder / "iolibs" / "tethra.so");
    const std::string live = (folder / "live.jpg").string(), text = (folder / "text.jpg").string();
    const std::vector<uint8_t> picture = oneColourJpeg(64, 48, {20, 60, 220});
    std::ofstream(live, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), long(picture.size()));
    std::ofstream(text) << "no picture in here";
    struct Case {
        const char* what;
        Value transport;
        int open, preview;
    };
    const Value liveView = {{"jpeg", live}};
    const Case cases[] = {
        {"live view", {{"liveView", liveView}}, GP_OK, GP_OK},
        {"a camera without live view", Value::object(), GP_ERROR_NOT_SUPPORTED, GP_OK},
        {"a picture that is no JPEG", {{"liveView", {{"jpeg", text}}}}, GP_OK, GP_ERROR_CORRUPTED_DATA},
        {"a camera that stops answering", {{"liveView", liveView}, {"silent", {ptp::kGetLiveViewImage}}}, GP_OK,
         GP_ERROR_IO},
    };
    // One camera per case: a transaction left unanswered keeps its camera waiting.
    Value cameras = Value::array();
    for (int i = 0; i < int(std::size(cases)); ++i)
        cameras.push_back({{"name", "Camera " + std::to_string(i)}, {"vendor", 0x04b0}, {"product", 0x0428},
                           {"serial", "S" + std::to_string(i)}, {"bus", 1}, {"ports", {i + 1}}});
    std::ofstream((folder / "cameras.json").string()) << Value{{"cameras", cameras}}.dump();
    const std::string transport = (folder / "transport.json").string();
    setenv("IOLIBS", (folder / "iolibs").c_str(), 1);
    setenv(imagecapture::kScriptedCamerasVariable, (folder / "cameras.json").c_str(), 1);
    setenv(imagecapture::kSimulatedPtpTransportVariable, transport.c_str(), 1);

    auto access = makeGPhotoAccess();
    EXPECT_EQ(access->camera("5DEC9081-51D3-5540-89A1-1CB3A5960501:52428800", "Camera"), nullptr)
        << "a camera none of the module's ports names";
    const std::vector<imagecapture::ScriptedCamera> scripted =
        imagecapture::readScriptedCameras((folder / "cameras.json").string());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::ofstream(transport) << c.transport.dump();
        auto camera = access->camera(imagecapture::cameraIdentifier(scripted[i].device), scripted[i].device.name);
        ASSERT_NE(camera, nullptr);
        std::string message;
        EXPECT_EQ(camera->open(message), c.open) << message;
        if (c.open != GP_OK) continue;
        std::vector<uint8_t> jpeg;
        EXPECT_EQ(camera->preview(jpeg, message), c.preview) << message;
        if (c.preview == GP_OK) {
            EXPECT_EQ(jpeg, picture) << "the picture behind the live-view header";
        }
    }
    unsetenv("IOLIBS");
    unsetenv(imagecapture::kScriptedCamerasVariable);
    unsetenv(imagecapture::kSimulatedPtpTransportVariable);
}

TEST(PtpLiveViewData, DeviceInformationAndPicturesAreReadWithinTheirBytes) {
    // standard version, vendor extension, its version, a two-unit description,
    // functional mode, then three operations
    const std::vector<uint8_t> info = {100, 0, 10, 0,    0,    0, 100, 0, 2, 'N', 0, 0, 0, 0, 0,
                                       3,   0, 0,  0,    1,    0x10, 1, 0x92, 3, 0x92};
    EXPECT_EQ(ptp::operationsSupported(info), (std::vector<uint16_t>{0x1001, 0x9201, 0x9203}));
    EXPECT_TRUE(ptp::operationsSupported({info.begin(), info.end() - 1}).empty()) << "a list cut short";
    EXPECT_TRUE(ptp::operationsSupported({100, 0, 10}).empty());

    const struct {
        std::vector<uint8_t> data;
        std::optional<std::vector<uint8_t>> jpeg;
    } pictures[] = {
        {{0, 0, 0xFF, 0xD8, 0xFF, 0xE0, 1}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1}},
        {{0xFF, 0xD8, 0xFF}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF}},
        {{0xFF, 0xD8, 0, 0xFF, 0xD8}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& p : pictures) EXPECT_EQ(ptp::jpegIn(p.data), p.jpeg);
}

}  // namespace
}  // namespace hv::dslr
