#pragma once
// Capture cards through the Desktop Video driver (platform/decklink), one
// source per process: the device discovery and its list of cards with an
// input, starting a card in a display mode, and every captured frame
// converted into the card's pool and handed to the card's input.
//
// HVDeckLinkSourceDevice is one card; DeckLinkDeviceDiscoveryCallback,
// NotificationCallback and HVBM8BitYUVVideoFrame implement the driver's
// callback and frame interfaces. Arrivals, removals, format changes and
// frames come on the driver's threads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/decklink/DeckLinkAPI.h"
#include "platform/foundation/Value.h"
#include "platform/media/PixelBuffer.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {

inline constexpr const char* kDeckLinkDeviceAddedNotification = "DeckLinkDeviceAdded";
inline constexpr const char* kDeckLinkDeviceRemovedNotification = "DeckLinkDeviceRemoved";

class HVDeckLinkSource;
class HVDeckLinkSourceDevice;

// A frame's picture in the driver's memory, valid during the frame callback.
struct DeckLinkFrameBytes {
    const uint8_t* bytes = nullptr;
    size_t rowBytes = 0;
    int width = 0, height = 0;
    uint32_t pixelFormat = 0;
};

// The discovery's callback: the cards it was told of, under its mutex.
class DeckLinkDeviceDiscoveryCallback final : public decklink::IDeckLinkDeviceNotificationCallback {
public:
    explicit DeckLinkDeviceDiscoveryCallback(HVDeckLinkSource& source) : mSource(source) {}
    ~DeckLinkDeviceDiscoveryCallback() override;
    decklink::HRESULT QueryInterface(decklink::REFIID, void**) override { return decklink::E_NOINTERFACE; }
    decklink::ULONG AddRef() override { return 1; }
    decklink::ULONG Release() override { return 1; }
    decklink::HRESULT DeckLinkDeviceArrived(decklink::IDeckLink* device) override;
    decklink::HRESULT DeckLinkDeviceRemoved(decklink::IDeckLink* device) override;

private:
    HVDeckLinkSource& mSource;
    std::mutex mMutex;
    std::vector<decklink::IDeckLink*> mDevices;
};

// A started card's callback: format changes and frames.
class NotificationCallback final : public decklink::IDeckLinkInputCallback {
public:
    NotificationCallback(decklink::IDeckLinkInput* input, HVDeckLinkSource& source,
                         std::shared_ptr<HVDeckLinkSourceDevice> device)
        : mInput(input), mSource(source), mDevice(std::move(device)) {}
    decklink::HRESULT QueryInterface(decklink::REFIID, void**) override { return decklink::E_NOINTERFACE; }
    decklink::ULONG AddRef() override { return 1; }
    decklink::ULONG Release() override { return 1; }
    decklink::HRESULT VideoInputFormatChanged(decklink::BMDVideoInputFormatChangedEvents events,
                                              decklink::IDeckLinkDisplayMode* mode,
                                              decklink::BMDDetectedVideoInputFormatFlags flags) override;
    decklink::HRESULT VideoInputFrameArrived(decklink::IDeckLinkVideoInputFrame* video,
                                             decklink::IDeckLinkAudioInputPacket* audio) override;

private:
    void handOnVideo(decklink::IDeckLinkVideoInputFrame* video, const std::shared_ptr<HVDeckLinkSourceDevice>& device);
    // The card's sound to the audio engine, when it is picked as the microphone.
    void handOnAudio(decklink::IDeckLinkAudioInputPacket* audio, const std::shared_ptr<HVDeckLinkSourceDevice>& device);

    decklink::IDeckLinkInput* mInput;
    HVDeckLinkSource& mSource;
    std::weak_ptr<HVDeckLinkSourceDevice> mDevice;
    int64_t lastFrameTime = -1;  // kNoDeckLinkFrame
    uint32_t pixelFormat = 0;
    int32_t fieldDominance = 0;
    uint32_t displayMode = 0;
};

// A frame over a buffer of its own: the target of the RGB formats' conversion.
// The frame the driver converts an RGB frame into: it writes the pixels
// through the frame's buffer, which the frame hands out on QueryInterface.
class HVBM8BitYUVVideoFrame final : public decklink::IDeckLinkVideoFrame, public decklink::IDeckLinkVideoBuffer {
public:
    HVBM8BitYUVVideoFrame(long width, long height, decklink::BMDPixelFormat format, decklink::BMDFrameFlags flags);
    ~HVBM8BitYUVVideoFrame() override = default;
    decklink::HRESULT QueryInterface(decklink::REFIID iid, void** out) override;
    decklink::ULONG AddRef() override { return 1; }
    decklink::ULONG Release() override { return 1; }
    long GetWidth() override { return mWidth; }
    long GetHeight() override { return mHeight; }
    long GetRowBytes() override;
    decklink::BMDPixelFormat GetPixelFormat() override { return mFormat; }
    decklink::BMDFrameFlags GetFlags() override { return mFlags; }
    decklink::HRESULT GetTimecode(decklink::BMDTimecodeFormat, decklink::IDeckLinkTimecode**) override {
        return decklink::E_NOINTERFACE;
    }
    decklink::HRESULT GetAncillaryData(decklink::IDeckLinkVideoFrameAncillary**) override {
        return decklink::E_NOINTERFACE;
    }
    // The buffer: its bytes are there to be written and read at any time.
    decklink::HRESULT GetBytes(void** buffer) override;
    decklink::HRESULT StartAccess(decklink::BMDBufferAccessFlags) override { return decklink::S_OK; }
    decklink::HRESULT EndAccess(decklink::BMDBufferAccessFlags) override { return decklink::S_OK; }
    const uint8_t* bytes() const { return mBuffer.empty() ? nullptr : mBuffer.data(); }

private:
    long mWidth, mHeight;
    decklink::BMDPixelFormat mFormat;
    decklink::BMDFrameFlags mFlags;
    std::vector<uint8_t> mBuffer;
};

