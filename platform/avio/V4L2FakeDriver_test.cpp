// The V4L2 device code against a stand-in driver: probing, controls, and
// memory-mapped streaming with the frames a real driver can hand over (short,
// damaged, padded rows), and a device that is unplugged while streaming.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/avio/CaptureSession.h"
#include "platform/avio/V4L2Device.h"

namespace hv::avio {
namespace {

using namespace std::chrono_literals;

// Deadlines of waits for the capture thread: they only keep a broken build from
// hanging, and a sanitizer build on a busy machine may need many seconds.
constexpr auto kGenerous = 60s;

constexpr const char* kPath = "/dev/video9";

// A driver in memory. Its descriptors are eventfds that become readable when
// a filled buffer waits, so the capture code's poll() works on them.
class FakeDriver : public v4l2::Io {
public:
    struct Size {
        uint32_t width, height;
        std::vector<std::pair<uint32_t, uint32_t>> intervals;  // numerator, denominator
        bool stepwiseIntervals = false;                        // intervals[0] shortest, [1] longest
    };
    struct Format {
        uint32_t pixelFormat;
        std::vector<Size> sizes;
    };
    struct Control {
        v4l2_queryctrl query;
        std::vector<std::string> menu;  // empty names: indices the device skips
        int32_t value;
    };

    // Configuration (set before use).
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card = "Fake Cam";
    std::string busInfo = "usb-0000:00:14.0-2";
    std::vector<Format> formats;
    std::vector<Control> controls;
    uint32_t rowPadding = 0;   // bytes the driver adds to each row
    bool adjustsSize = false;  // answers S_FMT with another size

    // --- driver side, called by the test ---

    // Fills the next queued buffer and hands it to the reader; false when the
    // reader has queued none within the timeout.
    bool produce(const std::function<void(uint8_t*, size_t)>& fill, uint32_t bytesUsed, uint32_t flags,
                 timeval timestamp) {
        std::unique_lock lock(mMutex);
        if (!mChanged.wait_for(lock, kGenerous, [&] { return !mQueued.empty(); })) return false;
        const uint32_t index = mQueued.front();
        mQueued.pop_front();
        fill(mBuffers[index].data(), mBuffers[index].size());
        mDone.push_back({index, bytesUsed, flags, timestamp});
        signal(mStreamFd);
        return true;
    }
    void unplug() {
        std::lock_guard lock(mMutex);
        mUnplugged = true;
        signal(mStreamFd);
    }
    size_t openDescriptors() {
        std::lock_guard lock(mMutex);
        return mOpen.size();
    }
    int mappedBuffers() {
        std::lock_guard lock(mMutex);
        return mMapped;
    }
    uint32_t sizeImage() {
        std::lock_guard lock(mMutex);
        return mFormat.sizeimage;
    }
    uint32_t bytesPerLine() {
        std::lock_guard lock(mMutex);
        return mFormat.bytesperline;
    }

    // --- system calls ---

    int open(const std::string& path, int) override {
        if (path != kPath) {
            errno = ENOENT;
            return -1;
        }
        std::lock_guard lock(mMutex);
        const int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
        mOpen.insert(fd);
        return fd;
    }
    int close(int fd) override {
        std::lock_guard lock(mMutex);
        mOpen.erase(fd);
        return ::close(fd);
    }
    void* mmap(size_t length, int, long offset) override {
        std::lock_guard lock(mMutex);
        const size_t index = size_t(offset) / 4096;
        if (index >= mBuffers.size() || length != mBuffers[index].size()) return nullptr;
        ++mMapped;
        return mBuffers[index].data();
    }
    int munmap(void*, size_t) override {
        std::lock_guard lock(mMutex);
        --mMapped;
        return 0;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        std::lock_guard lock(mMutex);
        const int result = handle(fd, request, argument);
        mChanged.notify_all();
        return result;
    }

private:
    struct Done {
        uint32_t index, bytesUsed, flags;
        timeval timestamp;
    };

    static void signal(int fd) {
        const uint64_t one = 1;
        if (fd >= 0) [[maybe_unused]]
            ssize_t ignored = ::write(fd, &one, sizeof one);
    }
    static int fail(int error) {
        errno = error;
        return -1;
    }
    const Format* findFormat(uint32_t pixelFormat) const {
        for (const auto& f : formats)
            if (f.pixelFormat == pixelFormat) return &f;
        return nullptr;
    }

