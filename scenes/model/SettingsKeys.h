#pragma once
// The settings keys of the scenes layer (scenes, overlays, sounds): each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include "platform/foundation/SettingKey.h"

namespace hv {

inline constexpr SettingKey kScenesDefault{"SCENES"};
inline constexpr SettingKey kCurrentSceneDefault{"CURRENT_SCENE"};
inline constexpr SettingKey kDefaultSourceModeDefault{"DEFAULT_SOURCE_MODE", 1};
inline constexpr SettingKey kPinnedOverlaysDefault{"PINNED_OVERLAYS"};
inline constexpr SettingKey kOverlaysKey{"OVERLAYS"};
inline constexpr SettingKey kOldTextOverlaysDefault{"TXT"};
inline constexpr SettingKey kSoundsDefault{"sounds"};
inline constexpr SettingKey kDontWarnAboutMusicDefault{"DONT_WARN_ABOUT_MUSIC"};
inline constexpr SettingKey kLastPromotedCommentPosKey{"lastPromotedCommentPos"};
inline constexpr SettingKey kLastPromotedCommentScaleKey{"lastPromotedCommentScale"};
inline constexpr SettingKey kLastPromotedCommentWidthKey{"lastPromotedCommentWidth"};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kScenesSettingsKeys[] = {
    &kScenesDefault,
    &kCurrentSceneDefault,
    &kDefaultSourceModeDefault,
    &kPinnedOverlaysDefault,
    &kOverlaysKey,
    &kOldTextOverlaysDefault,
    &kSoundsDefault,
    &kDontWarnAboutMusicDefault,
    &kLastPromotedCommentPosKey,
    &kLastPromotedCommentScaleKey,
    &kLastPromotedCommentWidthKey,
};

}  // namespace hv
