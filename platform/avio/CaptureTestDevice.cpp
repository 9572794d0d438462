#include "platform/avio/CaptureTestDevice.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace hv::avio {

namespace {

constexpr uint8_t kLumaHigh = 235;
constexpr uint8_t kLumaLow = 16;
constexpr uint8_t kLumaGrey = 128;
constexpr int kBlock = 16;

media::MediaTime mediaTimeOf(std::chrono::steady_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    return media::MediaTime::make(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count(), 1000000000);
}

CaptureControlInfo makeControl(uint32_t id, const char* name, CaptureControlInfo::Type type, int64_t minimum,
                               int64_t maximum, int64_t step, int64_t defaultValue) {
    CaptureControlInfo info;
    info.id = id;
    info.name = name;
    info.type = type;
    info.minimum = minimum;
    info.maximum = maximum;
    info.step = step;
    info.defaultValue = defaultValue;
    return info;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pattern

int CaptureTestDevice::counterBits(int width) { return std::min(32, width / kBlock); }

uint8_t CaptureTestDevice::patternLuma(uint32_t number, int x, int y, int width) {
    if (y < kBlock) {
        const int bits = counterBits(width);
        const int bit = x / kBlock;
        if (bit >= bits) return kLumaGrey;
        return ((number >> (bits - 1 - bit)) & 1u) ? kLumaHigh : kLumaLow;
    }
    const int barStart = int((uint64_t(number) * 8) % uint64_t(width));
    return ((x - barStart + width) % width) < kBlock ? kLumaHigh : kLumaGrey;
}

namespace {

// Luma of a delivered buffer at (x, y); the caller holds a read lock.
int lumaAt(media::PixelBuffer& buffer, int x, int y) {
    switch (buffer.pixelFormat()) {
    case media::kPixelFormat_32BGRA: {
        const uint8_t* p = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow() + size_t(x) * 4;
        return (p[0] + p[1] + p[2]) / 3;
    }
    case media::kPixelFormat_422YpCbCr8_yuvs:
        return buffer.baseAddress()[size_t(y) * buffer.bytesPerRow() + size_t(x) * 2];
    case media::kPixelFormat_422YpCbCr8:
        return buffer.baseAddress()[size_t(y) * buffer.bytesPerRow() + size_t(x) * 2 + 1];
    case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange:
        return buffer.baseAddressOfPlane(0)[size_t(y) * buffer.bytesPerRowOfPlane(0) + size_t(x)];
    default:
        return -1;
    }
}

std::optional<uint32_t> readNumberLocked(media::PixelBuffer& buffer) {
    const int bits = CaptureTestDevice::counterBits(buffer.width());
    if (bits <= 0 || buffer.height() < kBlock) return std::nullopt;
    uint32_t number = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const int luma = lumaAt(buffer, bit * kBlock + kBlock / 2, kBlock / 2);
        if (luma < 0) return std::nullopt;
        number = (number << 1) | (luma > kLumaGrey ? 1u : 0u);
    }
    return number;
}

}  // namespace

std::optional<uint32_t> CaptureTestDevice::readFrameNumber(media::PixelBuffer& buffer) {
    buffer.lockBaseAddress(true);
    auto number = readNumberLocked(buffer);
    buffer.unlockBaseAddress(true);
    return number;
}

bool CaptureTestDevice::patternIntact(media::PixelBuffer& buffer) {
    buffer.lockBaseAddress(true);
    bool intact = false;
    if (auto number = readNumberLocked(buffer)) {
        intact = true;
        // Centres of 8x8 blocks: the pattern is flat there, even after JPEG.
        for (int y = 4; intact && y < buffer.height(); y += 8) {
            for (int x = 4; x < buffer.width(); x += 8) {
                const int expected = patternLuma(*number, x, y, buffer.width());
                if (std::abs(lumaAt(buffer, x, y) - expected) > 24) {
                    intact = false;
                    break;
                }
            }
        }
    }
    buffer.unlockBaseAddress(true);
    return intact;
}

// ---------------------------------------------------------------------------
// The stream: a generator thread that hands frames over one at a time. A frame
// the consumer has not taken when the next is due is replaced, as a driver
// overwrites its oldest buffer.

class CaptureTestDevice::Source : public CaptureFrameSource {
public:
    Source(CaptureTestDevice& device, CaptureStreamLayout layout, std::chrono::nanoseconds interval)
        : mDevice(device), mLayout(layout), mInterval(interval) {}
    ~Source() override {
        stop();
        if (mCompressor) tjDestroy(mCompressor);
    }

