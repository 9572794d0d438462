#pragma once
// The capture-card driver's interfaces, declared by us from the Desktop Video
// SDK's published Linux header (series 15): every interface the studio
// calls, or implements for the driver to call, is declared whole, its
// methods in the header's order, so that a call through the real
// libDeckLinkAPI.so lands on the method meant. The interface identifiers and
// the library's entry points are those of the same release.
//
// The shape the driver gives out and expects: an abstract class whose
// virtual methods follow QueryInterface, AddRef and Release in the declared
// order, closed by a protected virtual destructor (two slots in this ABI),
// so that a derived interface's methods follow its base's destructor slots.
// IUnknown itself has no destructor. tests: DeckLinkSlots_test pins each
// method's slot against a table written from the vendor's header.
//
// A frame's pixels are not read through the frame itself: the frame answers
// QueryInterface for IDeckLinkVideoBuffer, whose bytes may be read between
// StartAccess and EndAccess.
#include <cstdint>

namespace hv::decklink {

using HRESULT = int32_t;
// The Linux header's reference count: unsigned long, eight bytes on x86-64
// (the driver reads all of it from the callbacks the studio hands over).
using ULONG = unsigned long;
using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;
using BMDDisplayMode = uint32_t;
using BMDPixelFormat = uint32_t;
using BMDFieldDominance = uint32_t;
using BMDDisplayModeFlags = uint32_t;
using BMDFrameFlags = uint32_t;
using BMDVideoInputFlags = uint32_t;
using BMDVideoInputFormatChangedEvents = uint32_t;
using BMDDetectedVideoInputFormatFlags = uint32_t;
using BMDAudioSampleRate = uint32_t;
using BMDAudioSampleType = uint32_t;
using BMDDeckLinkAttributeID = uint32_t;
using BMDTimecodeFormat = uint32_t;
using BMDVideoConnection = uint32_t;
using BMDVideoInputConversionMode = uint32_t;
using BMDSupportedVideoModeFlags = uint32_t;
using BMDBufferAccessFlags = uint32_t;
using BMDColorspace = uint32_t;

// An interface identifier as the SDK passes it on Linux: sixteen bytes by value.
struct REFIID {
    uint8_t bytes[16];
};
bool operator==(const REFIID& a, const REFIID& b);
// "4095DB82-E294-4B8C-AAA8-3B9E80C49336" → its bytes.
REFIID iidFromText(const char* text);

// The Linux header's own values, not the Windows ones of the same names.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = int32_t(0x80000001);
inline constexpr HRESULT E_FAIL = int32_t(0x80000008);
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80000004);
inline constexpr HRESULT E_INVALIDARG = int32_t(0x80000003);
inline constexpr HRESULT E_ACCESSDENIED = int32_t(0x80000009);

constexpr uint32_t code(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

inline constexpr BMDDisplayMode bmdModeNTSC = code("ntsc");
inline constexpr BMDPixelFormat bmdFormat8BitYUV = code("2vuy");
inline constexpr BMDPixelFormat bmdFormat10BitYUV = code("v210");
inline constexpr BMDPixelFormat bmdFormat8BitBGRA = code("BGRA");
inline constexpr BMDPixelFormat bmdFormat10BitRGB = code("r210");
inline constexpr BMDPixelFormat bmdFormat10BitRGBXLE = code("R10l");
inline constexpr BMDPixelFormat bmdFormat10BitRGBX = code("R10b");
inline constexpr BMDPixelFormat bmdFormat12BitRGB = code("R12B");
inline constexpr BMDPixelFormat bmdFormat12BitRGBLE = code("R12L");
inline constexpr BMDFieldDominance bmdUnknownFieldDominance = 0;
inline constexpr BMDFieldDominance bmdLowerFieldFirst = code("lowr");
inline constexpr BMDFieldDominance bmdUpperFieldFirst = code("uppr");
inline constexpr BMDFieldDominance bmdProgressiveFrame = code("prog");
inline constexpr BMDFieldDominance bmdProgressiveSegmentedFrame = code("psf ");
inline constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInputFormatDetection = code("infd");
inline constexpr BMDDeckLinkAttributeID BMDDeckLinkPersistentID = code("peid");
inline constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
inline constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1;
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1;
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 2;
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 4;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 2;
// The driver sets these beside the colour space: read the flags bit by bit.
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputDualStream3D = 1u << 2;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput12BitDepth = 1u << 3;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput10BitDepth = 1u << 4;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInput8BitDepth = 1u << 5;
inline constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;
inline constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
inline constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;
inline constexpr BMDBufferAccessFlags bmdBufferAccessRead = 1;
inline constexpr BMDBufferAccessFlags bmdBufferAccessWrite = 2;
inline constexpr BMDBufferAccessFlags bmdBufferAccessReadAndWrite = 3;

inline constexpr const char* IID_IDeckLinkInput = "4095DB82-E294-4B8C-AAA8-3B9E80C49336";
inline constexpr const char* IID_IDeckLinkProfileAttributes = "17D4BF8E-4911-473A-80A0-731CF6FF345B";
inline constexpr const char* IID_IDeckLinkVideoBuffer = "CCB4B64A-5C86-4E02-B778-885D352709FE";
inline constexpr const char* IID_IDeckLinkVideoFrame = "6502091C-615F-4F51-BAF6-45C4256DD5B0";
inline constexpr const char* IID_IDeckLinkVideoInputFrame = "C9ADD3D2-BE52-488D-AB2D-7FDEF7AF0C95";

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Interfaces only passed along, never called.
class IDeckLinkTimecode;
class IDeckLinkVideoFrameAncillary;
class IDeckLinkScreenPreviewCallback;
class IDeckLinkVideoBufferAllocatorProvider;

class IDeckLinkVideoBuffer : public IUnknown {
public:
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT StartAccess(BMDBufferAccessFlags flags) = 0;
    virtual HRESULT EndAccess(BMDBufferAccessFlags flags) = 0;

protected:
    virtual ~IDeckLinkVideoBuffer() = default;
};

class IDeckLinkVideoFrame : public IUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
    virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;

protected:
    virtual ~IDeckLinkVideoFrame() = default;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
    virtual HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) = 0;
    virtual HRESULT GetHardwareReferenceTimestamp(BMDTimeScale timeScale, BMDTimeValue* frameTime,
                                                  BMDTimeValue* frameDuration) = 0;

