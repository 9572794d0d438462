// The camera port module loaded the way the DSLR service loads it: by the
// installed libgphoto2_port, from a folder IOLIBS names, over scripted
// cameras and the simulated PTP camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gphoto2/gphoto2-port-result.h>

#include "platform/foundation/Value.h"
#include "platform/imagecapture/PhotoCameraBrowser.h"
#include "platform/imagecapture/ScriptedPhotoCameras.h"
#include "plugins/camport/GPPortModule.h"
#include "plugins/camport/PtpTransport.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::camport {
namespace {

struct Camera {
    const char* name;
    int vendor, product;
    const char* serial;
    int port;
};
const Camera kCameraA{"Camera A", 0x04A9, 0x3218, "A1", 1};
const Camera kPhone{"Phone", 0x05AC, 0x12A8, "P3", 2};
const Camera kCameraB{"Camera B", 0x04B0, 0x0428, "B2", 3};

constexpr int kPlain = 0x1001, kDataIn = 0x1003, kLate = 0x1004, kSilent = 0x9001, kFailing = 0x9002;

class CameraPortModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "iolibs");
        std::filesystem::create_symlink(HV_CAMPORT_MODULE, dir / "iolibs" / "tethra.so");
        attach({kCameraA, kPhone, kCameraB});
        write("transport.json", {{"dataIn", {{std::to_string(kDataIn), 3000}}},
                                 {"delayMs", {{std::to_string(kLate), 500}}},
                                 {"silent", {kSilent}}, {"failed", {kFailing}}});
        setenv("IOLIBS", (dir / "iolibs").c_str(), 1);
        setenv(imagecapture::kScriptedCamerasVariable, (dir / "cameras.json").c_str(), 1);
        setenv(kSimulatedTransportVariable, (dir / "transport.json").c_str(), 1);
    }
    void TearDown() override {
        freePorts();
        if (list) gp_port_info_list_free(list);
    }
    void write(const std::string& name, const Value& value) {
        std::ofstream(dir / (name + ".new")) << value.dump();
        std::filesystem::rename(dir / (name + ".new"), dir / name);
    }
    void attach(const std::vector<Camera>& attached) {
        Value cameras = Value::array();
        for (const Camera& c : attached)
            cameras.push_back({{"name", c.name}, {"vendor", c.vendor}, {"product", c.product}, {"serial", c.serial},
                               {"bus", 1}, {"ports", {c.port}}});
        write("cameras.json", {{"cameras", cameras}});
    }
    // The module's ports once a listing has `count` of them (the browser
    // reports cameras one by one, so an early listing may have fewer).
    std::vector<GPPortInfo> listed(std::size_t count) {
        std::vector<GPPortInfo> found;
        test::waitUntil([&] {
            if (list) gp_port_info_list_free(list);
            list = nullptr;
            if (gp_port_info_list_new(&list) < 0 || gp_port_info_list_load(list) < 0) return false;
            return (found = modulePorts()).size() >= count;
        });
        return found;
    }

    // The module's ports, in the list's order.
    std::vector<GPPortInfo> modulePorts() {
        std::vector<GPPortInfo> found;
        for (int i = 0; i < gp_port_info_list_count(list); ++i) {
            GPPortInfo info = nullptr;
            GPPortType type = GP_PORT_NONE;
            if (gp_port_info_list_get_info(list, i, &info) >= 0 && gp_port_info_get_type(info, &type) >= 0 &&
                type == GPPortType(128))
                found.push_back(info);
        }
        return found;
    }
    GPPort* open(const Camera& camera) {
        for (GPPortInfo info : listed(2)) {
            char* name = nullptr;
            gp_port_info_get_name(info, &name);
            if (std::string(name) != camera.name) continue;
            GPPort* port = nullptr;
            if (gp_port_new(&port) < 0) return nullptr;
            ports.push_back(port);
            if (gp_port_set_info(port, info) < 0 || gp_port_open(port) < 0) return nullptr;
            return port;
        }
        return nullptr;
    }
    static std::vector<char> command(int code, std::uint32_t transaction, std::size_t dataOut = 0) {
        std::vector<std::uint8_t> bytes = container(1, std::uint16_t(code), transaction, {});
        for (std::size_t i = 0; i < dataOut; ++i) bytes.push_back(std::uint8_t(i));
        return {bytes.begin(), bytes.end()};
    }
    // The process's threads, as the kernel counts them.
    static int threads() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        return -1;
    }
    void freePorts() {
        for (GPPort* port : ports) gp_port_free(port);
        ports.clear();
    }
    static std::uint32_t field32(const char* bytes) {
        return containerLength(reinterpret_cast<const std::uint8_t*>(bytes));
    }

    test::TempDir dir;
    GPPortInfoList* list = nullptr;
    std::vector<GPPort*> ports;
};