    const CaptureStreamLayout& layout() const override { return mLayout; }

    bool start(std::string& error) override {
        if (mLayout.mediaSubtype == kCaptureSubtype_MotionJPEG && !(mCompressor = tjInitCompress())) {
            error = "no TurboJPEG compressor";
            return false;
        }
        mThread = std::thread([this] { generate(); });
        return true;
    }

    WaitResult waitForFrame(CaptureRawFrame& frame, std::chrono::milliseconds timeout, std::string& error) override {
        std::unique_lock lock(mMutex);
        mChanged.wait_for(lock, timeout, [&] { return mInterrupted || mReady || lost(); });
        if (mInterrupted) {
            mInterrupted = false;
            return WaitResult::Interrupted;
        }
        if (lost()) {
            error = "the device was disconnected";
            return WaitResult::DeviceLost;
        }
        if (!mReady) return WaitResult::Timeout;
        mReady = false;
        mChanged.notify_all();  // a stream waiting for its consumer makes the next
        std::swap(mTaken, mPending);
        frame.data = mTaken.bytes.data();
        frame.size = mTaken.bytes.size();
        frame.presentationTime = mTaken.time;
        frame.corrupted = false;
        return WaitResult::Frame;
    }

    void releaseFrame() override {}

    void interrupt() override {
        {
            std::lock_guard lock(mMutex);
            mInterrupted = true;
        }
        mChanged.notify_all();
    }

    void stop() override {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        if (mThread.joinable()) mThread.join();
    }

private:
    struct Frame {
        std::vector<uint8_t> bytes;
        media::MediaTime time;
    };

    bool lost() const { return mDevice.mLoseDevice.load() || !mDevice.isConnected(); }

