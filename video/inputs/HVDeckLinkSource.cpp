#include "video/inputs/HVDeckLinkSource.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "foundation/HalvoLogger.h"
#include "platform/audio/AudioTypes.h"
#include "platform/codec/PixelTransfer.h"
#include "platform/decklink/DeckLinkLibrary.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PixelFormat.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVDeckLinkRules.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv {

using namespace decklink;

namespace {

template <class T>
T* queryInterface(IUnknown* object, const char* iid, HRESULT* result = nullptr) {
    void* out = nullptr;
    const HRESULT r = object->QueryInterface(iidFromText(iid), &out);
    if (result) *result = r;
    return r == S_OK ? static_cast<T*>(out) : nullptr;
}

// A name the driver handed out (it gives up ownership of the text).
std::string takeName(const char* name) {
    std::string text = name ? name : "";
    std::free(const_cast<char*>(name));
    return text;
}

bool isRGBFormat(BMDPixelFormat format) {
    return format == bmdFormat10BitRGB || format == bmdFormat10BitRGBX || format == bmdFormat10BitRGBXLE ||
           format == bmdFormat12BitRGB || format == bmdFormat12BitRGBLE;
}

const char* dominanceWord(BMDFieldDominance d) {
    switch (d) {
    case bmdUnknownFieldDominance:
        return "unknown\n";
    case bmdLowerFieldFirst:
        return "lower field first\n";
    case bmdProgressiveFrame:
        return "progressive\n";
    case bmdProgressiveSegmentedFrame:
        return "progressive segmented frame\n";
    case bmdUpperFieldFirst:
        return "upper field first\n";
    default:
        return "";
    }
}

// A frame's pixels, readable while this lives: the frame's buffer, with read
// access started and ended as the driver asks.
class FrameBytes {
public:
    explicit FrameBytes(IDeckLinkVideoFrame* frame)
        : mBuffer(queryInterface<IDeckLinkVideoBuffer>(frame, IID_IDeckLinkVideoBuffer)) {
        if (!mBuffer) return;
        mAccessing = mBuffer->StartAccess(bmdBufferAccessRead) == S_OK;
        void* bytes = nullptr;
        if (mAccessing && mBuffer->GetBytes(&bytes) == S_OK) mBytes = static_cast<const uint8_t*>(bytes);
    }
    ~FrameBytes() {
        if (!mBuffer) return;
        if (mAccessing) mBuffer->EndAccess(bmdBufferAccessRead);
        mBuffer->Release();
    }
    FrameBytes(const FrameBytes&) = delete;
    FrameBytes& operator=(const FrameBytes&) = delete;
    const uint8_t* bytes() const { return mBytes; }

private:
    IDeckLinkVideoBuffer* mBuffer;
    bool mAccessing = false;
    const uint8_t* mBytes = nullptr;
};

}  // namespace

// --- The discovery's callback --------------------------------------------------------

DeckLinkDeviceDiscoveryCallback::~DeckLinkDeviceDiscoveryCallback() {
    std::lock_guard<std::mutex> hold(mMutex);
    for (IDeckLink* device : mDevices) device->Release();
}

HRESULT DeckLinkDeviceDiscoveryCallback::DeckLinkDeviceArrived(IDeckLink* device) {
    HalvoLog("DeckLink device arrived. (%p) ", static_cast<void*>(device));
    std::lock_guard<std::mutex> hold(mMutex);
    mSource.addDevice(device);
    device->AddRef();
    mDevices.insert(mDevices.begin(), device);
    return S_OK;
}

HRESULT DeckLinkDeviceDiscoveryCallback::DeckLinkDeviceRemoved(IDeckLink* device) {
    HalvoLog("DeckLink device removed. (%p)", static_cast<void*>(device));
    std::lock_guard<std::mutex> hold(mMutex);
    const auto it = std::find(mDevices.begin(), mDevices.end(), device);
    const bool held = it != mDevices.end();
    if (held) mDevices.erase(it);
    mSource.removeDevice(device);
    if (held) device->Release();
    return S_OK;
}

// --- The converted frame ------------------------------------------------------------------

HVBM8BitYUVVideoFrame::HVBM8BitYUVVideoFrame(long width, long height, BMDPixelFormat format, BMDFrameFlags flags)
    : mWidth(width), mHeight(height), mFormat(format), mFlags(flags) {
    if (GetRowBytes() > 0) mBuffer.resize(size_t(GetRowBytes()) * size_t(height));
}

