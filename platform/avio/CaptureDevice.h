#pragma once
// A capture device: a camera or capture stick the system offers (a V4L2 node),
// or a generator a test registered. It describes itself (unique ID, names, USB
// identity, formats), carries the format and frame rate a session will use,
// and reads and writes its controls (focus, exposure, white balance …).
//
// Devices come from CaptureDeviceDiscovery. A device object stays valid after
// its hardware has gone; it then reports isConnected() false and every
// control or stream request fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/avio/CaptureFormat.h"
#include "platform/media/MediaTime.h"

namespace hv::avio {

enum class CaptureMediaType { Video, Audio, Muxed };

// Modes numbered as the studio's camera code expects: 0 locked, 2 continuous.
enum class CaptureFocusMode { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class CaptureExposureMode { Locked = 0, AutoExpose = 1, ContinuousAutoExposure = 2 };
enum class CaptureWhiteBalanceMode { Locked = 0, AutoWhiteBalance = 1, ContinuousAutoWhiteBalance = 2 };

// Control identifiers: the V4L2 control IDs of linux/videodev2.h.
inline constexpr uint32_t kCaptureControl_Brightness = 0x00980900;
inline constexpr uint32_t kCaptureControl_Contrast = 0x00980901;
inline constexpr uint32_t kCaptureControl_Saturation = 0x00980902;
inline constexpr uint32_t kCaptureControl_AutoWhiteBalance = 0x0098090c;
inline constexpr uint32_t kCaptureControl_Gain = 0x00980913;
inline constexpr uint32_t kCaptureControl_WhiteBalanceTemperature = 0x0098091a;
inline constexpr uint32_t kCaptureControl_Sharpness = 0x0098091b;
inline constexpr uint32_t kCaptureControl_ExposureAuto = 0x009a0901;  // menu, values below
inline constexpr uint32_t kCaptureControl_ExposureAbsolute = 0x009a0902;
inline constexpr uint32_t kCaptureControl_FocusAbsolute = 0x009a090a;
inline constexpr uint32_t kCaptureControl_FocusAuto = 0x009a090c;
// Values of kCaptureControl_ExposureAuto.
inline constexpr int64_t kCaptureExposureAuto_Auto = 0;
inline constexpr int64_t kCaptureExposureAuto_Manual = 1;
inline constexpr int64_t kCaptureExposureAuto_ShutterPriority = 2;
inline constexpr int64_t kCaptureExposureAuto_AperturePriority = 3;

struct CaptureControlInfo {
    enum class Type { Integer, Boolean, Menu, IntegerMenu, Button, Other };
    struct MenuItem {
        int64_t index = 0;
        std::string name;   // text menus
        int64_t value = 0;  // integer menus
    };
    uint32_t id = 0;
    std::string name;
    Type type = Type::Integer;
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t step = 1;
    int64_t defaultValue = 0;
    bool readOnly = false;
    bool inactive = false;            // e.g. absolute focus while automatic focus is on
    std::vector<MenuItem> menuItems;  // only the indices the device offers

    bool hasMenuItem(int64_t index) const;
};

// How a stream lays out its frames, fixed when the stream opens.
struct CaptureStreamLayout {
    uint32_t mediaSubtype = 0;
    int width = 0;
    int height = 0;
    size_t bytesPerRow = 0;  // of the first plane; 0 for compressed frames
    size_t frameSize = 0;    // bytes a whole uncompressed frame needs; 0 for compressed frames
};

// One frame as the device produced it; valid until releaseFrame().
struct CaptureRawFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    media::MediaTime presentationTime = media::MediaTime::invalid();  // monotonic clock, nanoseconds
    bool corrupted = false;                                           // the device flagged the frame as damaged
};

// A running stream of a device. Used by CaptureSession from its capture thread;
// interrupt() may be called from any thread.
class CaptureFrameSource {
public:
    enum class WaitResult { Frame, Timeout, Interrupted, DeviceLost, Failed };
    virtual ~CaptureFrameSource() = default;
    virtual const CaptureStreamLayout& layout() const = 0;
    virtual bool start(std::string& error) = 0;
    virtual WaitResult waitForFrame(CaptureRawFrame& frame, std::chrono::milliseconds timeout, std::string& error) = 0;
    // Gives the last frame's memory back to the device.
    virtual void releaseFrame() = 0;
    // Wakes a waiting waitForFrame(), which returns Interrupted.
    virtual void interrupt() = 0;
    virtual void stop() = 0;
};

struct CaptureDeviceIdentity {
    std::string uniqueID;       // stable across runs and re-plugging into the same port
    std::string localizedName;  // the name people see
    std::string modelID;
    std::string manufacturer;
    std::string transport;   // "usb", "platform", "pci", "virtual" …
    uint16_t vendorID = 0;   // USB idVendor, 0 when not a USB device
    uint16_t productID = 0;  // USB idProduct
    std::string path;        // "/dev/video0"; empty for generated devices
    bool hasVideo = true;
    bool hasAudio = false;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    const CaptureDeviceIdentity& identity() const { return mIdentity; }
    const std::string& uniqueID() const { return mIdentity.uniqueID; }
    const std::string& localizedName() const { return mIdentity.localizedName; }
    const std::string& modelID() const { return mIdentity.modelID; }
    const std::string& manufacturer() const { return mIdentity.manufacturer; }
    const std::string& transport() const { return mIdentity.transport; }
    uint16_t vendorID() const { return mIdentity.vendorID; }
    uint16_t productID() const { return mIdentity.productID; }
    bool hasMediaType(CaptureMediaType type) const;
    bool isConnected() const { return mConnected.load(); }