TEST_F(CameraPortModule, ListsTheAttachedCamerasAsPortsNamedByTheirIdentifiersInTheOrderTheyCame) {
    const std::vector<imagecapture::ScriptedCamera> scripted =
        imagecapture::readScriptedCameras((dir / "cameras.json").string());  // A, phone, B
    for (const auto& [first, second] : {std::pair{2, 0}, std::pair{0, 2}}) {
        SCOPED_TRACE(scripted[std::size_t(first)].device.name + " first");
        attach({first == 0 ? kCameraA : kCameraB});
        ASSERT_EQ(listed(1).size(), 1u);
        attach({kCameraA, kPhone, kCameraB});
        const std::vector<GPPortInfo> found = listed(2);
        ASSERT_EQ(found.size(), 2u) << "the phone is no camera";
        for (std::size_t i = 0; i < found.size(); ++i) {
            const imagecapture::ScriptedCamera& camera = scripted[std::size_t(i == 0 ? first : second)];
            char *name = nullptr, *path = nullptr;
            gp_port_info_get_name(found[i], &name);
            gp_port_info_get_path(found[i], &path);
            EXPECT_EQ(std::string(name), camera.device.name);
            EXPECT_EQ(std::string(path), imagecapture::cameraIdentifier(camera.device));
        }
    }
    // A port finds its own camera's vendor and product, no other.
    GPPort* port = open(kCameraA);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(gp_port_usb_find_device(port, kCameraA.vendor, kCameraA.product), 0);
    EXPECT_EQ(gp_port_usb_find_device(port, kCameraB.vendor, kCameraB.product), GP_ERROR_IO_USB_FIND);
    EXPECT_EQ(gp_port_usb_find_device(port, kCameraA.vendor, kCameraB.product), GP_ERROR_IO_USB_FIND);
}

// With no camera (a phone is none) a listing waits its 5 s for one to
// arrive, then lists no port of the module and no error.
TEST_F(CameraPortModule, WithoutACameraAListingWaitsFiveSecondsAndListsNoPort) {
    attach({kPhone});
    // libgphoto2 reports a listing with no port at all as an error; its own
    // serial module always lists one. (Its USB module, which the DSLR service
    // loads beside this one, would too, but leaks its empty device list.)
    std::filesystem::create_symlink(HV_GPHOTO2_SERIAL_MODULE, dir / "iolibs" / "serial.so");
    ASSERT_EQ(gp_port_info_list_new(&list), GP_OK);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_GE(gp_port_info_list_load(list), GP_OK);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(modulePorts().empty());
    EXPECT_GE(waited, std::chrono::milliseconds(4900)) << "the listing did not wait for a camera to arrive";
}

TEST_F(CameraPortModule, WritesCarryCommandsAndReadsReturnTheResponseAndTheDataIn) {
    GPPort* port = open(kCameraA);
    ASSERT_NE(port, nullptr);
    struct Case {
        const char* what;
        int code;
        std::size_t dataOut;
        int readSize;
        int read;              // what the read returns
        int type;              // the container type it shows
        std::uint32_t length;  // the total length it announces
        int parameter;         // the response's first parameter, -1 for none
    };
    const Case cases[] = {
        {"a command alone", kPlain, 0, 512, 12, 3, 12, -1},
        {"a command with 100 bytes out", kPlain, 100, 512, 16, 3, 16, 100},
        {"a command with 3000 bytes in", kDataIn, 0, 512, 12, 2, 3012, -1},
        {"a response longer than the read", kPlain, 0, 8, GP_ERROR, 0, 0, -1},
    };
    std::uint32_t transaction = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = command(c.code, transaction++, c.dataOut);
        EXPECT_EQ(gp_port_write(port, bytes.data(), int(bytes.size())), 12);
        std::vector<char> buffer(512, 0);
        for (int again = 0; again < 2; ++again) {  // a read consumes nothing
            ASSERT_EQ(gp_port_read(port, buffer.data(), c.readSize), c.read);
            if (c.read < 0) continue;
            EXPECT_EQ(buffer[4], c.type);
            EXPECT_EQ(field32(buffer.data()), c.length);
            EXPECT_EQ(field32(buffer.data() + 8), transaction - 1);
            if (c.parameter >= 0) {
                EXPECT_EQ(int(field32(buffer.data() + 12)), c.parameter);
            }
        }
    }
    // The data-in phase of the last command that had one, read with size 0.
    std::vector<char> bytes = command(kDataIn, transaction++);
    ASSERT_EQ(gp_port_write(port, bytes.data(), int(bytes.size())), 12);
    std::vector<char> data(3000, 0);
    ASSERT_EQ(gp_port_read(port, data.data(), 512), 12);
    ASSERT_EQ(gp_port_read(port, data.data(), 0), 3000);
    for (int i : {0, 250, 251, 2999}) EXPECT_EQ(std::uint8_t(data[std::size_t(i)]), i % 251) << i;
}

