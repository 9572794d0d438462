// How V4L2 nodes are named and identified: USB identity from sysfs, unique IDs,
// format mapping, stepwise sizes, and which nodes discovery lists.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/V4L2Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestEnv.h"

namespace hv::avio {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

TEST(V4L2Identity, LocationIDFromTheUsbPortPath) {
    struct Case {
        const char* name;
        uint32_t location;
    };
    for (const Case& c : {Case{"1-2", 0x01200000}, Case{"1-2.3", 0x01230000}, Case{"3-1.4.2", 0x03142000},
                          Case{"2-10", 0x02a00000}, Case{"2-17", 0x02f00000},  // ports above 15 saturate
                          Case{"1-1.1.1.1.1.1.1", 0x01111111}, Case{"usb1", 0}, Case{"1-2:1.0", 0}, Case{"-2", 0},
                          Case{"1-", 0}, Case{"1-x", 0}, Case{"1-2..3", 0}}) {
        EXPECT_EQ(v4l2::locationIDForUsbDevice(c.name), c.location) << c.name;
    }
    EXPECT_EQ(v4l2::uniqueIDForUsb(0x14200000, 0x046d, 0x0825), "0x14200000046d0825");
}

TEST(V4L2Identity, ReadsTheUsbDeviceAboveTheVideoNode) {
    test::TempDir sys;
    const fs::path usbDevice = sys.path() / "devices/pci0000:00/0000:00:14.0/usb1/1-2.3";
    const fs::path interface = usbDevice / "1-2.3:1.0";
    writeFile(usbDevice / "idVendor", "046d");
    writeFile(usbDevice / "idProduct", "0821");
    writeFile(usbDevice / "manufacturer", "Camera Maker");
    writeFile(usbDevice / "product", "HD Webcam");
    writeFile(interface / "bInterfaceNumber", "00");
    fs::create_directories(interface / "video4linux/video0");
    fs::create_directories(sys.path() / "class/video4linux");
    fs::create_directory_symlink(interface / "video4linux/video0", sys.path() / "class/video4linux/video0");
    fs::create_directory_symlink(interface, interface / "video4linux/video0/device");

    const auto identity = v4l2::readUsbIdentity(sys.path().string(), "video0");
    ASSERT_TRUE(identity.found);
    EXPECT_EQ(identity.vendorID, 0x046d);
    EXPECT_EQ(identity.productID, 0x0821);
    EXPECT_EQ(identity.manufacturer, "Camera Maker");
    EXPECT_EQ(identity.product, "HD Webcam");
    EXPECT_EQ(identity.locationID, 0x01230000u);
    EXPECT_EQ(identity.interfaceNumber, 0);
    // The camera code recognises vendor and product inside the unique ID.
    const std::string id = v4l2::uniqueIDForUsb(identity.locationID, identity.vendorID, identity.productID);
    EXPECT_NE(id.find("046d0821"), std::string::npos);

    // A node that is not on USB (or not there at all) has no USB identity.
    fs::create_directories(sys.path() / "devices/platform/vivid.0/video4linux/video1");
    fs::create_directory_symlink(sys.path() / "devices/platform/vivid.0/video4linux/video1",
                                 sys.path() / "class/video4linux/video1");
    fs::create_directory_symlink(sys.path() / "devices/platform/vivid.0",
                                 sys.path() / "devices/platform/vivid.0/video4linux/video1/device");
    EXPECT_FALSE(v4l2::readUsbIdentity(sys.path().string(), "video1").found);
    EXPECT_FALSE(v4l2::readUsbIdentity(sys.path().string(), "video7").found);
}

TEST(V4L2Identity, DeliversOnlyFormatsItCanHandOn) {
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_YUYV), media::fourCC("yuvs"));
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_UYVY), media::fourCC("2vuy"));
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_NV12), media::fourCC("420v"));
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_MJPEG), kCaptureSubtype_MotionJPEG);
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_JPEG), kCaptureSubtype_MotionJPEG);
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_H264), 0u);
    EXPECT_EQ(v4l2::mediaSubtypeForPixelFormat(V4L2_PIX_FMT_SRGGB10), 0u);
}

TEST(V4L2Identity, StepwiseSizesKeepToTheGrid) {
    using Sizes = std::vector<v4l2::FrameSize>;
    EXPECT_EQ(
        v4l2::sizesInStepwiseRange(320, 1920, 8, 240, 1080, 8),
        (Sizes{{320, 240}, {640, 360}, {640, 480}, {800, 600}, {1024, 576}, {1280, 720}, {1280, 960}, {1920, 1080}}));
    // Steps of 64 from 640: 1280 fits, 800 and 1024 do not; the largest size is always offered.
    EXPECT_EQ(v4l2::sizesInStepwiseRange(640, 1344, 64, 360, 760, 40),
              (Sizes{{640, 360}, {640, 480}, {1280, 720}, {1344, 760}}));
    EXPECT_TRUE(v4l2::sizesInStepwiseRange(0, 100, 1, 0, 100, 1).empty());
}

