#include "platform/avio/V4L2Device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/foundation/PlatformLog.h"
#include "platform/media/PixelFormat.h"

namespace hv::avio {

namespace fs = std::filesystem;

namespace {

int xioctl(v4l2::Io& io, int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = io.ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

std::string readTrimmed(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

bool parseHex16(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

std::string cString(const uint8_t* text, size_t capacity) {
    const auto* chars = reinterpret_cast<const char*>(text);
    return std::string(chars, strnlen(chars, capacity));
}

media::MediaTime monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return media::MediaTime::make(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec, 1000000000);
}

// The frame-rate ranges of one size.
std::vector<CaptureFrameRateRange> enumerateIntervals(v4l2::Io& io, int fd, uint32_t pixelFormat, int width,
                                                      int height) {
    std::vector<CaptureFrameRateRange> ranges;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = static_cast<uint32_t>(width);
    interval.height = static_cast<uint32_t>(height);
    for (interval.index = 0; xioctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const auto& d = interval.discrete;
            if (d.numerator == 0 || d.denominator == 0 || d.denominator > INT32_MAX) continue;
            ranges.push_back(CaptureFrameRateRange::fixed(d.numerator, int32_t(d.denominator)));
        } else {
            const auto& s = interval.stepwise;
            if (s.min.numerator == 0 || s.max.numerator == 0 || s.min.denominator == 0 || s.max.denominator == 0 ||
                s.min.denominator > INT32_MAX || s.max.denominator > INT32_MAX)
                break;
            ranges.push_back(CaptureFrameRateRange::between(s.min.numerator, int32_t(s.min.denominator),
                                                            s.max.numerator, int32_t(s.max.denominator)));
            break;  // a stepwise answer comes once
        }
    }
    return ranges;
}

std::vector<v4l2::FrameSize> enumerateSizes(v4l2::Io& io, int fd, uint32_t pixelFormat) {
    std::vector<v4l2::FrameSize> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = pixelFormat;
    for (size.index = 0; xioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({int(size.discrete.width), int(size.discrete.height)});
        } else {
            const auto& s = size.stepwise;
            const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
            return v4l2::sizesInStepwiseRange(int(s.min_width), int(s.max_width), continuous ? 1 : int(s.step_width),
                                              int(s.min_height), int(s.max_height),
                                              continuous ? 1 : int(s.step_height));
        }
    }
    return sizes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

namespace v4l2 {

int Io::open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
int Io::close(int fd) { return ::close(fd); }
int Io::ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
void* Io::mmap(size_t length, int fd, long offset) {
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return memory == MAP_FAILED ? nullptr : memory;
}
int Io::munmap(void* address, size_t length) { return ::munmap(address, length); }

std::shared_ptr<Io> Io::system() {
    static const std::shared_ptr<Io> io = std::make_shared<Io>();
    return io;
}

uint32_t mediaSubtypeForPixelFormat(uint32_t v4l2PixelFormat) {
    switch (v4l2PixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        return media::kPixelFormat_422YpCbCr8_yuvs;
    case V4L2_PIX_FMT_UYVY:
        return media::kPixelFormat_422YpCbCr8;
    case V4L2_PIX_FMT_NV12:
        return media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return kCaptureSubtype_MotionJPEG;
    default:
        return 0;
    }
}

uint32_t locationIDForUsbDevice(const std::string& usbDeviceName) {
    // "<bus>-<port>[.<port>…]"
    const size_t dash = usbDeviceName.find('-');
    if (dash == std::string::npos || dash == 0 || usbDeviceName.find(':') != std::string::npos) return 0;
    char* end = nullptr;
    const unsigned long bus = std::strtoul(usbDeviceName.c_str(), &end, 10);
    if (end != usbDeviceName.c_str() + dash || bus == 0 || bus > 0xff) return 0;
    uint32_t location = uint32_t(bus) << 24;
    int shift = 20;
    const char* cursor = usbDeviceName.c_str() + dash + 1;
    if (*cursor == '\0') return 0;
    while (*cursor) {
        const unsigned long port = std::strtoul(cursor, &end, 10);
        if (end == cursor || port == 0) return 0;
        if (shift >= 0) location |= uint32_t(std::min<unsigned long>(port, 0xf)) << shift;
        shift -= 4;
        if (*end == '.') {
            cursor = end + 1;
        } else if (*end == '\0') {
            break;
        } else {
            return 0;
        }
    }
    return location;
}

std::string nodeTitle(const std::string& sysfsRoot, const std::string& nodeName) {
    const std::string name = readTrimmed(fs::path(sysfsRoot) / "class" / "video4linux" / nodeName / "name");
    if (!name.empty()) return name;
    const UsbIdentity usb = readUsbIdentity(sysfsRoot, nodeName);
    return usb.product.empty() ? nodeName : usb.product;
}

std::string uniqueIDForUsb(uint32_t locationID, uint16_t vendorID, uint16_t productID) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x", locationID, vendorID, productID);
    return text;
}

UsbIdentity readUsbIdentity(const std::string& sysfsRoot, const std::string& nodeName) {
    UsbIdentity identity;
    std::error_code error;
    const fs::path link = fs::path(sysfsRoot) / "class" / "video4linux" / nodeName / "device";
    fs::path dir = fs::canonical(link, error);
    if (error) return identity;
    // The node's device is the USB interface; the USB device is the first
    // folder above it with an idVendor file.
    const std::string interfaceNumber = readTrimmed(dir / "bInterfaceNumber");
    if (!interfaceNumber.empty()) identity.interfaceNumber = int(std::strtol(interfaceNumber.c_str(), nullptr, 16));
    for (int level = 0; level < 4 && !dir.empty(); ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", error)) continue;
        if (!parseHex16(readTrimmed(dir / "idVendor"), identity.vendorID) ||
            !parseHex16(readTrimmed(dir / "idProduct"), identity.productID))
            return identity;
        identity.manufacturer = readTrimmed(dir / "manufacturer");
        identity.product = readTrimmed(dir / "product");
        identity.serial = readTrimmed(dir / "serial");
        identity.locationID = locationIDForUsbDevice(dir.filename().string());
        identity.found = true;
        return identity;
    }
    return identity;
}

std::vector<FrameSize> sizesInStepwiseRange(int minWidth, int maxWidth, int stepWidth, int minHeight, int maxHeight,
                                            int stepHeight) {
    static constexpr FrameSize kCommon[] = {{320, 240},   {640, 360},   {640, 480},  {800, 600},
                                            {1024, 576},  {1280, 720},  {1280, 960}, {1920, 1080},
                                            {2560, 1440}, {3840, 2160}, {4096, 2160}};
    std::vector<FrameSize> sizes;
    if (minWidth <= 0 || minHeight <= 0 || maxWidth < minWidth || maxHeight < minHeight) return sizes;
    stepWidth = std::max(stepWidth, 1);
    stepHeight = std::max(stepHeight, 1);
    for (const FrameSize& size : kCommon) {
        if (size.width < minWidth || size.width > maxWidth || size.height < minHeight || size.height > maxHeight)
            continue;
        if ((size.width - minWidth) % stepWidth || (size.height - minHeight) % stepHeight) continue;
        sizes.push_back(size);
    }
    const FrameSize largest{maxWidth, maxHeight};
    if (std::find(sizes.begin(), sizes.end(), largest) == sizes.end()) sizes.push_back(largest);
    return sizes;
}

}  // namespace v4l2

// ---------------------------------------------------------------------------
// Streaming

namespace {

class V4L2FrameSource : public CaptureFrameSource {
public:
    V4L2FrameSource(std::shared_ptr<v4l2::Io> io, int fd, CaptureStreamLayout layout, std::string name)
        : mIo(std::move(io)), mFd(fd), mLayout(layout), mName(std::move(name)) {
        mWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~V4L2FrameSource() override {
        stop();
        if (mWake >= 0) ::close(mWake);
    }

    const CaptureStreamLayout& layout() const override { return mLayout; }

    bool start(std::string& error) override {
        if (mWake < 0) {
            error = std::string("eventfd: ") + std::strerror(errno);
            return false;
        }
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(*mIo, mFd, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) {
            error = std::string("VIDIOC_REQBUFS: ") + std::strerror(errno);
            return false;
        }
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(*mIo, mFd, VIDIOC_QUERYBUF, &buffer) != 0) {
                error = std::string("VIDIOC_QUERYBUF: ") + std::strerror(errno);
                return false;
            }
            void* memory = mIo->mmap(buffer.length, mFd, long(buffer.m.offset));
            if (!memory) {
                error = std::string("mmap: ") + std::strerror(errno);
                return false;
            }
            mBuffers.push_back({static_cast<uint8_t*>(memory), buffer.length});
            if (xioctl(*mIo, mFd, VIDIOC_QBUF, &buffer) != 0) {
                error = std::string("VIDIOC_QBUF: ") + std::strerror(errno);
                return false;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(*mIo, mFd, VIDIOC_STREAMON, &type) != 0) {
            error = std::string("VIDIOC_STREAMON: ") + std::strerror(errno);
            return false;
        }
        mStreaming = true;
        return true;
    }

