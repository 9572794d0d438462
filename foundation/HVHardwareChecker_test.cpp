/*
 * Checks the trackpad search on sample device lists, then the reading of such a list from a file.
 * The samples are written in the kernel's block format, and the table test passes them straight to
 * the search.
 */
#include "foundation/HVHardwareChecker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestEnv.h"

namespace hv {
namespace {

// Device blocks as the kernel lists them.
const char* kLaptopDevices = R"(I: Bus=0019 Vendor=0000 Product=0001 Version=0000
N: Name="Power Button"
P: Phys=LNXPWRBN/button/input0
H: Handlers=kbd event0
B: EV=3

I: Bus=0011 Vendor=0001 Product=0001 Version=ab41
N: Name="AT Translated Set 2 keyboard"
H: Handlers=sysrq kbd event1 leds
B: EV=120013

I: Bus=0018 Vendor=04f3 Product=3090 Version=0100
N: Name="ELAN1200:00 04F3:3090 Touchpad"
H: Handlers=event5 mouse1
B: PROP=5
B: EV=1b
)";

const char* kMagicTrackpad = R"(I: Bus=0005 Vendor=004c Product=0265 Version=0100
N: Name="Wireless Multi-Touch Trackpad"
H: Handlers=event7 mouse2
)";

// Contains the word touchpad, but only in a P: line. A search over the whole text would answer
// true here, so this sample shows that only name lines count.
const char* kDesktopDevices = R"(I: Bus=0003 Vendor=046d Product=c52b Version=0111
N: Name="Logitech USB Receiver Mouse"
H: Handlers=event3 mouse0
B: EV=17

I: Bus=0003 Vendor=046d Product=c52b Version=0111
N: Name="Logitech USB Receiver Keyboard"
H: Handlers=sysrq kbd event4 leds
P: Phys=usb-touchpad-port/input1
)";

TEST(HVHardwareChecker, FindsTouchpadsAndTrackpadsByDeviceName) {
    struct Case {
        const char* what;
        const char* devices;
        bool expected;
    } cases[] = {
        {"laptop touchpad", kLaptopDevices, true},
        {"external trackpad", kMagicTrackpad, true},
        {"mouse and keyboard only (a word elsewhere in a block does not count)", kDesktopDevices, false},
        {"no input devices", "", false},
        {"synaptics name in upper case", "N: Name=\"SynPS/2 Synaptics TOUCHPAD\"\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(HVHardwareChecker::_containsTrackPad(c.devices), c.expected) << c.what;
}

TEST(HVHardwareChecker, ReadsTheDeviceListAndCountsAnUnreadableOneAsATrackpad) {
    test::TempDir dir;
    std::ofstream(dir / "devices") << kDesktopDevices;
    EXPECT_FALSE(HVHardwareChecker::hasTrackPad(dir / "devices"));
    // Appends a block to the file that has just answered false. The blank line keeps the blocks
    // apart as in the kernel's list, and the changed answer shows that the file is read again on
    // each call.
    std::ofstream(dir / "devices", std::ios::app) << "\n" << kMagicTrackpad;
    EXPECT_TRUE(HVHardwareChecker::hasTrackPad(dir / "devices"));
    // This file was not created, so opening it fails and the answer is true.
    EXPECT_TRUE(HVHardwareChecker::hasTrackPad(dir / "missing"));
}

}  // namespace
}  // namespace hv