    int handle(int fd, unsigned long request, void* argument) {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            *cap = {};
            std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", card.c_str());
            std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "%s", busInfo.c_str());
            cap->capabilities = deviceCaps | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = deviceCaps;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(argument);
            if (d->index >= formats.size()) return fail(EINVAL);
            d->pixelformat = formats[d->index].pixelFormat;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(argument);
            const Format* f = findFormat(s->pixel_format);
            if (!f || s->index >= f->sizes.size()) return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {f->sizes[s->index].width, f->sizes[s->index].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(argument);
            const Format* f = findFormat(i->pixel_format);
            if (!f) return fail(EINVAL);
            for (const Size& size : f->sizes) {
                if (size.width != i->width || size.height != i->height) continue;
                if (size.stepwiseIntervals) {
                    if (i->index > 0) return fail(EINVAL);
                    i->type = V4L2_FRMIVAL_TYPE_STEPWISE;
                    i->stepwise.min = {size.intervals[0].first, size.intervals[0].second};
                    i->stepwise.max = {size.intervals[1].first, size.intervals[1].second};
                    return 0;
                }
                if (i->index >= size.intervals.size()) return fail(EINVAL);
                i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                i->discrete = {size.intervals[i->index].first, size.intervals[i->index].second};
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            auto& pix = f->fmt.pix;
            if (adjustsSize) pix.width = 320, pix.height = 240;
            const bool nv12 = pix.pixelformat == V4L2_PIX_FMT_NV12;
            pix.bytesperline = (nv12 ? pix.width : pix.width * 2) + rowPadding;
            pix.sizeimage = nv12 ? pix.bytesperline * pix.height * 3 / 2 : pix.bytesperline * pix.height;
            mFormat = pix;
            return 0;
        }
        case VIDIOC_S_PARM:
            return 0;
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(argument);
            mQueued.clear();
            mDone.clear();
            mBuffers.clear();
            if (r->count == 0) {
                mStreamFd = -1;
                return 0;
            }
            r->count = std::min<uint32_t>(r->count, 4);
            mBuffers.assign(r->count, std::vector<uint8_t>(mFormat.sizeimage));
            mStreamFd = fd;
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= mBuffers.size()) return fail(EINVAL);
            b->length = uint32_t(mBuffers[b->index].size());
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF: {
            if (mUnplugged) return fail(ENODEV);
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= mBuffers.size()) return fail(EINVAL);
            mQueued.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            if (mUnplugged) return fail(ENODEV);
            if (mDone.empty()) return fail(EAGAIN);
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(fd, &count, sizeof count);
            const Done done = mDone.front();
            mDone.pop_front();
            auto* b = static_cast<v4l2_buffer*>(argument);
            b->index = done.index;
            b->bytesused = done.bytesUsed;
            b->flags = done.flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            b->timestamp = done.timestamp;
            return 0;
        }
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(argument);
            const bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
            const uint32_t id = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            for (const Control& c : controls) {
                if (next ? c.query.id > id : c.query.id == id) {
                    *q = c.query;
                    return 0;
                }
            }
            return fail(EINVAL);
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(argument);
            for (const Control& c : controls) {
                if (c.query.id != m->id) continue;
                if (m->index >= c.menu.size() || c.menu[m->index].empty()) return fail(EINVAL);
                std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "%s", c.menu[m->index].c_str());
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* v = static_cast<v4l2_control*>(argument);
            for (Control& c : controls) {
                if (c.query.id != v->id) continue;
                if (request == VIDIOC_G_CTRL) {
                    v->value = c.value;
                } else {
                    if (v->value < c.query.minimum || v->value > c.query.maximum) return fail(ERANGE);
                    c.value = v->value;
                }
                return 0;
            }
            return fail(EINVAL);
        }
        default:
            return fail(ENOTTY);
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::set<int> mOpen;
    v4l2_pix_format mFormat{};
    std::vector<std::vector<uint8_t>> mBuffers;
    std::deque<uint32_t> mQueued;
    std::deque<Done> mDone;
    int mStreamFd = -1;
    int mMapped = 0;
    bool mUnplugged = false;
};

v4l2_queryctrl query(uint32_t id, uint32_t type, const char* name, int32_t minimum, int32_t maximum,
                     uint32_t flags = 0) {
    v4l2_queryctrl q{};
    q.id = id;
    q.type = type;
    std::snprintf(reinterpret_cast<char*>(q.name), sizeof q.name, "%s", name);
    q.minimum = minimum;
    q.maximum = maximum;
    q.step = 1;
    q.flags = flags;
    return q;
}

std::shared_ptr<FakeDriver> webcamDriver() {
    auto driver = std::make_shared<FakeDriver>();
    driver->formats = {
        {V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}}},
        {V4L2_PIX_FMT_H264, {{1920, 1080, {{1, 30}}}}},
        {V4L2_PIX_FMT_MJPEG, {{1280, 720, {{1, 30}}}}},
        {V4L2_PIX_FMT_JPEG, {{1280, 720, {{1, 30}}}}},
        {V4L2_PIX_FMT_NV12, {{640, 360, {{1, 60}, {1, 5}}, true}}},
    };
    driver->controls = {
        {query(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0), {}, 0},
        {query(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64), {}, 0},
        {query(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 100, V4L2_CTRL_FLAG_DISABLED), {}, 0},
        {query(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3),
         {"", "Manual Mode", "", "Aperture Priority Mode"},
         3},
        {query(V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Focus (absolute)", 0, 250, V4L2_CTRL_FLAG_INACTIVE),
         {},
         0},
    };
    return driver;
}

