#pragma once
// The settings keys of the video layer (inputs, screen capture, compositor, player): each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include "platform/foundation/SettingKey.h"

namespace hv {

// The sources the source menus leave out unless the user adds them back.
inline Value excludedFromSwitcher() {
    return Value::array({"Spexia", "Camtasia", "CDC85FD0-E73A-4FC2-B3A8-EA237D6990E0",
                         "CDC85FD0-E73A-4FC2-B3A8-EA237D6990E1", "-SampleVideo", "1-WirecastVirtualCamera",
                         "EOSWebcam"});
}

inline constexpr SettingKey kStreamHeightKey{"STREAM_HEIGHT", 720};
inline constexpr SettingKey kFPSKey{"FPS", 30};
inline constexpr SettingKey kAutoPlayKey{"AUTO_PLAY", true};
inline constexpr SettingKey kTransitionEffectKey{"TRANSITION_EFFECT", 0};
inline constexpr SettingKey kFadeOutKey{"FADE_OUT", true};
inline constexpr SettingKey kCroppingModeKey{"CROPPING_MODE"};
inline constexpr SettingKey kCursorScaleKey{"CURSOR_SCALE", 1.0};
inline constexpr SettingKey kOptimizeForKey{"OPTIMIZE_FOR", 0};
inline constexpr SettingKey kShowCursorKey{"SHOW_CURSOR", true};
inline constexpr SettingKey kShowDesktopKey{"SHOW_DESKTOP", true};
inline constexpr SettingKey kShowIconsKey{"SHOW_ICONS", true};
inline constexpr SettingKey kAddMarginKey{"ADD_MARGIN", true};
inline constexpr SettingKey kShowClicksKey{"SHOW_CLICKS", true};
inline constexpr SettingKey kUseDisplayStreamKey{"USE_DISPLAYSTREAM"};
inline constexpr SettingKey kScreenCallAppOwnerKey{"SCREEN_CALL_APP_OWNER"};
inline constexpr SettingKey kShowActiveSpeakerDefault{"SHOW_ACTIVE_SPEAKER"};
inline constexpr SettingKey kExcludedFromSwitcherDefault{"excluded_from_switcher", excludedFromSwitcher};
inline constexpr SettingKey kDefaultCamDefault{"DEFAULT_CAM"};
inline constexpr SettingKey kFullScreenTitlesDefault{"FULL_SCREEN_TITLES", true};
inline constexpr SettingKey kLastCameraDefault{"last_camera"};
inline constexpr SettingKey kSimulateNoCamDefault{"SIMULATE_NO_CAM"};
inline constexpr SettingKey kLastDeckLinkModeDefault{"last_decklink_mode"};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kVideoSettingsKeys[] = {
    &kStreamHeightKey,
    &kFPSKey,
    &kAutoPlayKey,
    &kTransitionEffectKey,
    &kFadeOutKey,
    &kCroppingModeKey,
    &kCursorScaleKey,
    &kOptimizeForKey,
    &kShowCursorKey,
    &kShowDesktopKey,
    &kShowIconsKey,
    &kAddMarginKey,
    &kShowClicksKey,
    &kUseDisplayStreamKey,
    &kScreenCallAppOwnerKey,
    &kShowActiveSpeakerDefault,
    &kExcludedFromSwitcherDefault,
    &kDefaultCamDefault,
    &kFullScreenTitlesDefault,
    &kLastCameraDefault,
    &kSimulateNoCamDefault,
    &kLastDeckLinkModeDefault,
};

}  // namespace hv