class HVDeckLinkSourceDevice {
public:
    // The card's device, or none for a card without an input (an encoder).
    static std::shared_ptr<HVDeckLinkSourceDevice> initWithDeckLink(decklink::IDeckLink* deckLink);
    ~HVDeckLinkSourceDevice();

    decklink::IDeckLink* deckLink() const { return mDeckLink; }
    bool supportsAuto() const { return mSupportsAuto; }
    bool started() const { return mStarted.load(); }
    bool interlaced() const { return mInterlaced.load(); }
    void setInterlaced(bool interlaced);
    int32_t currentMode() const { return mCurrentMode.load(); }
    std::shared_ptr<HVPixelBufferPoolManager> pixelBufferManager() const { return mPixelBufferManager; }
    std::string deviceName() const { return mDeviceName; }
    std::string deviceUniqueID() const { return mDeviceUniqueID; }
    std::string saveName() const;
    void setSaveName(const std::string& saveName);
    std::string formatName() const;
    void setFormatName(const std::string& name);
    Value formats() const;
    // The card's input: set on the main thread, read on the capture thread.
    HVVideoInputRef input() const;
    void setInput(const HVVideoInputRef& input);
    std::string description() const { return "HVDeckLink:" + mDeviceName + "(" + mDeviceUniqueID + ")"; }
    // Frames handed to the input since the card was found (for the log and tests).
    uint64_t framesHandedOn() const { return mFramesHandedOn.load(); }

    void getFormats(decklink::IDeckLinkInput* input);
    void stopStream();

    // Called when formatName or interlaced changes (the input observes them).
    void setObserver(std::function<void(const char* keyPath)> observer);

    // The persistent-identifier text of a card ("0" when it has none).
    static std::string persistentIDText(decklink::IDeckLink* deckLink);

private:
    friend class HVDeckLinkSource;
    friend class NotificationCallback;
    void notify(const char* keyPath);

    decklink::IDeckLink* mDeckLink = nullptr;
    bool mSupportsAuto = false;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mInterlaced{false};
    std::atomic<int32_t> mCurrentMode{0};
    std::atomic<uint64_t> mFramesHandedOn{0};
    std::shared_ptr<HVPixelBufferPoolManager> mPixelBufferManager;
    decklink::IDeckLinkInput* mDeckLinkInput = nullptr;
    std::unique_ptr<NotificationCallback> mCallback;
    std::string mDeviceName, mDeviceUniqueID;
    mutable std::mutex mPropsLock;
    std::weak_ptr<HVVideoInput> mInput;
    std::string mSaveName, mFormatName;
    Value mFormats = Value::array();
    std::function<void(const char*)> mObserver;
};

using HVDeckLinkSourceDeviceRef = std::shared_ptr<HVDeckLinkSourceDevice>;

class HVDeckLinkSource {
public:
    // The process's source.
    static HVDeckLinkSource& shared();
    HVDeckLinkSource();
    ~HVDeckLinkSource();

    // 0 when the discovery is installed, 1 when not (once per process; later calls give the first result).
    int32_t initializeDeckLinkAPI();
    bool supportsAutoFormat(decklink::IDeckLink* deckLink);
    int32_t startDevice(const HVDeckLinkSourceDeviceRef& device, int64_t mode);
    // The frame in the card's pool ('2vuy' from v210 and 2vuy, BGRA), handed to the card's input.
    void copyPixelBuffer(const DeckLinkFrameBytes& buffer, const HVDeckLinkSourceDeviceRef& device);
    void addDevice(decklink::IDeckLink* deckLink);
    void removeDevice(decklink::IDeckLink* deckLink);
    std::vector<HVDeckLinkSourceDeviceRef> availableDevices();
    decklink::IDeckLinkVideoConversion* frameConverter() const { return mFrameConverter; }

private:
    std::once_flag mInitialized;
    int32_t mInitializeResult = 1;
    std::mutex mLock;  // the transfer
    std::mutex mDevicesLock;
    std::vector<HVDeckLinkSourceDeviceRef> mDeckLinkSourceDevices;
    decklink::IDeckLinkVideoConversion* mFrameConverter = nullptr;
    decklink::IDeckLinkDiscovery* mDiscovery = nullptr;
    std::unique_ptr<DeckLinkDeviceDiscoveryCallback> mDiscoveryCallback;
};

}  // namespace hv