    // Formats in the device's order.
    const std::vector<CaptureFormat>& formats() const { return mFormats; }

    // Configuration. Fails (with a reason) once the device has gone.
    bool lockForConfiguration(std::string* error = nullptr);
    void unlockForConfiguration();
    // The format and frame durations the next stream uses. The active format
    // starts as the first format, its durations as its first range's highest rate.
    CaptureFormat activeFormat() const;
    // False when the format is not one of formats().
    bool setActiveFormat(const CaptureFormat& format);
    media::MediaTime activeVideoMinFrameDuration() const;
    media::MediaTime activeVideoMaxFrameDuration() const;
    // False when no range of the active format holds the duration.
    bool setActiveVideoMinFrameDuration(const media::MediaTime& duration);
    bool setActiveVideoMaxFrameDuration(const media::MediaTime& duration);

    // Controls, read from and written to the device on every call.
    virtual std::vector<CaptureControlInfo> controls() const = 0;
    virtual bool controlValue(uint32_t id, int64_t& value) const = 0;
    virtual bool setControlValue(uint32_t id, int64_t value) = 0;
    std::optional<CaptureControlInfo> controlInfo(uint32_t id) const;

    // Focus, exposure and white balance in the camera code's terms, over the controls.
    bool isFocusModeSupported(CaptureFocusMode mode) const;
    bool setFocusMode(CaptureFocusMode mode);
    bool isExposureModeSupported(CaptureExposureMode mode) const;
    bool setExposureMode(CaptureExposureMode mode);
    bool isWhiteBalanceModeSupported(CaptureWhiteBalanceMode mode) const;
    bool setWhiteBalanceMode(CaptureWhiteBalanceMode mode);

    // Opens a stream of `format` at one frame per `frameDuration`. Used by CaptureSession.
    virtual std::unique_ptr<CaptureFrameSource> openFrameSource(const CaptureFormat& format,
                                                                const media::MediaTime& frameDuration,
                                                                std::string& error) = 0;

protected:
    CaptureDevice(CaptureDeviceIdentity identity, std::vector<CaptureFormat> formats);
    // The hardware has gone (or a test unregistered the device).
    void markDisconnected() { mConnected.store(false); }
    // Discovery makes IDs unique across nodes of one device, before publishing it.
    void setUniqueID(std::string uniqueID) { mIdentity.uniqueID = std::move(uniqueID); }
    friend class CaptureDeviceDiscovery;

private:
    const CaptureFormat* findFormat(const CaptureFormat& format) const;
    bool durationFitsActiveFormat(const media::MediaTime& duration) const;

    CaptureDeviceIdentity mIdentity;
    std::vector<CaptureFormat> mFormats;
    std::atomic<bool> mConnected{true};
    mutable std::mutex mMutex;  // guards the active configuration
    size_t mActiveFormat = 0;
    media::MediaTime mActiveMinFrameDuration = media::MediaTime::invalid();
    media::MediaTime mActiveMaxFrameDuration = media::MediaTime::invalid();
};

using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

}  // namespace hv::avio