    WaitResult waitForFrame(CaptureRawFrame& frame, std::chrono::milliseconds timeout, std::string& error) override {
        pollfd fds[2] = {{mFd, POLLIN, 0}, {mWake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(timeout.count()));
        if (ready < 0) {
            if (errno == EINTR) return WaitResult::Timeout;
            error = std::string("poll: ") + std::strerror(errno);
            return WaitResult::Failed;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(mWake, &count, sizeof count);
            return WaitResult::Interrupted;
        }
        if (ready == 0) return WaitResult::Timeout;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(*mIo, mFd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN) return WaitResult::Timeout;
            if (errno == ENODEV) {
                error = "the device was disconnected";
                return WaitResult::DeviceLost;
            }
            error = std::string("VIDIOC_DQBUF: ") + std::strerror(errno);
            return WaitResult::Failed;
        }
        if (buffer.index >= mBuffers.size()) {
            error = "VIDIOC_DQBUF returned an unknown buffer";
            return WaitResult::Failed;
        }
        mDequeued = int(buffer.index);
        const Mapped& mapped = mBuffers[buffer.index];
        frame.data = mapped.memory;
        // The driver's byte count is never trusted past the mapped length.
        frame.size = std::min<size_t>(buffer.bytesused, mapped.length);
        frame.corrupted = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0 || buffer.bytesused > mapped.length;
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
            frame.presentationTime = media::MediaTime::make(
                int64_t(buffer.timestamp.tv_sec) * 1000000000 + int64_t(buffer.timestamp.tv_usec) * 1000, 1000000000);
        } else {
            frame.presentationTime = monotonicNow();
        }
        return WaitResult::Frame;
    }