long HVBM8BitYUVVideoFrame::GetRowBytes() {
    if (mFormat == bmdFormat8BitYUV) return mWidth * 2;
    if (mFormat == bmdFormat8BitBGRA || mFormat == bmdFormat10BitRGB) return mWidth * 4;
    return 0;
}

HRESULT HVBM8BitYUVVideoFrame::QueryInterface(REFIID iid, void** out) {
    if (iid == iidFromText(IID_IDeckLinkVideoBuffer)) {
        *out = static_cast<IDeckLinkVideoBuffer*>(this);
        return S_OK;
    }
    if (iid == iidFromText(IID_IDeckLinkVideoFrame)) {
        *out = static_cast<IDeckLinkVideoFrame*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT HVBM8BitYUVVideoFrame::GetBytes(void** buffer) {
    *buffer = mBuffer.empty() ? nullptr : mBuffer.data();
    return S_OK;
}

// --- A started card's callback ------------------------------------------------------------

HRESULT NotificationCallback::VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events,
                                                      IDeckLinkDisplayMode* mode,
                                                      BMDDetectedVideoInputFormatFlags flags) {
    auto device = mDevice.lock();
    if (!device || !mode) return S_OK;
    bool restart = false;
    BMDPixelFormat format = bmdFormat10BitYUV;
    if (events & bmdVideoInputFieldDominanceChanged) {
        const int32_t dominance = int32_t(mode->GetFieldDominance());
        if (dominance != fieldDominance) {
            HalvoLog("Input field dominance changed to %s", dominanceWord(BMDFieldDominance(dominance)));
            restart = true;
        }
        fieldDominance = dominance;
    }
    if ((events & bmdVideoInputColorspaceChanged) && pixelFormat != bmdFormat10BitYUV) {
        HalvoLog("Input color space changed to ");
        restart = true;
        // The driver adds the signal's bit depth (and 3D) to the colour space.
        if (flags & bmdDetectedVideoInputRGB444) {
            HalvoLog("RGB444");
            format = bmdFormat10BitRGB;
        } else if (flags & bmdDetectedVideoInputYCbCr422) {
            HalvoLog("YCbCr422");
        }
        pixelFormat = format;
    }
    if (events & bmdVideoInputDisplayModeChanged) {
        const uint32_t newMode = mode->GetDisplayMode();
        if (newMode != displayMode) {
            displayMode = newMode;
            const char* name = nullptr;
            if (mode->GetName(&name) == S_OK && name) {
                const std::string text = takeName(name);
                HalvoLog("Input display mode changed to: %s", text.c_str());
                device->setFormatName(text);
            } else {
                HalvoLog("Decklink: nil displayModeString");
                device->setFormatName("");
            }
            const BMDFieldDominance dominance = mode->GetFieldDominance();
            HalvoLog("Input field dominance:%s", dominanceWord(dominance));
            device->setInterlaced(dominance == bmdLowerFieldFirst || dominance == bmdUpperFieldFirst);
            restart = true;
        }
    }
    if (restart) {
        HalvoLog("Blackmagic Device being paused and restarted because of format change.");
        mInput->PauseStreams();
        mInput->EnableVideoInput(mode->GetDisplayMode(), format, bmdVideoInputEnableFormatDetection);
        mInput->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2);
        mInput->FlushStreams();
        mInput->StartStreams();
    }
    return S_OK;
}

HRESULT NotificationCallback::VideoInputFrameArrived(IDeckLinkVideoInputFrame* video,
                                                     IDeckLinkAudioInputPacket* audio) {
    auto device = mDevice.lock();
    if (!device) return S_OK;
    if (video) handOnVideo(video, device);
    // The sound goes on whatever became of the picture (none without a signal,
    // none while no camera video is needed) when the card is the microphone.
    if (audio) handOnAudio(audio, device);
    return S_OK;
}

