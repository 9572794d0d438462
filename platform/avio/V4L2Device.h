#pragma once
// Capture devices on V4L2: probing a /dev/video node (capabilities, formats,
// frame sizes and intervals, USB identity from sysfs), its controls, and
// memory-mapped streaming.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avio/CaptureDevice.h"

namespace hv::avio {

namespace v4l2 {

// The system calls the V4L2 code makes on a device node. Tests stand in for a
// driver by overriding them (their device descriptor must be pollable).
class Io {
public:
    virtual ~Io() = default;
    virtual int open(const std::string& path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* argument);
    virtual void* mmap(size_t length, int fd, long offset);
    virtual int munmap(void* address, size_t length);
    // The real system calls.
    static std::shared_ptr<Io> system();
};

// The media subtype a V4L2 pixel format is delivered as; 0 for formats the
// capture layer does not deliver.
uint32_t mediaSubtypeForPixelFormat(uint32_t v4l2PixelFormat);

// What sysfs tells of the USB device behind a video node.
struct UsbIdentity {
    bool found = false;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    uint32_t locationID = 0;  // bus and port path, see locationIDForUsbDevice
    int interfaceNumber = -1;
};

// Reads <sysfsRoot>/class/video4linux/<nodeName>/device and the USB device above it.
UsbIdentity readUsbIdentity(const std::string& sysfsRoot, const std::string& nodeName);

// The name the driver gives a node, read from sysfs (which anyone may read,
// unlike the node): its "name" file, else the USB product, else the node's name.
std::string nodeTitle(const std::string& sysfsRoot, const std::string& nodeName);

// A USB device's place as one 32-bit number: the bus in the top byte, then one
// nibble per port of its path ("1-2.3" → 0x01230000). 0 for names that are not
// a USB device's ("usb1", "1-2:1.0").
uint32_t locationIDForUsbDevice(const std::string& usbDeviceName);

// "0x" + location (8 hex digits) + vendor (4) + product (4), e.g. "0x14200000046d0825".
std::string uniqueIDForUsb(uint32_t locationID, uint16_t vendorID, uint16_t productID);

// Frame sizes offered for a device that gives a stepwise or continuous range:
// the usual video sizes inside the range that fit its steps, and the largest size.
struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};
std::vector<FrameSize> sizesInStepwiseRange(int minWidth, int maxWidth, int stepWidth, int minHeight, int maxHeight,
                                            int stepHeight);

}  // namespace v4l2

class V4L2CaptureDevice : public CaptureDevice {
public:
    // The capture device at `devicePath` ("/dev/video0"), or nothing when the
    // node is no video capture device (metadata nodes, output devices) or offers
    // no format the layer delivers; `whyNot` receives the reason.
    static std::shared_ptr<V4L2CaptureDevice> probe(const std::string& devicePath, const std::string& sysfsRoot,
                                                    std::string* whyNot = nullptr,
                                                    std::shared_ptr<v4l2::Io> io = v4l2::Io::system());

    std::vector<CaptureControlInfo> controls() const override;
    bool controlValue(uint32_t id, int64_t& value) const override;
    bool setControlValue(uint32_t id, int64_t value) override;
    std::unique_ptr<CaptureFrameSource> openFrameSource(const CaptureFormat& format,
                                                        const media::MediaTime& frameDuration,
                                                        std::string& error) override;

    // The bus information of the driver ("usb-0000:00:14.0-2", "platform:vivid-000").
    const std::string& busInfo() const { return mBusInfo; }

private:
    V4L2CaptureDevice(CaptureDeviceIdentity identity, std::vector<CaptureFormat> formats,
                      std::vector<uint32_t> v4l2PixelFormats, std::string busInfo, std::shared_ptr<v4l2::Io> io);
    // The V4L2 pixel format a format of ours was enumerated with.
    uint32_t v4l2PixelFormatFor(const CaptureFormat& format) const;
    int openNode(std::string* error) const;

    std::vector<uint32_t> mV4L2PixelFormats;  // one per formats() entry
    std::string mBusInfo;
    std::shared_ptr<v4l2::Io> mIo;
};

}  // namespace hv::avio
