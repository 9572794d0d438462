// The driver calls through vtables: each method of the declarations must sit
// in the slot the vendor's header gives it. The table below is written from
// the Desktop Video SDK's Linux header (series 15): the methods in their
// declared order after IUnknown's three, and a protected virtual destructor
// closing each interface with two slots, which a derived interface's own
// methods follow.
#include "platform/decklink/DeckLinkAPI.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace hv::decklink {
namespace {

// The vtable slot a pointer to a virtual member names (in this ABI the
// pointer holds 1 + the slot's byte offset); -1 for a non-virtual one.
template <class Method>
std::ptrdiff_t slotOf(Method method) {
    static_assert(sizeof(Method) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &method, sizeof raw);
    if ((raw[0] & 1) == 0) return -1;
    return (raw[0] - 1) / std::ptrdiff_t(sizeof(void*));
}

struct Slot {
    std::string method;
    std::ptrdiff_t declared, vendor;
};

#define HV_SLOT(Interface, Method, vendor) \
    Slot { #Interface "::" #Method, slotOf(&Interface::Method), vendor }

TEST(DeckLinkSlots, EveryMethodSitsWhereTheVendorsHeaderPutsIt) {
    const Slot slots[] = {
        HV_SLOT(IUnknown, QueryInterface, 0),
        HV_SLOT(IUnknown, AddRef, 1),
        HV_SLOT(IUnknown, Release, 2),

        HV_SLOT(IDeckLinkVideoBuffer, GetBytes, 3),
        HV_SLOT(IDeckLinkVideoBuffer, StartAccess, 4),
        HV_SLOT(IDeckLinkVideoBuffer, EndAccess, 5),

        HV_SLOT(IDeckLinkVideoFrame, GetWidth, 3),
        HV_SLOT(IDeckLinkVideoFrame, GetHeight, 4),
        HV_SLOT(IDeckLinkVideoFrame, GetRowBytes, 5),
        HV_SLOT(IDeckLinkVideoFrame, GetPixelFormat, 6),
        HV_SLOT(IDeckLinkVideoFrame, GetFlags, 7),
        HV_SLOT(IDeckLinkVideoFrame, GetTimecode, 8),
        HV_SLOT(IDeckLinkVideoFrame, GetAncillaryData, 9),
        // 10 and 11: IDeckLinkVideoFrame's destructor.
        HV_SLOT(IDeckLinkVideoInputFrame, GetPixelFormat, 6),
        HV_SLOT(IDeckLinkVideoInputFrame, GetStreamTime, 12),
        HV_SLOT(IDeckLinkVideoInputFrame, GetHardwareReferenceTimestamp, 13),

        HV_SLOT(IDeckLinkAudioInputPacket, GetSampleFrameCount, 3),
        HV_SLOT(IDeckLinkAudioInputPacket, GetBytes, 4),
        HV_SLOT(IDeckLinkAudioInputPacket, GetPacketTime, 5),

        HV_SLOT(IDeckLinkDisplayMode, GetName, 3),
        HV_SLOT(IDeckLinkDisplayMode, GetDisplayMode, 4),
        HV_SLOT(IDeckLinkDisplayMode, GetWidth, 5),
        HV_SLOT(IDeckLinkDisplayMode, GetHeight, 6),
        HV_SLOT(IDeckLinkDisplayMode, GetFrameRate, 7),
        HV_SLOT(IDeckLinkDisplayMode, GetFieldDominance, 8),
        HV_SLOT(IDeckLinkDisplayMode, GetFlags, 9),
        HV_SLOT(IDeckLinkDisplayModeIterator, Next, 3),

        HV_SLOT(IDeckLinkInputCallback, VideoInputFormatChanged, 3),
        HV_SLOT(IDeckLinkInputCallback, VideoInputFrameArrived, 4),

        HV_SLOT(IDeckLinkInput, DoesSupportVideoMode, 3),
        HV_SLOT(IDeckLinkInput, GetDisplayMode, 4),
        HV_SLOT(IDeckLinkInput, GetDisplayModeIterator, 5),
        HV_SLOT(IDeckLinkInput, SetScreenPreviewCallback, 6),
        HV_SLOT(IDeckLinkInput, EnableVideoInput, 7),
        HV_SLOT(IDeckLinkInput, EnableVideoInputWithAllocatorProvider, 8),
        HV_SLOT(IDeckLinkInput, DisableVideoInput, 9),
        HV_SLOT(IDeckLinkInput, GetAvailableVideoFrameCount, 10),
        HV_SLOT(IDeckLinkInput, EnableAudioInput, 11),
        HV_SLOT(IDeckLinkInput, DisableAudioInput, 12),
        HV_SLOT(IDeckLinkInput, GetAvailableAudioSampleFrameCount, 13),
        HV_SLOT(IDeckLinkInput, StartStreams, 14),
        HV_SLOT(IDeckLinkInput, StopStreams, 15),
        HV_SLOT(IDeckLinkInput, PauseStreams, 16),
        HV_SLOT(IDeckLinkInput, FlushStreams, 17),
        HV_SLOT(IDeckLinkInput, SetCallback, 18),
        HV_SLOT(IDeckLinkInput, GetHardwareReferenceClock, 19),

        HV_SLOT(IDeckLinkProfileAttributes, GetFlag, 3),
        HV_SLOT(IDeckLinkProfileAttributes, GetInt, 4),
        HV_SLOT(IDeckLinkProfileAttributes, GetFloat, 5),
        HV_SLOT(IDeckLinkProfileAttributes, GetString, 6),

        HV_SLOT(IDeckLink, GetModelName, 3),
        HV_SLOT(IDeckLink, GetDisplayName, 4),
        HV_SLOT(IDeckLinkDeviceNotificationCallback, DeckLinkDeviceArrived, 3),
        HV_SLOT(IDeckLinkDeviceNotificationCallback, DeckLinkDeviceRemoved, 4),
        HV_SLOT(IDeckLinkDiscovery, InstallDeviceNotifications, 3),
        HV_SLOT(IDeckLinkDiscovery, UninstallDeviceNotifications, 4),

        HV_SLOT(IDeckLinkVideoConversion, ConvertFrame, 3),
        HV_SLOT(IDeckLinkVideoConversion, ConvertNewFrame, 4),
    };
    for (const Slot& slot : slots) EXPECT_EQ(slot.declared, slot.vendor) << slot.method;
}

// What crosses the calls besides the slots: the reference count is the Linux
// header's unsigned long (the driver reads eight bytes from our AddRef and
// Release), and the failure codes are the Linux header's, which the driver
// returns and the fake must return too.
TEST(DeckLinkSlots, ReferenceCountsAndResultCodesAreTheLinuxHeadersOwn) {
    EXPECT_TRUE((std::is_same_v<ULONG, unsigned long>));
    EXPECT_EQ(sizeof(ULONG), 8u);
    EXPECT_EQ(sizeof(HRESULT), 4u);
    const struct {
        const char* name;
        HRESULT declared;
        uint32_t vendor;
    } codes[] = {
        {"S_OK", S_OK, 0},
        {"S_FALSE", S_FALSE, 1},
        {"E_NOTIMPL", E_NOTIMPL, 0x80000001},
        {"E_INVALIDARG", E_INVALIDARG, 0x80000003},
        {"E_NOINTERFACE", E_NOINTERFACE, 0x80000004},
        {"E_FAIL", E_FAIL, 0x80000008},
        {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80000009},
    };
    for (const auto& code : codes) EXPECT_EQ(uint32_t(code.declared), code.vendor) << code.name;
    // The detected signal's flags: colour space, 3D and bit depth, one bit each.
    const uint32_t flags[] = {bmdDetectedVideoInputYCbCr422,     bmdDetectedVideoInputRGB444,
                              bmdDetectedVideoInputDualStream3D, bmdDetectedVideoInput12BitDepth,
                              bmdDetectedVideoInput10BitDepth,   bmdDetectedVideoInput8BitDepth};
    for (int bit = 0; bit < 6; ++bit) EXPECT_EQ(flags[bit], 1u << bit) << "flag " << bit;
}

}  // namespace
}  // namespace hv::decklink