void NotificationCallback::handOnVideo(IDeckLinkVideoInputFrame* video,
                                       const std::shared_ptr<HVDeckLinkSourceDevice>& device) {
    if (video->GetFlags() & bmdFrameHasNoInputSource) return;
    const bool wanted = [] {
        auto vc = InputsViewController::sharedController();
        return !vc || vc->needCameraOn();
    }();
    if (!wanted) return;
    BMDTimeValue time = 0, duration = 0;
    if (video->GetStreamTime(&time, &duration, 1000000000) != S_OK) return;
    if (!acceptDeckLinkFrame(lastFrameTime, time)) return;
    const long width = video->GetWidth(), height = video->GetHeight();
    if (isRGBFormat(video->GetPixelFormat())) {
        // Converted by the driver into 2vuy.
        HVBM8BitYUVVideoFrame converted(width, height, bmdFormat8BitYUV, video->GetFlags());
        IDeckLinkVideoConversion* converter = mSource.frameConverter();
        if (!converter || converter->ConvertFrame(video, &converted) != S_OK || !converted.bytes()) return;
        mSource.copyPixelBuffer(
            {converted.bytes(), size_t(converted.GetRowBytes()), int(width), int(height), bmdFormat8BitYUV}, device);
        return;
    }
    const FrameBytes pixels(video);
    if (!pixels.bytes()) return;
    mSource.copyPixelBuffer(
        {pixels.bytes(), size_t(video->GetRowBytes()), int(width), int(height), video->GetPixelFormat()}, device);
}

void NotificationCallback::handOnAudio(IDeckLinkAudioInputPacket* audio,
                                       const std::shared_ptr<HVDeckLinkSourceDevice>& device) {
    const HVVideoInputRef input = device->input();
    auto vc = InputsViewController::sharedController();
    if (!input || !vc || !vc->videoInputPickedAsMic(*input)) return;
    BMDTimeValue time = 0;
    audio->GetPacketTime(&time, 1000000000);
    void* bytes = nullptr;
    if (audio->GetBytes(&bytes) != S_OK || !bytes) return;
    audio::AudioStreamBasicDescription format;
    format.mSampleRate = 48000;
    format.mFormatID = audio::kAudioFormatLinearPCM;
    format.mFormatFlags = audio::kAudioFormatFlagIsSignedInteger | audio::kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    vc->inputAudioData(bytes, std::uint32_t(audio->GetSampleFrameCount()), &format, std::uint64_t(time), input);
}

// --- A card ------------------------------------------------------------------------------------

std::shared_ptr<HVDeckLinkSourceDevice> HVDeckLinkSourceDevice::initWithDeckLink(IDeckLink* deckLink) {
    auto device = std::shared_ptr<HVDeckLinkSourceDevice>(new HVDeckLinkSourceDevice());
    device->mDeckLink = deckLink;
    device->mPixelBufferManager = HVPixelBufferPoolManager::newManagerForPurpose("HVDeckLinkSourceDevice");
    HRESULT result = S_OK;
    IDeckLinkInput* input = queryInterface<IDeckLinkInput>(deckLink, IID_IDeckLinkInput, &result);
    if (!input) {
        HalvoLog(
            "Could not obtain the IDeckLinkAttributes interface - result = %08x, it must not be an encoder,  ignoring",
            uint32_t(result));
        return nullptr;
    }
    input->Release();
    const char* model = nullptr;
    result = deckLink->GetModelName(&model);
    if (result == S_OK) {
        device->mDeviceName = takeName(model);
    } else {
        HalvoLog("\nDeckLink model information unavailable. Error: %08x", uint32_t(result));
        device->mDeviceName = "Unknown DeckLink Device";
    }
    device->mDeviceUniqueID = persistentIDText(deckLink);
    IDeckLinkProfileAttributes* attributes =
        queryInterface<IDeckLinkProfileAttributes>(deckLink, IID_IDeckLinkProfileAttributes, &result);
    if (attributes) {
        bool flag = false;
        device->mSupportsAuto = attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &flag) == S_OK && flag;
        attributes->Release();
    } else {
        HalvoLog("Could not obtain the IDeckLinkAttributes interface - result = %08x", uint32_t(result));
    }
    if (!device->mSupportsAuto) {
        if (IDeckLinkInput* again = queryInterface<IDeckLinkInput>(deckLink, IID_IDeckLinkInput)) {
            device->getFormats(again);
            again->Release();
        }
    }
    return device;
}

HVDeckLinkSourceDevice::~HVDeckLinkSourceDevice() {
    stopStream();
    if (mDeckLinkInput) {
        mDeckLinkInput->SetCallback(nullptr);
        mDeckLinkInput->Release();
    }
}

std::string HVDeckLinkSourceDevice::persistentIDText(IDeckLink* deckLink) {
    IDeckLinkProfileAttributes* attributes =
        queryInterface<IDeckLinkProfileAttributes>(deckLink, IID_IDeckLinkProfileAttributes);
    if (!attributes) return "0";
    int64_t id = 0;
    const bool ok = attributes->GetInt(BMDDeckLinkPersistentID, &id) == S_OK;
    attributes->Release();
    if (!ok) return "0";
    if (id > 0) HalvoLog("Id: %lld", (long long)id);
    return std::to_string(id);
}