TEST_F(CameraPortModule, APendingCommandHoldsTheNextForTwoSeconds) {
    // Camera B answers late: the next command waits for the answer and goes.
    GPPort* late = open(kCameraB);
    ASSERT_NE(late, nullptr);
    std::vector<char> first = command(kLate, 1), second = command(kPlain, 2);
    EXPECT_EQ(gp_port_write(late, first.data(), 12), 12);
    EXPECT_EQ(gp_port_write(late, second.data(), 12), 12);
    std::vector<char> buffer(512, 0);
    ASSERT_EQ(gp_port_read(late, buffer.data(), 512), 12);
    EXPECT_EQ(field32(buffer.data() + 8), 2u);

    // Camera A never answers: the read gives up, and so does the next write.
    GPPort* silent = open(kCameraA);
    ASSERT_NE(silent, nullptr);
    std::vector<char> unanswered = command(kSilent, 1), next = command(kPlain, 2);
    EXPECT_EQ(gp_port_write(silent, unanswered.data(), 12), 12);
    EXPECT_EQ(gp_port_read(silent, buffer.data(), 512), GP_ERROR);
    EXPECT_EQ(gp_port_write(silent, next.data(), 12), 0);
}

// What the port interface leaves open is refused rather than guessed: a
// length field outside the write, a read of the data before its length was
// announced, a camera that is not attached, a transfer that failed.
TEST_F(CameraPortModule, WritesAndReadsOutsideTheTransactionAreRefused) {
    GPPort* port = open(kCameraA);
    ASSERT_NE(port, nullptr);
    std::vector<char> buffer(4096, 0);
    // A transaction whose response later writes must not replace.
    std::vector<char> first = command(kPlain, 7);
    ASSERT_EQ(gp_port_write(port, first.data(), 12), 12);
    ASSERT_EQ(gp_port_read(port, buffer.data(), 512), 12);
    struct Case {
        const char* what;
        std::uint32_t lengthField;
        std::size_t size;
    };
    const Case refused[] = {{"a length below a header", 8, 12}, {"a length beyond the write", 200, 112}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = command(kPlain, 8, c.size - 12);
        for (int i = 0; i < 4; ++i) bytes[std::size_t(i)] = char(c.lengthField >> (8 * i));
        EXPECT_EQ(gp_port_write(port, bytes.data(), int(bytes.size())), GP_ERROR_BAD_PARAMETERS);
        ASSERT_EQ(gp_port_read(port, buffer.data(), 512), 12);
        EXPECT_EQ(field32(buffer.data() + 8), 7u) << "a refused write was sent";
    }

    // The data-in phase only after the response announcing its length.
    std::vector<char> withData = command(kDataIn, 9);
    ASSERT_EQ(gp_port_write(port, withData.data(), 12), 12);
    EXPECT_EQ(gp_port_read(port, buffer.data(), 0), GP_ERROR) << "data read before its length was announced";
    ASSERT_EQ(gp_port_read(port, buffer.data(), 512), 12);
    EXPECT_EQ(gp_port_read(port, buffer.data(), 0), 3000);

    // A transfer that failed has no response to read.
    std::vector<char> failing = command(kFailing, 10);
    ASSERT_EQ(gp_port_write(port, failing.data(), 12), 12);
    EXPECT_EQ(gp_port_read(port, buffer.data(), 512), GP_ERROR);

    // The camera unplugged: its port's writes find no camera, and nothing waits.
    attach({kCameraB});
    ASSERT_TRUE(test::waitUntil([&] {
        std::vector<char> bytes = command(kPlain, 11);
        return gp_port_write(port, bytes.data(), 12) == GP_ERROR_IO_USB_FIND;
    }));
}

// The module's controller browses and carries commands on threads of its
// own; they must be gone once the port library is done with the module, or
// they run on into the process's exit while the libraries they use are torn down.
TEST_F(CameraPortModule, LeavesNoThreadRunningOnceItsListingsAndPortsAreDone) {
    imagecapture::PhotoCameraBrowser::usbCameras();  // libusb's own event thread, which stays for the process
    const int before = threads();
    ASSERT_GT(before, 0);
    const auto backToBefore = [&] { return test::waitUntil([&] { return threads() == before; }); };
    GPPort* port = open(kCameraB);
    ASSERT_NE(port, nullptr);
    std::vector<char> late = command(kLate, 1), buffer(512, 0);
    ASSERT_EQ(gp_port_write(port, late.data(), 12), 12);
    ASSERT_EQ(gp_port_read(port, buffer.data(), 512), 12);
    EXPECT_GT(threads(), before) << "an open port's controller browses";
    freePorts();
    EXPECT_TRUE(backToBefore()) << threads() << " threads, " << before << " before";
    // A listing alone starts the controller and stops it when it ends.
    ASSERT_EQ(listed(2).size(), 2u);
    EXPECT_TRUE(backToBefore()) << threads() << " threads, " << before << " before";
}

}  // namespace
}  // namespace hv::camport