    // Rewrites the size in a JPEG's frame header (SOF0): height, then width, big-endian.
    static void claimPictureSize(std::vector<uint8_t>& jpeg, uint32_t size) {
        for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
            if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;
            const uint16_t width = uint16_t(size >> 16), height = uint16_t(size);
            const uint8_t patch[4] = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)};
            std::memcpy(jpeg.data() + i + 5, patch, sizeof patch);
            return;
        }
    }

    void generate() {
        auto due = std::chrono::steady_clock::now();
        for (uint32_t number = 0;; ++number) {
            {
                std::unique_lock lock(mMutex);
                if (mChanged.wait_until(lock, due, [&] { return mStopping; })) return;
            }
            // Stamped with the time it was due, as a device stamps a frame
            // with its own capture clock however late it is handed over.
            Frame frame{render(number), mediaTimeOf(due)};
            if (mDevice.mShortFrameNext.exchange(false)) frame.bytes.resize(frame.bytes.size() / 2);
            if (const uint32_t size = mDevice.mClaimedSizeNext.exchange(0)) claimPictureSize(frame.bytes, size);
            mDevice.mFramesGenerated.fetch_add(1);
            {
                std::unique_lock lock(mMutex);
                mPending = std::move(frame);
                mReady = true;
                mChanged.notify_all();
                if (mDevice.mWaitsForConsumer.load()) {
                    mChanged.wait(lock, [&] { return !mReady || mStopping; });
                    if (mStopping) return;
                }
            }
            due += mInterval;
        }
    }

    // Video-range BT.601 Y, Cb, Cr of an RGB colour.
    static std::array<uint8_t, 3> videoRangeYCbCr(const std::array<uint8_t, 3>& rgb) {
        const double r = rgb[0], g = rgb[1], b = rgb[2];
        auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 16L, 240L)); };
        return {clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
                clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
                clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
    }

    // A frame of one colour in the stream's raw format (empty for motion JPEG).
    std::vector<uint8_t> renderSolid(const std::array<uint8_t, 3>& rgb) const {
        const auto [y, cb, cr] = videoRangeYCbCr(rgb);
        std::vector<uint8_t> bytes(mLayout.frameSize);
        switch (mLayout.mediaSubtype) {
        case media::kPixelFormat_422YpCbCr8_yuvs:  // Y0 Cb Y1 Cr
        case media::kPixelFormat_422YpCbCr8: {     // Cb Y0 Cr Y1
            const bool yFirst = mLayout.mediaSubtype == media::kPixelFormat_422YpCbCr8_yuvs;
            const uint8_t quad[4] = {yFirst ? y : cb, yFirst ? cb : y, yFirst ? y : cr, yFirst ? cr : y};
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = quad[i % 4];
            return bytes;
        }
        case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange: {
            const size_t lumaSize = size_t(mLayout.bytesPerRow) * size_t(mLayout.height);
            std::fill(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(lumaSize, bytes.size())), y);
            for (size_t i = lumaSize; i < bytes.size(); ++i) bytes[i] = ((i - lumaSize) % 2) ? cr : cb;
            return bytes;
        }
        default:
            return {};
        }
    }

    std::vector<uint8_t> render(uint32_t number) {
        if (mDevice.mSolidColour) {
            auto solid = renderSolid(*mDevice.mSolidColour);
            if (!solid.empty()) return solid;
        }
        const int width = mLayout.width;
        const int height = mLayout.height;
        std::vector<uint8_t> counterRow(static_cast<size_t>(width)), barRow(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            counterRow[size_t(x)] = patternLuma(number, x, 0, width);
            barRow[size_t(x)] = patternLuma(number, x, kBlock, width);
        }
        auto rowLuma = [&](int y) -> const std::vector<uint8_t>& { return y < kBlock ? counterRow : barRow; };
        std::vector<uint8_t> bytes;
        switch (mLayout.mediaSubtype) {
        case media::kPixelFormat_422YpCbCr8_yuvs:
        case media::kPixelFormat_422YpCbCr8: {
            const bool yFirst = mLayout.mediaSubtype == media::kPixelFormat_422YpCbCr8_yuvs;
            bytes.assign(mLayout.frameSize, kLumaGrey);
            for (int y = 0; y < height; ++y) {
                uint8_t* row = bytes.data() + size_t(y) * mLayout.bytesPerRow;
                const auto& luma = rowLuma(y);
                for (int x = 0; x < width; ++x) row[size_t(x) * 2 + (yFirst ? 0 : 1)] = luma[size_t(x)];
            }
            break;
        }
        case media::kPixelFormat_420YpCbCr8BiPlanarVideoRange: {
            bytes.assign(mLayout.frameSize, kLumaGrey);  // chroma stays neutral
            for (int y = 0; y < height; ++y)
                std::memcpy(bytes.data() + size_t(y) * mLayout.bytesPerRow, rowLuma(y).data(), size_t(width));
            break;
        }
        case kCaptureSubtype_MotionJPEG: {
            std::vector<uint8_t> grey(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y)
                std::memcpy(grey.data() + size_t(y) * size_t(width), rowLuma(y).data(), size_t(width));
            unsigned char* jpeg = nullptr;
            unsigned long jpegSize = 0;
            if (tjCompress2(mCompressor, grey.data(), width, width, height, TJPF_GRAY, &jpeg, &jpegSize, TJSAMP_GRAY,
                            92, TJFLAG_ACCURATEDCT) == 0)
                bytes.assign(jpeg, jpeg + jpegSize);
            tjFree(jpeg);
            break;
        }
        default:
            break;
        }
        return bytes;
    }

    CaptureTestDevice& mDevice;  // outlives the stream: the session holds the device
    CaptureStreamLayout mLayout;
    std::chrono::nanoseconds mInterval;
    tjhandle mCompressor = nullptr;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mInterrupted = false;
    bool mReady = false;
    Frame mPending;
    Frame mTaken;
};

// ---------------------------------------------------------------------------
// The device

std::shared_ptr<CaptureTestDevice> CaptureTestDevice::create(CaptureTestDeviceConfiguration configuration) {
    std::vector<CaptureFormat> formats;
    for (const auto& mode : configuration.modes) {
        CaptureFormat format;
        format.mediaSubtype = mode.mediaSubtype;
        format.width = mode.width;
        format.height = mode.height;
        // 1000 / (rate × 1000) s: exact for whole rates and for rates such as 29.97.
        const auto timescale = int32_t(std::llround(mode.framesPerSecond * 1000));
        format.videoSupportedFrameRateRanges.push_back(CaptureFrameRateRange::fixed(1000, timescale));
        formats.push_back(std::move(format));
    }
    auto device = std::shared_ptr<CaptureTestDevice>(
        new CaptureTestDevice(std::move(configuration.identity), std::move(formats)));
    device->mSolidColour = configuration.solidColour;
    return device;
}