void HVDeckLinkSourceDevice::getFormats(IDeckLinkInput* input) {
    if (mSupportsAuto) return;
    IDeckLinkDisplayModeIterator* iterator = nullptr;
    const HRESULT result = input->GetDisplayModeIterator(&iterator);
    if (result != S_OK || !iterator) {
        HalvoLog("Could not obtain the video input display mode iterator - result = %08x", uint32_t(result));
        return;
    }
    Value formats = Value::array();
    IDeckLinkDisplayMode* mode = nullptr;
    while (iterator->Next(&mode) == S_OK && mode) {
        const char* name = nullptr;
        if (mode->GetName(&name) == S_OK) {
            const std::string text = takeName(name);
            BMDTimeValue duration = 0;
            BMDTimeScale scale = 0;
            mode->GetFrameRate(&duration, &scale);
            HalvoLog("Mode: %s, %ldx%ld, %lld FPS rate: %lld, dominance: %d", text.c_str(), mode->GetWidth(),
                     mode->GetHeight(), (long long)duration, (long long)scale, int(mode->GetFieldDominance()));
            formats.push_back({{"key", mode->GetDisplayMode()},
                               {"name", text},
                               {"height", mode->GetHeight()},
                               {"field_dominance", mode->GetFieldDominance()}});
        }
        mode->Release();
    }
    iterator->Release();
    std::lock_guard<std::mutex> hold(mPropsLock);
    mFormats = sortedDeckLinkFormats(formats);
}

void HVDeckLinkSourceDevice::stopStream() {
    if (mDeckLinkInput) {
        HalvoLog("HVDeckLinkSourceDevice stopStream");
        mDeckLinkInput->StopStreams();
        mDeckLinkInput->DisableVideoInput();
    }
    mStarted.store(false);
}

HVVideoInputRef HVDeckLinkSourceDevice::input() const {
    std::lock_guard<std::mutex> hold(mPropsLock);
    return mInput.lock();
}
void HVDeckLinkSourceDevice::setInput(const HVVideoInputRef& input) {
    std::lock_guard<std::mutex> hold(mPropsLock);
    mInput = input;
}
std::string HVDeckLinkSourceDevice::saveName() const {
    std::lock_guard<std::mutex> hold(mPropsLock);
    return mSaveName;
}
void HVDeckLinkSourceDevice::setSaveName(const std::string& saveName) {
    std::lock_guard<std::mutex> hold(mPropsLock);
    mSaveName = saveName;
}
std::string HVDeckLinkSourceDevice::formatName() const {
    std::lock_guard<std::mutex> hold(mPropsLock);
    return mFormatName;
}
void HVDeckLinkSourceDevice::setFormatName(const std::string& name) {
    {
        std::lock_guard<std::mutex> hold(mPropsLock);
        mFormatName = name;
    }
    notify("deckLinkSourceDevice.formatName");
}
void HVDeckLinkSourceDevice::setInterlaced(bool interlaced) {
    mInterlaced.store(interlaced);
    notify("deckLinkSourceDevice.interlaced");
}
Value HVDeckLinkSourceDevice::formats() const {
    std::lock_guard<std::mutex> hold(mPropsLock);
    return mFormats;
}
void HVDeckLinkSourceDevice::setObserver(std::function<void(const char*)> observer) {
    std::lock_guard<std::mutex> hold(mPropsLock);
    mObserver = std::move(observer);
}
void HVDeckLinkSourceDevice::notify(const char* keyPath) {
    std::function<void(const char*)> observer;
    {
        std::lock_guard<std::mutex> hold(mPropsLock);
        observer = mObserver;
    }
    if (observer) observer(keyPath);
}

// --- The source ------------------------------------------------------------------------------------

HVDeckLinkSource& HVDeckLinkSource::shared() {
    // Lives for the whole run: the driver's threads may call it until the process ends.
    static HVDeckLinkSource* source = new HVDeckLinkSource();
    return *source;
}

HVDeckLinkSource::HVDeckLinkSource() : mFrameConverter(createVideoConversionInstance()) {}

HVDeckLinkSource::~HVDeckLinkSource() {
    if (mDiscovery) {
        mDiscovery->UninstallDeviceNotifications();
        mDiscovery->Release();
    }
    if (mFrameConverter) mFrameConverter->Release();
}