TEST(V4L2Identity, CaptureFormatRangesFromFrameIntervals) {
    const auto fixed = CaptureFrameRateRange::fixed(1001, 30000);
    EXPECT_NEAR(fixed.maxFrameRate, 29.97, 0.001);
    EXPECT_EQ(fixed.minFrameRate, fixed.maxFrameRate);
    EXPECT_EQ(fixed.minFrameDuration, media::MediaTime::make(1001, 30000));
    const auto between = CaptureFrameRateRange::between(1, 60, 1, 5);
    EXPECT_DOUBLE_EQ(between.maxFrameRate, 60);
    EXPECT_DOUBLE_EQ(between.minFrameRate, 5);
    EXPECT_EQ(between.minFrameDuration, media::MediaTime::make(1, 60));
    EXPECT_EQ(between.maxFrameDuration, media::MediaTime::make(1, 5));
}

// Only V4L2 capture nodes become devices: a file named like a video node does
// not, at start-up or when it appears later.
TEST(V4L2Identity, DiscoveryIgnoresNodesThatAreNoCaptureDevices) {
    EXPECT_TRUE(isVideoNodeName("video0"));
    EXPECT_TRUE(isVideoNodeName("video12"));
    EXPECT_FALSE(isVideoNodeName("video"));
    EXPECT_FALSE(isVideoNodeName("video0p"));
    EXPECT_FALSE(isVideoNodeName("media0"));

    test::TempDir dev, sys;
    writeFile(dev.path() / "video0", "not a device");
    CaptureDeviceDiscovery discovery(dev.path().string(), sys.path().string());
    EXPECT_TRUE(discovery.devices().empty());

    int announcements = 0;
    auto& center = NotificationCenter::defaultCenter();
    NotificationObservation observation(center, center.addObserver("", nullptr, [&](const Notification& n) {
        if (n.name == kCaptureDeviceWasConnectedNotification || n.name == kCaptureDeviceWasDisconnectedNotification)
            ++announcements;
    }));
    ASSERT_TRUE(discovery.startMonitoring());
    writeFile(dev.path() / "video1", "not a device either");
    fs::remove(dev.path() / "video0");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watcher probes what appeared
    EXPECT_TRUE(discovery.isMonitoring());
    discovery.stopMonitoring();
    EXPECT_FALSE(discovery.isMonitoring());
    EXPECT_EQ(announcements, 0);
    EXPECT_TRUE(discovery.devices().empty());
}

// The system's calls, but open() refuses the nodes the user may not open as
// the kernel does when neither the node's group nor an ACL lets the user in.
class RefusingIo : public v4l2::Io {
public:
    int open(const std::string& path, int flags) override {
        {
            std::lock_guard lock(mutex);
            if (refused.count(fs::path(path).filename().string())) {
                errno = EACCES;
                return -1;
            }
        }
        return v4l2::Io::open(path, flags);
    }
    void allow(const std::string& node) {
        std::lock_guard lock(mutex);
        refused.erase(node);
    }
    std::mutex mutex;
    std::set<std::string> refused;
};

// A camera node the user may not open is no device but is known by the name
// sysfs gives it (a camera's second node, of the same name, once), so the user
// can be told; a node that fails for another reason is not; a node whose
// permissions change so that it opens is judged again.
TEST(V4L2Identity, DiscoveryKeepsTheCamerasTheUserMayNotOpen) {
    test::TempDir dev, sys;
    for (const char* node : {"video0", "video1", "video2", "video4"}) writeFile(dev.path() / node, "");
    writeFile(sys.path() / "class/video4linux/video0/name", "Studio Cam");
    writeFile(sys.path() / "class/video4linux/video1/name", "Studio Cam");  // its metadata node
    writeFile(sys.path() / "class/video4linux/video4/name", "Desk Cam");
    auto io = std::make_shared<RefusingIo>();
    io->refused = {"video4", "video0", "video1"};  // video2 opens but is no V4L2 device
    CaptureDeviceDiscovery discovery(dev.path().string(), sys.path().string(), io);
    EXPECT_TRUE(discovery.devices().empty());
    EXPECT_EQ(discovery.camerasRefusedForPermission(), (std::vector<std::string>{"Studio Cam", "Desk Cam"}));

    ASSERT_TRUE(discovery.startMonitoring());
    io->allow("video4");
    fs::permissions(dev.path() / "video4", fs::perms::owner_read, fs::perm_options::replace);  // udev's change
    fs::remove(dev.path() / "video1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (discovery.camerasRefusedForPermission() != std::vector<std::string>{"Studio Cam"} &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(discovery.camerasRefusedForPermission(), std::vector<std::string>{"Studio Cam"});
    fs::remove(dev.path() / "video0");
    while (!discovery.camerasRefusedForPermission().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(discovery.camerasRefusedForPermission().empty());
    discovery.stopMonitoring();
}

}  // namespace
}  // namespace hv::avio