CaptureTestDevice::CaptureTestDevice(CaptureDeviceIdentity identity, std::vector<CaptureFormat> formats)
    : CaptureDevice(std::move(identity), std::move(formats)) {
    using Type = CaptureControlInfo::Type;
    mControls = {
        makeControl(kCaptureControl_Brightness, "Brightness", Type::Integer, 0, 255, 1, 128),
        makeControl(kCaptureControl_FocusAuto, "Focus, Automatic Continuous", Type::Boolean, 0, 1, 1, 1),
        makeControl(kCaptureControl_FocusAbsolute, "Focus (absolute)", Type::Integer, 0, 250, 5, 0),
        makeControl(kCaptureControl_ExposureAuto, "Auto Exposure", Type::Menu, 0, 3, 1,
                    kCaptureExposureAuto_AperturePriority),
        makeControl(kCaptureControl_AutoWhiteBalance, "White Balance, Automatic", Type::Boolean, 0, 1, 1, 1),
    };
    mControls[3].menuItems = {{kCaptureExposureAuto_Manual, "Manual Mode", 0},
                              {kCaptureExposureAuto_AperturePriority, "Aperture Priority Mode", 0}};
    for (const auto& control : mControls) mValues.push_back(control.defaultValue);
}

void CaptureTestDevice::deliverShortFrameNext() { mShortFrameNext.store(true); }

void CaptureTestDevice::deliverPictureSizeNext(int width, int height) {
    mClaimedSizeNext.store(uint32_t(width & 0xFFFF) << 16 | uint32_t(height & 0xFFFF));
}

void CaptureTestDevice::loseDeviceWhileStreaming() { mLoseDevice.store(true); }

std::vector<CaptureControlInfo> CaptureTestDevice::controls() const {
    if (!isConnected()) return {};
    std::lock_guard lock(mControlsMutex);
    return mControls;
}

bool CaptureTestDevice::controlValue(uint32_t id, int64_t& value) const {
    std::lock_guard lock(mControlsMutex);
    for (size_t i = 0; i < mControls.size(); ++i) {
        if (mControls[i].id == id && isConnected()) {
            value = mValues[i];
            return true;
        }
    }
    return false;
}

// Like a driver: values outside the range or off the menu are refused, others
// are snapped to the step.
bool CaptureTestDevice::setControlValue(uint32_t id, int64_t value) {
    std::lock_guard lock(mControlsMutex);
    for (size_t i = 0; i < mControls.size(); ++i) {
        const CaptureControlInfo& info = mControls[i];
        if (info.id != id || !isConnected()) continue;
        if (value < info.minimum || value > info.maximum) return false;
        if (info.type == CaptureControlInfo::Type::Menu && !info.hasMenuItem(value)) return false;
        if (info.step > 1) value = info.minimum + (value - info.minimum + info.step / 2) / info.step * info.step;
        mValues[i] = std::min(value, info.maximum);
        return true;
    }
    return false;
}

std::unique_ptr<CaptureFrameSource> CaptureTestDevice::openFrameSource(const CaptureFormat& format,
                                                                       const media::MediaTime& frameDuration,
                                                                       std::string& error) {
    if (!isConnected()) {
        error = "the device was disconnected";
        return nullptr;
    }
    if (const int refusal = mOpenRefusal.load()) {
        error = identity().path + ": " + std::strerror(refusal);
        return nullptr;
    }
    const bool known =
        std::any_of(formats().begin(), formats().end(), [&](const CaptureFormat& f) { return f.sameFormat(format); });
    if (!known) {
        error = "format " + format.description() + " is not one of the device's";
        return nullptr;
    }
    CaptureStreamLayout layout;
    layout.mediaSubtype = format.mediaSubtype;
    layout.width = format.width;
    layout.height = format.height;
    if (!format.isMotionJPEG()) {
        const bool nv12 = format.mediaSubtype == media::kPixelFormat_420YpCbCr8BiPlanarVideoRange;
        layout.bytesPerRow = nv12 ? size_t(format.width) : size_t((format.width + 1) / 2) * 4;
        layout.frameSize = layout.bytesPerRow * size_t(format.height);
        if (nv12) layout.frameSize += layout.bytesPerRow * size_t((format.height + 1) / 2);
    }
    const double seconds = frameDuration.isValid() ? frameDuration.seconds() : 1.0 / 30;
    const auto interval = std::chrono::nanoseconds(std::llround(std::max(seconds, 0.001) * 1e9));
    mLoseDevice.store(false);
    return std::make_unique<Source>(*this, layout, interval);
}

}  // namespace hv::avio