int32_t HVDeckLinkSource::initializeDeckLinkAPI() {
    std::call_once(mInitialized, [this] {
        mDiscovery = createDiscoveryInstance();
        if (!mDiscovery) {
            HalvoLog("Could not get DeckLink discovery instance. The DeckLink drivers may not be installed.");
            return;
        }
        mDiscoveryCallback = std::make_unique<DeckLinkDeviceDiscoveryCallback>(*this);
        if (mDiscovery->InstallDeviceNotifications(mDiscoveryCallback.get()) != S_OK) {
            HalvoLog("Could not install device discovery callback object");
            mDiscovery->Release();
            mDiscovery = nullptr;
            mDiscoveryCallback.reset();
            return;
        }
        HalvoLog("Waiting for DeckLink devices");
        mInitializeResult = 0;
    });
    return mInitializeResult;
}

bool HVDeckLinkSource::supportsAutoFormat(IDeckLink* deckLink) {
    HRESULT result = S_OK;
    IDeckLinkProfileAttributes* attributes =
        queryInterface<IDeckLinkProfileAttributes>(deckLink, IID_IDeckLinkProfileAttributes, &result);
    if (!attributes) {
        HalvoLog("Could not obtain the IDeckLinkAttributes interface - result = %08x\n", uint32_t(result));
        return false;
    }
    bool flag = false;
    const bool ok = attributes->GetFlag(BMDDeckLinkSupportsInputFormatDetection, &flag) == S_OK && flag;
    attributes->Release();
    if (!ok) HalvoLog("Device does not support automatic mode detection\n");
    return ok;
}

int32_t HVDeckLinkSource::startDevice(const HVDeckLinkSourceDeviceRef& device, int64_t mode) {
    HalvoLog("HVDeckLinkSource startDevice: %s mode: %ld", device->description().c_str(), long(mode));
    if (device->started() && device->currentMode() == int32_t(mode)) {
        HalvoLog("HVDeckLinkSource startDevice but already runnning with that device and mode.");
        return 0;
    }
    if (device->started()) device->stopStream();
    device->mCurrentMode.store(int32_t(mode));
    const bool automatic = supportsAutoFormat(device->deckLink());
    if (!automatic) {
        for (const Value& format : device->formats()) {
            if (format.value("key", int64_t(-1)) != mode) continue;
            device->setFormatName(format.value("name", std::string()));
            const uint32_t dominance = format.value("field_dominance", uint32_t(0));
            device->setInterlaced(dominance == bmdLowerFieldFirst || dominance == bmdUpperFieldFirst);
        }
    }
    HRESULT result = S_OK;
    IDeckLinkInput* input = queryInterface<IDeckLinkInput>(device->deckLink(), IID_IDeckLinkInput, &result);
    if (!input) {
        HalvoLog("Could not obtain the IDeckLinkInput interface - result = %08x\n", uint32_t(result));
        return 1;
    }
    if (device->mDeckLinkInput) {
        device->mDeckLinkInput->SetCallback(nullptr);
        device->mDeckLinkInput->Release();
    }
    device->mDeckLinkInput = input;
    device->mCallback = std::make_unique<NotificationCallback>(input, *this, device);
    const char* failure = nullptr;
    if ((result = input->SetCallback(device->mCallback.get())) != S_OK) {
        failure = "Could not set callback - result = %08x\n";
    } else {
        const BMDDisplayMode displayMode = automatic ? bmdModeNTSC : BMDDisplayMode(mode);
        const BMDVideoInputFlags flags = automatic ? bmdVideoInputEnableFormatDetection : bmdVideoInputFlagDefault;
        if ((result = input->EnableVideoInput(displayMode, bmdFormat10BitYUV, flags)) != S_OK) {
            HalvoLog("trying bmdFormat8BitYUV");
            result = input->EnableVideoInput(displayMode, bmdFormat8BitYUV, flags);
        }
        if (result != S_OK) {
            failure = "Could not enable video input - result = %08x\n";
        } else if ((result = input->EnableAudioInput(bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger, 2)) !=
                   S_OK) {
            failure = "Could not enable audio input - result = %08x\n";
        } else {
            HalvoLog("Starting streams\n");
            if ((result = input->StartStreams()) != S_OK) failure = "Could not start capture - result = %08x\n";
        }
    }
    if (failure) {
        input->SetCallback(nullptr);
        input->Release();
        device->mDeckLinkInput = nullptr;
        device->mCallback.reset();
        HalvoLog(failure, uint32_t(result));
        return 1;
    }
    device->mStarted.store(true);
    return 0;
}

