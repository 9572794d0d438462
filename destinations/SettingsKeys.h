#pragma once
// The settings keys of the destinations (comments, Facebook, YouTube): each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include "platform/foundation/SettingKey.h"

namespace hv {

inline constexpr SettingKey kAddGroupCodeKey{"ADD_GROUP_CODE"};
inline constexpr SettingKey kAmbientModeKey{"AMBIENT_MODE"};
inline constexpr SettingKey kAnimateReactionsKey{"ANIMATE_REACTIONS", true};
inline constexpr SettingKey kEmbeddableModeKey{"EMBEDDABLE_MODE", true};
inline constexpr SettingKey kShowTitleFieldKey{"SHOW_TITLE_FIELD"};
inline constexpr SettingKey kCurrentBroadcastKey{"current_broadcast"};
inline constexpr SettingKey kCurrentBroadcastAspectKey{"current_broadcast_aspect"};
inline constexpr SettingKey kVidaFileKey{"vida.file"};
inline constexpr SettingKey kNewMFKKey{"NEW_MFK"};
inline constexpr SettingKey kUploadMFKKey{"UPLOAD_MFK"};
inline constexpr SettingKey kYouTubePrivacyKey{"youTubePrivacy", "Public"};
inline constexpr SettingKey kNewYTLatencyKey{"NEW_YT_LATENCY", 1};
inline constexpr SettingKey kScheduledYTLatencyKey{"SCHEDULED_YT_LATENCY", 1};
inline constexpr SettingKey kTransientCommentsKey{"TRANSIENT_COMMENTS", false};
inline constexpr SettingKey kTransientCommentsSecondsKey{"TRANSIENT_COMMENTS_SECONDS", 15};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kDestinationsSettingsKeys[] = {
    &kNewMFKKey,         &kUploadMFKKey,          &kYouTubePrivacyKey,
    &kAddGroupCodeKey,   &kAmbientModeKey,        &kAnimateReactionsKey,       &kEmbeddableModeKey,
    &kShowTitleFieldKey, &kCurrentBroadcastKey,   &kCurrentBroadcastAspectKey, &kVidaFileKey,
    &kNewYTLatencyKey,   &kScheduledYTLatencyKey, &kTransientCommentsKey,      &kTransientCommentsSecondsKey,
};

}  // namespace hv