    void releaseFrame() override {
        if (mDequeued < 0) return;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = uint32_t(mDequeued);
        mDequeued = -1;
        if (xioctl(*mIo, mFd, VIDIOC_QBUF, &buffer) != 0 && errno != ENODEV)
            platformLog("CaptureSession %s: VIDIOC_QBUF failed: %s", mName.c_str(), std::strerror(errno));
    }

    void interrupt() override {
        const uint64_t one = 1;
        if (mWake >= 0) [[maybe_unused]]
            ssize_t ignored = ::write(mWake, &one, sizeof one);
    }

    void stop() override {
        if (mFd < 0) return;
        if (mStreaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(*mIo, mFd, VIDIOC_STREAMOFF, &type);
            mStreaming = false;
        }
        for (const Mapped& mapped : mBuffers) mIo->munmap(mapped.memory, mapped.length);
        if (!mBuffers.empty()) {
            v4l2_requestbuffers request{};
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            xioctl(*mIo, mFd, VIDIOC_REQBUFS, &request);
        }
        mBuffers.clear();
        mIo->close(mFd);
        mFd = -1;
    }

private:
    static constexpr uint32_t kBufferCount = 4;
    struct Mapped {
        uint8_t* memory;
        size_t length;
    };
    std::shared_ptr<v4l2::Io> mIo;
    int mFd;
    int mWake = -1;
    CaptureStreamLayout mLayout;
    std::string mName;
    std::vector<Mapped> mBuffers;
    int mDequeued = -1;
    bool mStreaming = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// The device

V4L2CaptureDevice::V4L2CaptureDevice(CaptureDeviceIdentity identity, std::vector<CaptureFormat> formats,
                                     std::vector<uint32_t> v4l2PixelFormats, std::string busInfo,
                                     std::shared_ptr<v4l2::Io> io)
    : CaptureDevice(std::move(identity), std::move(formats)),
      mV4L2PixelFormats(std::move(v4l2PixelFormats)),
      mBusInfo(std::move(busInfo)),
      mIo(std::move(io)) {}

std::shared_ptr<V4L2CaptureDevice> V4L2CaptureDevice::probe(const std::string& devicePath, const std::string& sysfsRoot,
                                                            std::string* whyNot, std::shared_ptr<v4l2::Io> io) {
    auto refuse = [&](const std::string& reason) -> std::shared_ptr<V4L2CaptureDevice> {
        if (whyNot) *whyNot = reason;
        return nullptr;
    };
    const int fd = io->open(devicePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        v4l2::Io& io;
        int fd;
        ~Closer() { io.close(fd); }
    } closer{*io, fd};

    v4l2_capability capability{};
    if (xioctl(*io, fd, VIDIOC_QUERYCAP, &capability) != 0) return refuse("not a V4L2 device");
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) return refuse("not a video capture node");
    if (!(caps & V4L2_CAP_STREAMING)) return refuse("no streaming I/O");

