/*
 * Holds the part of a capture device that does not depend on its source: the active format with
 * its frame durations, and the focus, exposure and white balance modes. The modes are mapped onto
 * V4L2 controls: a setter first asks its support check, which looks the control up through
 * controlInfo() in the list the subclass supplies, and then writes with setControlValue(). The
 * active format index and the two durations belong together and are read and changed under mMutex.
 * The format list is filled by the constructor and stays as it is, so it is searched without the
 * lock.
 */
#include "platform/avio/CaptureDevice.h"

#include <linux/videodev2.h>

#include <algorithm>

namespace hv::avio {

// The header gives these values as plain numbers and does not include linux/videodev2.h. The
// checks stop the build if a number differs from the kernel's.
static_assert(kCaptureControl_Brightness == V4L2_CID_BRIGHTNESS);
static_assert(kCaptureControl_Contrast == V4L2_CID_CONTRAST);
static_assert(kCaptureControl_Saturation == V4L2_CID_SATURATION);
static_assert(kCaptureControl_AutoWhiteBalance == V4L2_CID_AUTO_WHITE_BALANCE);
static_assert(kCaptureControl_Gain == V4L2_CID_GAIN);
static_assert(kCaptureControl_WhiteBalanceTemperature == V4L2_CID_WHITE_BALANCE_TEMPERATURE);
static_assert(kCaptureControl_Sharpness == V4L2_CID_SHARPNESS);
static_assert(kCaptureControl_ExposureAuto == V4L2_CID_EXPOSURE_AUTO);
static_assert(kCaptureControl_ExposureAbsolute == V4L2_CID_EXPOSURE_ABSOLUTE);
static_assert(kCaptureControl_FocusAbsolute == V4L2_CID_FOCUS_ABSOLUTE);
static_assert(kCaptureControl_FocusAuto == V4L2_CID_FOCUS_AUTO);
static_assert(kCaptureExposureAuto_Auto == V4L2_EXPOSURE_AUTO);
static_assert(kCaptureExposureAuto_Manual == V4L2_EXPOSURE_MANUAL);
static_assert(kCaptureExposureAuto_ShutterPriority == V4L2_EXPOSURE_SHUTTER_PRIORITY);
static_assert(kCaptureExposureAuto_AperturePriority == V4L2_EXPOSURE_APERTURE_PRIORITY);

// Compares the item's own index, not its place in the list, since a device may leave gaps. With
// items 1 and 3, index 3 is found and index 0 is not.
bool CaptureControlInfo::hasMenuItem(int64_t index) const {
    return std::any_of(menuItems.begin(), menuItems.end(), [&](const MenuItem& item) { return item.index == index; });
}

CaptureDevice::CaptureDevice(CaptureDeviceIdentity identity, std::vector<CaptureFormat> formats)
    : mIdentity(std::move(identity)), mFormats(std::move(formats)) {
    // Both durations take the range's shortest one, which fixes the rate at its highest: a range
    // from 1/60 to 1/5 second starts at 60 frames per second. Without formats or ranges they stay
    // invalid.
    if (!mFormats.empty() && !mFormats.front().videoSupportedFrameRateRanges.empty()) {
        const CaptureFrameRateRange& range = mFormats.front().videoSupportedFrameRateRanges.front();
        mActiveMinFrameDuration = range.minFrameDuration;
        mActiveMaxFrameDuration = range.minFrameDuration;
    }
}

bool CaptureDevice::hasMediaType(CaptureMediaType type) const {
    switch (type) {
    case CaptureMediaType::Video:
        return mIdentity.hasVideo;
    case CaptureMediaType::Audio:
        return mIdentity.hasAudio;
    case CaptureMediaType::Muxed:
        return false;  // no device of ours carries both in one stream
    }
    return false;
}

// Takes no mutex and gives no exclusive access; it tells only whether the device is connected at
// this moment. The setters below do their own locking. The error text is written only on failure
// and may be left out by passing null.
bool CaptureDevice::lockForConfiguration(std::string* error) {
    if (isConnected()) return true;
    if (error) *error = "The device " + mIdentity.localizedName + " is no longer connected.";
    return false;
}

// Empty because lockForConfiguration() holds nothing that needs releasing.
void CaptureDevice::unlockForConfiguration() {}

CaptureFormat CaptureDevice::activeFormat() const {
    std::lock_guard lock(mMutex);
    // A device without formats yields a default CaptureFormat.
    return mActiveFormat < mFormats.size() ? mFormats[mActiveFormat] : CaptureFormat{};
}

// The result points into mFormats, which setActiveFormat() relies on to work out the index.
const CaptureFormat* CaptureDevice::findFormat(const CaptureFormat& format) const {
    for (const auto& candidate : mFormats) {
        if (candidate.sameFormat(format)) return &candidate;
    }
    return nullptr;
}

bool CaptureDevice::setActiveFormat(const CaptureFormat& format) {
    const CaptureFormat* found = findFormat(format);
    if (!found) return false;
    std::lock_guard lock(mMutex);
    // Subtracting the start of the list turns the pointer into an index, 2 for the third format.
    // This comes before the duration check, which tests against the active format.
    mActiveFormat = size_t(found - mFormats.data());
    // Durations the new format cannot run at fall back to its first range's highest rate.
    if (!durationFitsActiveFormat(mActiveMinFrameDuration) || !durationFitsActiveFormat(mActiveMaxFrameDuration)) {
        // If one duration does not fit, both are replaced. Going from 1/60 second to a format
        // whose only range is 1/30 to 1/5 sets both to 1/30.
        const auto& ranges = found->videoSupportedFrameRateRanges;
        mActiveMinFrameDuration = ranges.empty() ? media::MediaTime::invalid() : ranges.front().minFrameDuration;
        mActiveMaxFrameDuration = mActiveMinFrameDuration;
    }
    return true;
}

media::MediaTime CaptureDevice::activeVideoMinFrameDuration() const {
    std::lock_guard lock(mMutex);
    return mActiveMinFrameDuration;
}

media::MediaTime CaptureDevice::activeVideoMaxFrameDuration() const {
    std::lock_guard lock(mMutex);
    return mActiveMaxFrameDuration;
}

// Call with mMutex held: it reads mActiveFormat and does not lock, since the mutex is not
// recursive. Both ends of a range count as inside, and a duration that falls between two ranges is
// refused.
bool CaptureDevice::durationFitsActiveFormat(const media::MediaTime& duration) const {
    if (!duration.isValid() || mActiveFormat >= mFormats.size()) return false;
    for (const auto& range : mFormats[mActiveFormat].videoSupportedFrameRateRanges) {
        if (duration >= range.minFrameDuration && duration <= range.maxFrameDuration) return true;
    }
    return false;
}

bool CaptureDevice::setActiveVideoMinFrameDuration(const media::MediaTime& duration) {
    std::lock_guard lock(mMutex);
    // A refused duration leaves the earlier one in place.
    if (!durationFitsActiveFormat(duration)) return false;
    mActiveMinFrameDuration = duration;
    return true;
}

bool CaptureDevice::setActiveVideoMaxFrameDuration(const media::MediaTime& duration) {
    std::lock_guard lock(mMutex);
    if (!durationFitsActiveFormat(duration)) return false;
    mActiveMaxFrameDuration = duration;
    return true;
}

std::optional<CaptureControlInfo> CaptureDevice::controlInfo(uint32_t id) const {
    // Asks for the complete control list on each call, so the answer reflects the device's present
    // state at the cost of a full listing. The match is returned as a copy because the list ends
    // with the loop.
    for (auto& info : controls()) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

namespace {

// A control the device does not have counts as not writable. One marked inactive still counts as
// writable.
bool writable(const std::optional<CaptureControlInfo>& info) { return info && !info->readOnly; }

}  // namespace

// Focus: locked and continuous both need the automatic-focus switch.
bool CaptureDevice::isFocusModeSupported(CaptureFocusMode mode) const {
    // The control is a plain on/off switch, which has no setting for focusing once and then
    // holding.
    if (mode == CaptureFocusMode::AutoFocus) return false;
    return writable(controlInfo(kCaptureControl_FocusAuto));
}

bool CaptureDevice::setFocusMode(CaptureFocusMode mode) {
    if (!isFocusModeSupported(mode)) return false;
    return setControlValue(kCaptureControl_FocusAuto, mode == CaptureFocusMode::ContinuousAutoFocus ? 1 : 0);
}

// Exposure: locked is the manual mode; continuous is full automatic, or
// aperture priority on cameras (most webcams) that have a fixed aperture.
bool CaptureDevice::isExposureModeSupported(CaptureExposureMode mode) const {
    // A writable control is not enough: the device must also list the menu entry the mode would
    // write.
    auto info = controlInfo(kCaptureControl_ExposureAuto);
    if (!writable(info)) return false;
    switch (mode) {
    case CaptureExposureMode::Locked:
        return info->hasMenuItem(kCaptureExposureAuto_Manual);
    case CaptureExposureMode::ContinuousAutoExposure:
        return info->hasMenuItem(kCaptureExposureAuto_Auto) || info->hasMenuItem(kCaptureExposureAuto_AperturePriority);
    case CaptureExposureMode::AutoExpose:
        return false;
    }
    return false;
}

bool CaptureDevice::setExposureMode(CaptureExposureMode mode) {
    auto info = controlInfo(kCaptureControl_ExposureAuto);
    if (!isExposureModeSupported(mode)) return false;
    if (mode == CaptureExposureMode::Locked)
        return setControlValue(kCaptureControl_ExposureAuto, kCaptureExposureAuto_Manual);
    // Full automatic wins when both entries exist. A camera that offers only entries 1 and 3 gets
    // 3, aperture priority.
    const int64_t automatic = info->hasMenuItem(kCaptureExposureAuto_Auto) ? kCaptureExposureAuto_Auto
                                                                           : kCaptureExposureAuto_AperturePriority;
    return setControlValue(kCaptureControl_ExposureAuto, automatic);
}

bool CaptureDevice::isWhiteBalanceModeSupported(CaptureWhiteBalanceMode mode) const {
    // As with focus, a single automatic adjustment cannot be expressed by the switch.
    if (mode == CaptureWhiteBalanceMode::AutoWhiteBalance) return false;
    return writable(controlInfo(kCaptureControl_AutoWhiteBalance));
}

bool CaptureDevice::setWhiteBalanceMode(CaptureWhiteBalanceMode mode) {
    if (!isWhiteBalanceModeSupported(mode)) return false;
    // Locking only turns the automatic switch off; the white balance temperature control is not
    // written.
    return setControlValue(kCaptureControl_AutoWhiteBalance,
                           mode == CaptureWhiteBalanceMode::ContinuousAutoWhiteBalance ? 1 : 0);
}

}  // namespace hv::avio