TEST(V4L2FakeDriver, ProbeListsTheFormatsTheLayerDelivers) {
    auto driver = webcamDriver();
    std::string whyNot;
    auto device = V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", &whyNot, driver);
    ASSERT_NE(device, nullptr) << whyNot;
    EXPECT_EQ(device->localizedName(), "Fake Cam");
    EXPECT_EQ(device->uniqueID(), "v4l2:usb-0000:00:14.0-2");
    EXPECT_EQ(device->transport(), "usb");
    EXPECT_EQ(driver->openDescriptors(), 0u) << "probing leaves nothing open";

    const auto& formats = device->formats();
    ASSERT_EQ(formats.size(), 4u) << "H.264 left out, JPEG listed once";
    EXPECT_EQ(formats[0].mediaSubtype, media::fourCC("yuvs"));
    EXPECT_EQ(formats[0].width, 640);
    ASSERT_EQ(formats[0].videoSupportedFrameRateRanges.size(), 2u);
    EXPECT_DOUBLE_EQ(formats[0].videoSupportedFrameRateRanges[0].maxFrameRate, 30);
    EXPECT_DOUBLE_EQ(formats[0].videoSupportedFrameRateRanges[1].maxFrameRate, 15);
    EXPECT_EQ(formats[1].height, 720);
    EXPECT_TRUE(formats[2].isMotionJPEG());
    EXPECT_EQ(formats[3].mediaSubtype, media::fourCC("420v"));
    ASSERT_EQ(formats[3].videoSupportedFrameRateRanges.size(), 1u);
    EXPECT_DOUBLE_EQ(formats[3].videoSupportedFrameRateRanges[0].maxFrameRate, 60);
    EXPECT_DOUBLE_EQ(formats[3].videoSupportedFrameRateRanges[0].minFrameRate, 5);

    struct Refusal {
        const char* name;
        std::function<void(FakeDriver&)> change;
    };
    for (const Refusal& r :
         {Refusal{"metadata node", [](FakeDriver& d) { d.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING; }},
          Refusal{"no streaming", [](FakeDriver& d) { d.deviceCaps = V4L2_CAP_VIDEO_CAPTURE; }},
          Refusal{"only H.264", [](FakeDriver& d) {
                      d.formats.erase(d.formats.begin());
                      d.formats.resize(1);
                  }}}) {
        SCOPED_TRACE(r.name);
        auto refused = webcamDriver();
        r.change(*refused);
        EXPECT_EQ(V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", &whyNot, refused), nullptr);
        EXPECT_FALSE(whyNot.empty());
    }
}

TEST(V4L2FakeDriver, ControlsWithTheirMenusAndModes) {
    auto driver = webcamDriver();
    auto device = V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", nullptr, driver);
    ASSERT_NE(device, nullptr);
    const auto controls = device->controls();
    ASSERT_EQ(controls.size(), 3u) << "class and disabled controls left out";
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[0].minimum, -64);
    const auto& exposure = controls[1];
    EXPECT_EQ(exposure.type, CaptureControlInfo::Type::Menu);
    ASSERT_EQ(exposure.menuItems.size(), 2u) << "skipped indices are not items";
    EXPECT_EQ(exposure.menuItems[0].index, 1);
    EXPECT_EQ(exposure.menuItems[1].name, "Aperture Priority Mode");
    EXPECT_TRUE(controls[2].inactive);

    int64_t value = 0;
    EXPECT_TRUE(device->setControlValue(V4L2_CID_BRIGHTNESS, -20));
    EXPECT_TRUE(device->controlValue(V4L2_CID_BRIGHTNESS, value));
    EXPECT_EQ(value, -20);
    EXPECT_FALSE(device->setControlValue(V4L2_CID_BRIGHTNESS, 100)) << "the driver refuses it";
    EXPECT_FALSE(device->isFocusModeSupported(CaptureFocusMode::ContinuousAutoFocus)) << "no automatic focus";
    EXPECT_TRUE(device->setExposureMode(CaptureExposureMode::Locked));
    EXPECT_TRUE(device->controlValue(V4L2_CID_EXPOSURE_AUTO, value));
    EXPECT_EQ(value, V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(driver->openDescriptors(), 0u);
}

struct Delivered {
    media::PixelBufferRef buffer;
    media::MediaTime time;
};

TEST(V4L2FakeDriver, StreamsPaddedRowsAndDropsShortOrDamagedFrames) {
    auto driver = webcamDriver();
    driver->rowPadding = 64;
    auto device = V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", nullptr, driver);
    ASSERT_NE(device, nullptr);
    CaptureSession session(device);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivered> delivered;
    session.setFrameHandler([&](const media::PixelBufferRef& buffer, const media::MediaTime& time) {
        std::lock_guard lock(mutex);
        delivered.push_back({buffer, time});
        changed.notify_all();
    });
    std::string error;
    ASSERT_TRUE(session.startRunning(&error)) << error;
    ASSERT_EQ(driver->bytesPerLine(), 640u * 2 + 64);

    // Ten frames through four buffers: each must be queued again after use.
    // Row y of frame n holds the byte n + y; the padding holds 0xEE.
    const uint32_t full = driver->sizeImage();
    const uint32_t stride = driver->bytesPerLine();
    for (uint32_t n = 0; n < 10; ++n) {
        auto fill = [&](uint8_t* data, size_t) {
            for (uint32_t y = 0; y < 480; ++y) {
                std::memset(data + size_t(y) * stride, int((n + y) & 0xff), 640 * 2);
                std::memset(data + size_t(y) * stride + 640 * 2, 0xee, 64);
            }
        };
        const uint32_t bytes = n == 3 ? full / 2 : full;
        const uint32_t flags = n == 5 ? V4L2_BUF_FLAG_ERROR : 0;
        ASSERT_TRUE(driver->produce(fill, bytes, flags, timeval{100, long(n) * 1000})) << "frame " << n;
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return delivered.size() >= 8; }));
    }
    session.stopRunning();

    const auto stats = session.statistics();
    EXPECT_EQ(stats.framesDroppedShort, 1u);
    EXPECT_EQ(stats.framesDroppedDamaged, 1u);
    ASSERT_EQ(delivered.size(), 8u);
    const std::vector<uint32_t> numbers = {0, 1, 2, 4, 6, 7, 8, 9};
    for (size_t i = 0; i < delivered.size(); ++i) {
        SCOPED_TRACE(i);
        auto& buffer = *delivered[i].buffer;
        const uint32_t n = numbers[i];
        EXPECT_EQ(delivered[i].time, media::MediaTime::make(100'000'000'000 + int64_t(n) * 1'000'000, 1'000'000'000))
            << "the driver's monotonic time stamp";
        EXPECT_EQ(buffer.pixelFormat(), media::fourCC("yuvs"));
        buffer.lockBaseAddress(true);
        for (int y : {0, 1, 200, 479}) {
            const uint8_t* row = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow();
            EXPECT_EQ(row[0], uint8_t(n + uint32_t(y)));
            EXPECT_EQ(row[640 * 2 - 1], uint8_t(n + uint32_t(y))) << "the last byte of the row, not padding";
        }
        buffer.unlockBaseAddress(true);
    }
    EXPECT_EQ(driver->openDescriptors(), 0u);
    EXPECT_EQ(driver->mappedBuffers(), 0);
}