    std::vector<CaptureFormat> formats;
    std::vector<uint32_t> pixelFormats;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; xioctl(*io, fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const uint32_t subtype = v4l2::mediaSubtypeForPixelFormat(description.pixelformat);
        if (!subtype) continue;
        for (const v4l2::FrameSize& size : enumerateSizes(*io, fd, description.pixelformat)) {
            if (size.width <= 0 || size.height <= 0 || size.width > media::kMaxDimension ||
                size.height > media::kMaxDimension)
                continue;
            CaptureFormat format;
            format.mediaSubtype = subtype;
            format.width = size.width;
            format.height = size.height;
            format.videoSupportedFrameRateRanges =
                enumerateIntervals(*io, fd, description.pixelformat, size.width, size.height);
            // A device listing a format both as MJPEG and JPEG offers it once.
            const bool seen = std::any_of(formats.begin(), formats.end(),
                                          [&](const CaptureFormat& f) { return f.sameFormat(format); });
            if (seen) continue;
            formats.push_back(std::move(format));
            pixelFormats.push_back(description.pixelformat);
        }
    }
    if (formats.empty()) return refuse("no format the capture layer delivers");

    const std::string nodeName = fs::path(devicePath).filename().string();
    const std::string card = cString(capability.card, sizeof capability.card);
    const std::string driver = cString(capability.driver, sizeof capability.driver);
    const std::string busInfo = cString(capability.bus_info, sizeof capability.bus_info);
    const v4l2::UsbIdentity usb = v4l2::readUsbIdentity(sysfsRoot, nodeName);

