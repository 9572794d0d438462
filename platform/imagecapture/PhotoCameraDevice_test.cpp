// Camera identifiers: the name-based UUID (checked against Python's uuid5 in
// the same namespace), the location ID with its sign, and which of the two
// parts follows the camera and which the socket it is plugged into.
#include "platform/imagecapture/PhotoCameraDevice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/imagecapture/ScriptedPhotoCameras.h"
#include "tests/support/TestEnv.h"

namespace hv::imagecapture {
namespace {

PhotoCameraDevice camera(std::string serial, uint8_t bus, std::vector<uint8_t> ports) {
    PhotoCameraDevice device;
    device.name = "Camera";
    device.vendorID = 0x04a9;
    device.productID = 0x3294;
    device.serialNumber = std::move(serial);
    device.busNumber = bus;
    device.ports = std::move(ports);
    return device;
}

TEST(PhotoCameraIdentifier, UUIDOfTheSerialElseOfThePortAndASignedLocation) {
    struct Case {
        const char* what;
        PhotoCameraDevice device;
        const char* identifier;
    };
    const Case cases[] = {
        {"serial number", camera("0123456789", 3, {2}), "EE14631D-80CC-55C6-88CE-AE49E4FFA6E1:52428800"},
        {"no serial: the port path", camera("", 3, {2}), "5DEC9081-51D3-5540-89A1-1CB3A5960501:52428800"},
        {"bus from 128: negative location", camera("", 129, {1, 4}),
         "3C44585F-E85E-5084-BD21-2B42E1183DCD:-2129395712"},
    };
    for (const Case& c : cases) EXPECT_EQ(cameraIdentifier(c.device), c.identifier) << c.what;
}

TEST(PhotoCameraIdentifier, LocationHoldsTheBusAndSixPortsOneNibbleEach) {
    EXPECT_EQ(locationID(1, {1, 2, 3, 4, 5, 6, 7}), 0x01123456) << "a seventh hop has no nibble left";
    EXPECT_EQ(locationID(0xff, {}), int32_t(0xff000000));
    // A camera with a serial keeps its UUID on another socket; the location follows the socket.
    const std::string here = cameraIdentifier(camera("A1", 3, {2})), there = cameraIdentifier(camera("A1", 4, {1}));
    EXPECT_EQ(here.substr(0, 36), there.substr(0, 36));
    EXPECT_NE(here, there);
}

TEST(ScriptedPhotoCameras, TheScriptDescribesTheCamerasAndABrokenOneDescribesNone) {
    test::TempDir folder;
    const std::string file = (folder.path() / "cameras.json").string();
    std::ofstream(file) << R"({"cameras": [{"name": "Red", "vendor": 1193, "product": 12948, "serial": "S1",
        "bus": 3, "ports": [2, 1], "colour": [200, 20, 30], "width": 64, "height": 48,
        "startResults": [-7, 0], "failAfterFrames": 5, "failCode": -2}, {}]})";
    const std::vector<ScriptedCamera> cameras = readScriptedCameras(file);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].device.name, "Red");
    EXPECT_EQ(cameras[0].device.ports, (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(cameras[0].colour, (std::array<uint8_t, 3>{200, 20, 30}));
    EXPECT_EQ(cameras[0].startResults, (std::vector<int>{-7, 0}));
    EXPECT_EQ(cameras[0].failCode, -2);
    EXPECT_EQ(cameras[1].device.name, "Scripted Camera") << "an empty entry takes the defaults";
    std::ofstream(file) << "{\"cameras\": [";
    EXPECT_TRUE(readScriptedCameras(file).empty());
    EXPECT_TRUE(readScriptedCameras("").empty());
}

}  // namespace
}  // namespace hv::imagecapture
