#pragma once
// The DeckLink interfaces the studio calls, declared by us from the Desktop
// Video SDK's published documentation (interface and method names, argument
// order, the four-character codes), and the IIDs of the interfaces we query.
// Every interface is an abstract class of virtual methods in the documented
// order after QueryInterface, AddRef and Release, closed by a protected
// virtual destructor (so a derived interface's methods follow its base's
// destructor slots); the driver's library gives out objects of this shape.
// The methods are those we call: where the documented interface has others
// before them, the real driver's layout differs, which only a machine with
// the driver can check.
#include <cstdint>

namespace hv::decklink {

using HRESULT = int32_t;
using ULONG = uint32_t;
using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;
using BMDDisplayMode = uint32_t;
using BMDPixelFormat = uint32_t;
using BMDFieldDominance = uint32_t;
using BMDFrameFlags = uint32_t;
using BMDVideoInputFlags = uint32_t;
using BMDVideoInputFormatChangedEvents = uint32_t;
using BMDDetectedVideoInputFormatFlags = uint32_t;
using BMDAudioSampleRate = uint32_t;
using BMDAudioSampleType = uint32_t;
using BMDDeckLinkAttributeID = uint32_t;
using BMDTimecodeFormat = uint32_t;

// An interface identifier as the SDK passes it on Linux: sixteen bytes by value.
struct REFIID {
    uint8_t bytes[16];
};
bool operator==(const REFIID& a, const REFIID& b);
// "AF22762B-DFAC-4846-AA79-FA8883560995" → its bytes.
REFIID iidFromText(const char* text);

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = int32_t(0x80004005);
inline constexpr HRESULT E_NOINTERFACE = int32_t(0x80000004);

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
inline constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;
inline constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
inline constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;

inline constexpr const char* IID_IDeckLinkInput = "AF22762B-DFAC-4846-AA79-FA8883560995";
inline constexpr const char* IID_IDeckLinkAttributes = "ABC11843-D966-44CB-96E2-A1CB5D3135C4";

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IDeckLinkTimecode;
class IDeckLinkVideoFrameAncillary;

class IDeckLinkVideoFrame : public IUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
    virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;

protected:
    virtual ~IDeckLinkVideoFrame() = default;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
    virtual HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) = 0;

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
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat format, BMDVideoInputFlags flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT EnableAudioInput(BMDAudioSampleRate rate, BMDAudioSampleType type, uint32_t channels) = 0;
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;

protected:
    virtual ~IDeckLinkInput() = default;
};

class IDeckLinkAttributes : public IUnknown {
public:
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID id, bool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAttributeID id, int64_t* value) = 0;

protected:
    virtual ~IDeckLinkAttributes() = default;
};

class IDeckLink : public IUnknown {
public:
    virtual HRESULT GetModelName(const char** name) = 0;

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

protected:
    virtual ~IDeckLinkVideoConversion() = default;
};

// The library's entry points.
using CreateDiscoveryFunction = IDeckLinkDiscovery* (*)();
using CreateConversionFunction = IDeckLinkVideoConversion* (*)();
inline constexpr const char* kCreateDiscoveryEntry = "CreateDeckLinkDiscoveryInstance_0001";
inline constexpr const char* kCreateConversionEntry = "CreateVideoConversionInstance_0001";

}  // namespace hv::decklink