    CaptureDeviceIdentity identity;
    identity.path = devicePath;
    identity.localizedName = card.empty() ? nodeName : card;
    if (usb.found) {
        identity.uniqueID = v4l2::uniqueIDForUsb(usb.locationID, usb.vendorID, usb.productID);
        char model[96];
        std::snprintf(model, sizeof model, "%s VendorID_%u ProductID_%u",
                      driver == "uvcvideo" ? "UVC Camera" : "USB Camera", usb.vendorID, usb.productID);
        identity.modelID = model;
        identity.manufacturer = usb.manufacturer.empty() ? driver : usb.manufacturer;
        identity.transport = "usb";
        identity.vendorID = usb.vendorID;
        identity.productID = usb.productID;
    } else {
        identity.uniqueID = "v4l2:" + (busInfo.empty() ? nodeName : busInfo);
        identity.modelID = identity.localizedName;
        identity.manufacturer = driver;
        // "platform:vivid-000" → platform, "PCI:0000:01:00.0" → pci, "usb-0000:00:14.0-2" → usb
        const std::string prefix = busInfo.substr(0, busInfo.find_first_of(":-"));
        identity.transport = prefix.empty() ? "virtual" : prefix;
        std::transform(identity.transport.begin(), identity.transport.end(), identity.transport.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    return std::shared_ptr<V4L2CaptureDevice>(
        new V4L2CaptureDevice(std::move(identity), std::move(formats), std::move(pixelFormats), busInfo, io));
}

uint32_t V4L2CaptureDevice::v4l2PixelFormatFor(const CaptureFormat& format) const {
    for (size_t i = 0; i < formats().size(); ++i) {
        if (formats()[i].sameFormat(format)) return mV4L2PixelFormats[i];
    }
    return 0;
}

int V4L2CaptureDevice::openNode(std::string* error) const {
    if (!isConnected()) {
        if (error) *error = "the device was disconnected";
        return -1;
    }
    const int fd = mIo->open(identity().path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && error) *error = identity().path + ": " + std::strerror(errno);
    return fd;
}

std::vector<CaptureControlInfo> V4L2CaptureDevice::controls() const {
    std::vector<CaptureControlInfo> list;
    const int fd = openNode(nullptr);
    if (fd < 0) return list;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (xioctl(*mIo, fd, VIDIOC_QUERYCTRL, &query) == 0) {
        const uint32_t id = query.id;
        if (!(query.flags & V4L2_CTRL_FLAG_DISABLED) && query.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            CaptureControlInfo info;
            info.id = id;
            info.name = cString(query.name, sizeof query.name);
            switch (query.type) {
            case V4L2_CTRL_TYPE_INTEGER:
                info.type = CaptureControlInfo::Type::Integer;
                break;
            case V4L2_CTRL_TYPE_BOOLEAN:
                info.type = CaptureControlInfo::Type::Boolean;
                break;
            case V4L2_CTRL_TYPE_MENU:
                info.type = CaptureControlInfo::Type::Menu;
                break;
            case V4L2_CTRL_TYPE_INTEGER_MENU:
                info.type = CaptureControlInfo::Type::IntegerMenu;
                break;
            case V4L2_CTRL_TYPE_BUTTON:
                info.type = CaptureControlInfo::Type::Button;
                break;
            default:
                info.type = CaptureControlInfo::Type::Other;
                break;
            }
            info.minimum = query.minimum;
            info.maximum = query.maximum;
            info.step = query.step;
            info.defaultValue = query.default_value;
            info.readOnly = (query.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
            info.inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
            if (query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
                for (int64_t index = query.minimum; index <= query.maximum && index - query.minimum < 64; ++index) {
                    v4l2_querymenu item{};
                    item.id = id;
                    item.index = uint32_t(index);
                    if (xioctl(*mIo, fd, VIDIOC_QUERYMENU, &item) != 0) continue;  // an index the device skips
                    CaptureControlInfo::MenuItem menuItem;
                    menuItem.index = index;
                    if (query.type == V4L2_CTRL_TYPE_MENU) {
                        menuItem.name = cString(item.name, sizeof item.name);
                    } else {
                        menuItem.value = item.value;
                    }
                    info.menuItems.push_back(std::move(menuItem));
                }
            }
            list.push_back(std::move(info));
        }
        query = v4l2_queryctrl{};
        query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    mIo->close(fd);
    return list;
}

bool V4L2CaptureDevice::controlValue(uint32_t id, int64_t& value) const {
    const int fd = openNode(nullptr);
    if (fd < 0) return false;
    v4l2_control control{};
    control.id = id;
    const bool ok = xioctl(*mIo, fd, VIDIOC_G_CTRL, &control) == 0;
    mIo->close(fd);
    if (ok) value = control.value;
    return ok;
}

bool V4L2CaptureDevice::setControlValue(uint32_t id, int64_t value) {
    const int fd = openNode(nullptr);
    if (fd < 0) return false;
    v4l2_control control{};
    control.id = id;
    control.value = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    const bool ok = xioctl(*mIo, fd, VIDIOC_S_CTRL, &control) == 0;
    if (!ok)
        platformLog("V4L2 %s: setting control 0x%08x to %lld failed: %s", identity().path.c_str(), id,
                    static_cast<long long>(value), std::strerror(errno));
    mIo->close(fd);
    return ok;
}

std::unique_ptr<CaptureFrameSource> V4L2CaptureDevice::openFrameSource(const CaptureFormat& format,
                                                                       const media::MediaTime& frameDuration,
                                                                       std::string& error) {
    const uint32_t pixelFormat = v4l2PixelFormatFor(format);
    if (!pixelFormat) {
        error = "format " + format.description() + " is not one of the device's";
        return nullptr;
    }
    const int fd = openNode(&error);
    if (fd < 0) return nullptr;
    auto fail = [&](const std::string& what) -> std::unique_ptr<CaptureFrameSource> {
        error = what + ": " + std::strerror(errno);
        mIo->close(fd);
        return nullptr;
    };

    v4l2_format request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.fmt.pix.width = uint32_t(format.width);
    request.fmt.pix.height = uint32_t(format.height);
    request.fmt.pix.pixelformat = pixelFormat;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(*mIo, fd, VIDIOC_S_FMT, &request) != 0) return fail("VIDIOC_S_FMT");
    const v4l2_pix_format& pix = request.fmt.pix;
    if (pix.pixelformat != pixelFormat || int(pix.width) != format.width || int(pix.height) != format.height) {
        errno = EINVAL;
        return fail("the device did not accept " + format.description());
    }

    CaptureStreamLayout layout;
    layout.mediaSubtype = format.mediaSubtype;
    layout.width = format.width;
    layout.height = format.height;
    if (!format.isMotionJPEG()) {
        media::FormatLayout planes;
        if (!media::layoutForFormat(format.mediaSubtype, format.width, format.height, planes)) {
            errno = EINVAL;
            return fail("no layout for " + format.description());
        }
        const size_t packedRow = format.mediaSubtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange
                                     ? size_t(format.width)
                                     : size_t((format.width + 1) / 2) * 4;
        layout.bytesPerRow = std::max<size_t>(pix.bytesperline, packedRow);
        layout.frameSize = layout.bytesPerRow * size_t(format.height);
        if (format.mediaSubtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange)
            layout.frameSize += layout.bytesPerRow * size_t((format.height + 1) / 2);
    }

    if (frameDuration.isValid() && frameDuration.value > 0 && frameDuration.value <= UINT32_MAX) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe.numerator = uint32_t(frameDuration.value);
        parameters.parm.capture.timeperframe.denominator = uint32_t(frameDuration.timescale);
        if (xioctl(*mIo, fd, VIDIOC_S_PARM, &parameters) != 0)
            platformLog("V4L2 %s: cannot set the frame interval %s: %s", identity().path.c_str(),
                        frameDuration.description().c_str(), std::strerror(errno));
    }
    return std::make_unique<V4L2FrameSource>(mIo, fd, layout, identity().path);
}

}  // namespace hv::avio