protected:
    virtual ~IDeckLinkVideoInputFrame() = default;
};

class IDeckLinkAudioInputPacket : public IUnknown {
public:
    virtual long GetSampleFrameCount() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) = 0;

protected:
    virtual ~IDeckLinkAudioInputPacket() = default;
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    virtual HRESULT GetName(const char** name) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
    virtual BMDFieldDominance GetFieldDominance() = 0;
    virtual BMDDisplayModeFlags GetFlags() = 0;

protected:
    virtual ~IDeckLinkDisplayMode() = default;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;

protected:
    virtual ~IDeckLinkDisplayModeIterator() = default;
};

class IDeckLinkInputCallback : public IUnknown {
public:
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents events, IDeckLinkDisplayMode* mode,
                                            BMDDetectedVideoInputFormatFlags flags) = 0;
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* video, IDeckLinkAudioInputPacket* audio) = 0;

protected:
    virtual ~IDeckLinkInputCallback() = default;
};

class IDeckLinkInput : public IUnknown {
public:
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                         BMDPixelFormat requestedPixelFormat, BMDVideoInputConversionMode conversion,
                                         BMDSupportedVideoModeFlags flags, BMDDisplayMode* actualMode,
                                         bool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultDisplayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) = 0;
    virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) = 0;
    virtual HRESULT EnableVideoInputWithAllocatorProvider(BMDDisplayMode mode, BMDPixelFormat format,
                                                          BMDVideoInputFlags flags,
                                                          IDeckLinkVideoBufferAllocatorProvider* provider) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT GetAvailableVideoFrameCount(uint32_t* availableFrameCount) = 0;
    virtual HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels) = 0;
    virtual HRESULT DisableAudioInput() = 0;
    virtual HRESULT GetAvailableAudioSampleFrameCount(uint32_t* availableSampleFrameCount) = 0;
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;
    virtual HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue* hardwareTime,
                                              BMDTimeValue* timeInFrame, BMDTimeValue* ticksPerFrame) = 0;

protected:
    virtual ~IDeckLinkInput() = default;
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkAttributeID id, double* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkAttributeID id, const char** value) = 0;

protected:
    virtual ~IDeckLinkProfileAttributes() = default;
};

class IDeckLink : public IUnknown {
public:
    virtual HRESULT GetModelName(const char** name) = 0;
    virtual HRESULT GetDisplayName(const char** name) = 0;

protected:
    virtual ~IDeckLink() = default;
};

class IDeckLinkDeviceNotificationCallback : public IUnknown {
public:
    virtual HRESULT DeckLinkDeviceArrived(IDeckLink* device) = 0;
    virtual HRESULT DeckLinkDeviceRemoved(IDeckLink* device) = 0;

protected:
    virtual ~IDeckLinkDeviceNotificationCallback() = default;
};

class IDeckLinkDiscovery : public IUnknown {
public:
    virtual HRESULT InstallDeviceNotifications(IDeckLinkDeviceNotificationCallback* callback) = 0;
    virtual HRESULT UninstallDeviceNotifications() = 0;

protected:
    virtual ~IDeckLinkDiscovery() = default;
};

class IDeckLinkVideoConversion : public IUnknown {
public:
    virtual HRESULT ConvertFrame(IDeckLinkVideoFrame* source, IDeckLinkVideoFrame* destination) = 0;
    virtual HRESULT ConvertNewFrame(IDeckLinkVideoFrame* source, BMDPixelFormat pixelFormat, BMDColorspace colorspace,
                                    IDeckLinkVideoBuffer* buffer, IDeckLinkVideoFrame** destination) = 0;

protected:
    virtual ~IDeckLinkVideoConversion() = default;
};

// The library's entry points.
using CreateDiscoveryFunction = IDeckLinkDiscovery* (*)();
using CreateConversionFunction = IDeckLinkVideoConversion* (*)();
inline constexpr const char* kCreateDiscoveryEntry = "CreateDeckLinkDiscoveryInstance_0003";
inline constexpr const char* kCreateConversionEntry = "CreateVideoConversionInstance_0002";

}  // namespace hv::decklink