void HVDeckLinkSource::copyPixelBuffer(const DeckLinkFrameBytes& buffer, const HVDeckLinkSourceDeviceRef& device) {
    media::PixelBufferRef pooled;
    {
        std::lock_guard<std::mutex> hold(mLock);
        const uint32_t from = buffer.pixelFormat;
        const bool yuv = from == bmdFormat10BitYUV || from == bmdFormat8BitYUV;
        const uint32_t to = yuv ? media::kPixelFormat_422YpCbCr8 : media::kPixelFormat_32BGRA;
        pooled = device->pixelBufferManager()->pixelBufferFromPoolWithWidth(buffer.width, buffer.height, to, false);
        if (!pooled) {
            HalvoLog("pixelBufferFromPool fails");
            return;
        }
        pooled->lockBaseAddress();
        bool copied = true;
        if (from == bmdFormat10BitYUV) {
            unpackV210To2vuy(buffer.bytes, buffer.rowBytes, buffer.width, buffer.height, pooled->baseAddress(),
                             pooled->bytesPerRow());
        } else if (from == media::kPixelFormat_422YpCbCr8 || from == media::kPixelFormat_32BGRA) {
            const size_t row = size_t(buffer.width) * (from == media::kPixelFormat_32BGRA ? 4 : 2);
            for (int y = 0; y < buffer.height; ++y)
                std::memcpy(pooled->baseAddress() + size_t(y) * pooled->bytesPerRow(),
                            buffer.bytes + size_t(y) * buffer.rowBytes, std::min(row, buffer.rowBytes));
        } else {
            copied = false;
        }
        pooled->unlockBaseAddress();
        if (!copied) {
            HalvoLog("VTPixelTransferSessionTransferImage fails %d %s", -1, device->description().c_str());
            return;
        }
    }
    device->mFramesHandedOn.fetch_add(1);
    HVVideoInputRef input = device->input();
    if (!input) return;
    if (auto controller = HVVideoInputController::sharedController())
        controller->captureVideo(nullptr, pooled, nullptr, input);
}

void HVDeckLinkSource::addDevice(IDeckLink* deckLink) {
    HVDeckLinkSourceDeviceRef device = HVDeckLinkSourceDevice::initWithDeckLink(deckLink);
    if (!device) return;
    std::string list;
    {
        std::lock_guard<std::mutex> hold(mDevicesLock);
        mDeckLinkSourceDevices.push_back(device);
        for (const auto& d : mDeckLinkSourceDevices) list += (list.empty() ? "" : ", ") + d->description();
    }
    HalvoLog("add: DeckLink Devices: (%s)", list.c_str());
    NotificationCenter::defaultCenter().post(kDevicesChangedNotification, nullptr);
    NotificationCenter::defaultCenter().post(kDeckLinkDeviceAddedNotification, device);
}

void HVDeckLinkSource::removeDevice(IDeckLink* deckLink) {
    HVDeckLinkSourceDeviceRef device;
    std::string list;
    {
        std::lock_guard<std::mutex> hold(mDevicesLock);
        const auto it = std::find_if(mDeckLinkSourceDevices.begin(), mDeckLinkSourceDevices.end(),
                                     [&](const HVDeckLinkSourceDeviceRef& d) { return d->deckLink() == deckLink; });
        if (it != mDeckLinkSourceDevices.end()) {
            device = *it;
            mDeckLinkSourceDevices.erase(it);
        }
        for (const auto& d : mDeckLinkSourceDevices) list += (list.empty() ? "" : ", ") + d->description();
    }
    if (!device)
        HalvoLog("device %s removed but not found...", HVDeckLinkSourceDevice::persistentIDText(deckLink).c_str());
    HalvoLog("remove: DeckLink Devices: (%s)", list.c_str());
    NotificationCenter::defaultCenter().post(kDevicesChangedNotification, nullptr);
    NotificationCenter::defaultCenter().post(kDeckLinkDeviceRemovedNotification, device);
}

std::vector<HVDeckLinkSourceDeviceRef> HVDeckLinkSource::availableDevices() {
    std::lock_guard<std::mutex> hold(mDevicesLock);
    return mDeckLinkSourceDevices;
}

}  // namespace hv
