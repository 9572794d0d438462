#pragma once
// The settings keys of the engine (audio, encoding, streaming, recording, destinations' common parts): each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include "platform/foundation/SettingKey.h"

namespace hv {

inline constexpr SettingKey kAspectRatioKey{"ASPECT_RATIO", double(16.0f / 9.0f)};
inline constexpr SettingKey kEchoCancelationKey{"ECHO_CANCELATION", false};
inline constexpr SettingKey kEULAAgreedKey{"EULA_AGREED"};
inline constexpr SettingKey kForceOpenGLKey{"FORCE_OPENGL"};
inline constexpr SettingKey kHDQualityKey{"HD_QUALITY"};
inline constexpr SettingKey kHighQualityAudioKey{"HIGH_QUALITY_AUDIO"};
inline constexpr SettingKey kMultiTrackRecordKey{"MULTI_TRACK_RECORD"};
inline constexpr SettingKey kRecordItKey{"RECORD_IT"};
inline constexpr SettingKey kRecordFolderKey{"RECORD_FOLDER"};
inline constexpr SettingKey kRTMPLogDebugKey{"RTMP_LOGDEBUG"};
inline constexpr SettingKey kStereoMicKey{"STEREO_MIC"};
inline constexpr SettingKey kUseDiscreteForMainScreenKey{"USE_DISCRETE_FOR_MAIN_SCREEN"};
inline constexpr SettingKey kShowBandwidthKey{"SHOW_BANDWIDTH"};
inline constexpr SettingKey kStreamURLsKey{"STREAM_URLS"};
inline constexpr SettingKey kLastDestKey{"last_dest"};
inline constexpr SettingKey kLiveNowDefault{"yt_livenow"};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kEngineSettingsKeys[] = {
    &kAspectRatioKey,   &kEchoCancelationKey,  &kEULAAgreedKey,       &kForceOpenGLKey,
    &kHDQualityKey,     &kHighQualityAudioKey, &kMultiTrackRecordKey, &kRecordItKey,
    &kRecordFolderKey,  &kRTMPLogDebugKey,     &kStereoMicKey,        &kUseDiscreteForMainScreenKey,
    &kShowBandwidthKey, &kStreamURLsKey,       &kLastDestKey,         &kLiveNowDefault,
};

}  // namespace hv