TEST(V4L2FakeDriver, AnUnpluggedDeviceStopsTheSessionWithAnError) {
    auto driver = webcamDriver();
    auto device = V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", nullptr, driver);
    ASSERT_NE(device, nullptr);
    CaptureSession session(device);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
    int frames = 0;
    session.setFrameHandler([&](const media::PixelBufferRef&, const media::MediaTime&) {
        std::lock_guard lock(mutex);
        ++frames;
    });
    session.setErrorHandler([&](const std::string& message) {
        std::lock_guard lock(mutex);
        errors.push_back(message);
        changed.notify_all();
    });
    ASSERT_TRUE(session.startRunning());
    ASSERT_TRUE(driver->produce([](uint8_t*, size_t) {}, driver->sizeImage(), 0, timeval{1, 0}));
    driver->unplug();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kGenerous, [&] { return !errors.empty(); }));
    }
    EXPECT_FALSE(session.isRunning());
    EXPECT_NE(errors[0].find("disconnected"), std::string::npos) << errors[0];
    session.stopRunning();
    EXPECT_EQ(driver->openDescriptors(), 0u);
    EXPECT_EQ(driver->mappedBuffers(), 0);
}

TEST(V4L2FakeDriver, ADriverThatChangesTheSizeRefusesToStart) {
    auto driver = webcamDriver();
    driver->adjustsSize = true;
    auto device = V4L2CaptureDevice::probe(kPath, "/nonexistent-sysfs", nullptr, driver);
    ASSERT_NE(device, nullptr);
    CaptureSession session(device);
    std::string error;
    EXPECT_FALSE(session.startRunning(&error));
    EXPECT_NE(error.find("did not accept"), std::string::npos) << error;
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(driver->openDescriptors(), 0u);
}

}  // namespace
}  // namespace hv::avio
