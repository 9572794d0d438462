#include "video/inputs/HVAVCVideoInputDeviceRules.h"

#include <gtest/gtest.h>

#include "platform/avio/V4L2Device.h"

namespace hv {
namespace {

using R = HVAVCVideoInputDeviceRules;

TEST(HVAVCVideoInputDeviceRules, QuirksFromTheUniqueIDAndName) {
    // Unique IDs as the capture layer makes them for USB cameras.
    const std::string c910 = avio::v4l2::uniqueIDForUsb(0x01200000, 0x046d, 0x0821);
    const std::string c920 = avio::v4l2::uniqueIDForUsb(0x01300000, 0x046d, 0x082d);
    const std::string other = avio::v4l2::uniqueIDForUsb(0x01400000, 0x0c45, 0x6366);
    EXPECT_TRUE(R::isLogitech(c910));
    EXPECT_TRUE(R::isLogitechC910(c910));
    EXPECT_TRUE(R::isLogitech(c920));
    EXPECT_FALSE(R::isLogitechC910(c920));
    EXPECT_FALSE(R::isLogitech(other));

    EXPECT_TRUE(R::isSnapCamera("Snap Camera"));
    EXPECT_FALSE(R::isSnapCamera("Snapshot Cam")) << "the space belongs to the prefix";
    EXPECT_TRUE(R::ignoresLocks("Logitech BRIO"));
    EXPECT_TRUE(R::detectsResolutionFromHDMI("Cam Link 4K"));
    EXPECT_FALSE(R::detectsResolutionFromHDMI("My Cam Link"));
    EXPECT_TRUE(R::isIOSDevice("iOS Device"));
    EXPECT_FALSE(R::isIOSDevice("UVC Camera VendorID_1133 ProductID_2081"));
}

TEST(HVAVCVideoInputDeviceRules, RefusedDevices) {
    struct Case {
        const char* manufacturer;
        const char* name;
        const char* model;
        bool refused;
    };
    for (const Case& c : {Case{"Blackmagic Design", "Blackmagic UltraStudio", "x", true},
                          Case{"Blackmagic Design", "Blackmagic Web Presenter", "x", false},
                          Case{"Blackmagic Design", "Web Presenter HD", "x", true},
                          Case{"Logitech", "Logitech BRIO", "BRIO Background Replace", true},
                          Case{"Logitech", "Logitech BRIO", "UVC Camera VendorID_1133 ProductID_2142", false},
                          Case{"", "", "", false}}) {
        EXPECT_EQ(R::refusesDevice(c.manufacturer, c.name, c.model), c.refused) << c.name << " / " << c.model;
    }
}

}  // namespace
}  // namespace hv
