#pragma once
// The settings keys of the studio's controller and shell: each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/foundation/SettingKey.h"

namespace hv {

// The text boxes' background: black at half opacity, stored as a colour's data
// (red, green, blue and alpha as four 32-bit floats in the machine's byte order).
inline Value lastBackgroundColour() {
    const float parts[4] = {0, 0, 0, 0.5f};
    std::vector<std::uint8_t> bytes(sizeof parts);
    std::memcpy(bytes.data(), parts, sizeof parts);
    return Value::binary(std::move(bytes));
}

inline constexpr SettingKey kAllowDirectOutToMainScreenKey{"ALLOW_DIRECT_OUT_TO_MAIN_SCREEN"};
inline constexpr SettingKey kAlwaysOnAppAudioKey{"ALWAYS_ON_APP_AUDIO"};
inline constexpr SettingKey kAppAudioKey{"APP_AUDIO", true};
inline constexpr SettingKey kAutoMuteKey{"AUTO_MUTE", true};
inline constexpr SettingKey kCommentNotesKey{"COMMENT_NOTES", true};
inline constexpr SettingKey kLastBkgndKey{"DA_LAST_BKGND", lastBackgroundColour};
inline constexpr SettingKey kLastBkgndCommentKey{"DA_LAST_BKGND_COMMENT"};
inline constexpr SettingKey kUseBkgndKey{"USE_BKGND", true};
inline constexpr SettingKey kUseBkgndCommentKey{"USE_BKGND_COMMENT"};
inline constexpr SettingKey kDontAskAboutAppAudioVersionKey{"DONT_ASK_ABOUT_APP_AUDIO_VERSION"};
inline constexpr SettingKey kDontWarnAboutVidaDemoModeKey{"DONT_WARN_ABOUT_VIDA_DEMO_MODE"};
inline constexpr SettingKey kLastFontCommentTitleKey{"LAST_FONT_COMMENT_TITLE"};
inline constexpr SettingKey kLastFrgndKey{"LAST_FRGND"};
inline constexpr SettingKey kMicDelayFramesKey{"MIC_DELAY_FRAMES"};
inline constexpr SettingKey kPIPAboveOverlaysKey{"PIP_ABOVE_OVERLAYS", true};
inline constexpr SettingKey kScreenCapModeKey{"SCREEN_CAP_MODE"};
inline constexpr SettingKey kShowCommentsKey{"SHOW_COMMENTS", true};
inline constexpr SettingKey kShowControlsKey{"SHOW_CONTROLS", true};
inline constexpr SettingKey kShowEffectsKey{"SHOW_EFFECTS", true};
inline constexpr SettingKey kShowLevelsKey{"SHOW_LEVELS", true};
inline constexpr SettingKey kShowOverlayKey{"SHOW_Overlay", true};
inline constexpr SettingKey kShowSceneKey{"SHOW_Scene", true};
inline constexpr SettingKey kShowSoundKey{"SHOW_Sound"};
inline constexpr SettingKey kSimulateNoMicKey{"SIMULATE_NO_MIC"};
inline constexpr SettingKey kSoundEffectsKey{"SOUND_EFFECTS", true};
inline constexpr SettingKey kTweetItKey{"TWEET_IT", true};
inline constexpr SettingKey kWindowsTopmostKey{"WINDOWS_TOPMOST"};
// The folders the user picked green-screen backdrops from (an array of paths):
// a scene's backdrop may name their files; a record naming another folder is refused.
inline constexpr SettingKey kBackdropFoldersKey{"BACKDROP_FOLDERS"};
// The main window's frame as the window system keeps it; none before the
// first start placed the window.
inline constexpr SettingKey kMainWindowFrameKey{"NSWindow Frame MainWindow"};
inline constexpr SettingKey kCurrentYTCatKey{"current_yt_cat"};
inline constexpr SettingKey kYTCatsKey{"yt_cats"};
inline constexpr SettingKey kDirectOutputAudioKey{"directOutputAudio"};
inline constexpr SettingKey kDirectOutputDisplayKey{"directOutputDisplay"};
inline constexpr SettingKey kLastDirectOutputAudioKey{"last_directOutputAudio"};
inline constexpr SettingKey kLastDirectOutputDisplayKey{"last_directOutputDisplay"};
inline constexpr SettingKey kFirstScreenKey{"first-screen"};
inline constexpr SettingKey kFirstOverlayKey{"first_overlay"};
inline constexpr SettingKey kSecondOverlayKey{"secondd_overlay"};
inline constexpr SettingKey kLastPromotedCommentAllScenesKey{"lastPromotedCommentAllScenes"};
inline constexpr SettingKey kLastLastMic2Key{"last_last_mic_2"};
inline constexpr SettingKey kLastSourceKey{"last_source"};
inline constexpr SettingKey kMic2PlaythroughEnabledKey{"mic2PlaythroughEnabled", true};
inline constexpr SettingKey kNDIOutputSettingKey{"ndiOutputSetting"};
inline constexpr SettingKey kSharingOutputSettingKey{"sharingOutputSetting"};
inline constexpr SettingKey kVirtualCamOutputSettingKey{"virtualCamOutputSetting"};
inline constexpr SettingKey kVolumeBus1Key{"volumebus_1"};
inline constexpr SettingKey kPictureSettingsDisclosureKey{"pictureSettingsDisclosure", true};
inline constexpr SettingKey kGreenScreenDisclosureKey{"greenScreenDisclosure", true};
inline constexpr SettingKey kPTZDisclosureKey{"ptzDisclosure", true};
inline constexpr SettingKey kCameraOptionsDisclosureKey{"cameraOptionsDisclosure", true};
inline constexpr SettingKey kTestURLKey{"CONNECTIVITY_TEST_URL"};
inline constexpr SettingKey kHostKey{"REACHABILITY_HOST"};
inline constexpr SettingKey kAppSleepDisabledKey{"NSAppSleepDisabled"};
inline constexpr SettingKey kTermsPageKey{"TERMS_PAGE"};
inline constexpr SettingKey kLastFontKey{"LAST_FONT"};
inline constexpr SettingKey kLastFontCommentKey{"LAST_FONT_COMMENT"};
inline constexpr SettingKey kLastFrgndCommentKey{"LAST_FRGND_COMMENT"};
inline constexpr SettingKey kLastFrgndCommentTitleKey{"LAST_FRGND_COMMENT_TITLE"};
inline constexpr SettingKey kLastMicKey{"last_mic"};
inline constexpr SettingKey kLastMic2Key{"last_mic_2"};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kAppSettingsKeys[] = {
    &kAllowDirectOutToMainScreenKey,
    &kAlwaysOnAppAudioKey,
    &kAppAudioKey,
    &kAutoMuteKey,
    &kCommentNotesKey,
    &kLastBkgndKey,
    &kLastBkgndCommentKey,
    &kUseBkgndKey,
    &kUseBkgndCommentKey,
    &kDontAskAboutAppAudioVersionKey,
    &kDontWarnAboutVidaDemoModeKey,
    &kLastFontCommentTitleKey,
    &kLastFrgndKey,
    &kMicDelayFramesKey,
    &kPIPAboveOverlaysKey,
    &kScreenCapModeKey,
    &kShowCommentsKey,
    &kShowControlsKey,
    &kShowEffectsKey,
    &kBackdropFoldersKey,
    &kShowLevelsKey,
    &kShowOverlayKey,
    &kShowSceneKey,
    &kShowSoundKey,
    &kSimulateNoMicKey,
    &kSoundEffectsKey,
    &kTweetItKey,
    &kWindowsTopmostKey,
    &kMainWindowFrameKey,
    &kCurrentYTCatKey,
    &kYTCatsKey,
    &kDirectOutputAudioKey,
    &kDirectOutputDisplayKey,
    &kLastDirectOutputAudioKey,
    &kLastDirectOutputDisplayKey,
    &kFirstScreenKey,
    &kFirstOverlayKey,
    &kSecondOverlayKey,
    &kLastPromotedCommentAllScenesKey,
    &kLastLastMic2Key,
    &kLastSourceKey,
    &kMic2PlaythroughEnabledKey,
    &kNDIOutputSettingKey,
    &kSharingOutputSettingKey,
    &kVirtualCamOutputSettingKey,
    &kVolumeBus1Key,
    &kPictureSettingsDisclosureKey,
    &kGreenScreenDisclosureKey,
    &kPTZDisclosureKey,
    &kCameraOptionsDisclosureKey,
    &kTestURLKey,
    &kHostKey,
    &kAppSleepDisabledKey,
    &kTermsPageKey,
    &kLastFontKey,
    &kLastFontCommentKey,
    &kLastFrgndCommentKey,
    &kLastFrgndCommentTitleKey,
    &kLastMicKey,
    &kLastMic2Key,
};

}  // namespace hv
