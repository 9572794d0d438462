#pragma once
// The settings keys of the windows and controls: each named once,
// with the value a read gets while it is not stored. The texts are those of
// the settings file and never change.
#include "platform/foundation/SettingKey.h"

namespace hv {

inline constexpr SettingKey kScheduledMFKKey{"SCHEDULED_MFK"};
inline constexpr SettingKey kShowingColorPanelKey{"SHOWING_COLOR_PANEL"};
inline constexpr SettingKey kSupportChatHostsKey{"SUPPORT_CHAT_HOSTS"};
inline constexpr SettingKey kSupportSiteKey{"SUPPORT_SITE"};
inline constexpr SettingKey kWebURLsKey{"WEB_URLS"};
inline constexpr SettingKey kWidgetOptionsKey{"WIDGET_OPTIONS"};
inline constexpr SettingKey kWidgetProviderURLKey{"WIDGET_PROVIDER_URL"};
inline constexpr SettingKey kPlayerXKey{"playerx"};
inline constexpr SettingKey kPlayerYKey{"playery"};
inline constexpr SettingKey kPrefsModeKey{"prefsMode"};
inline constexpr SettingKey kVolumeBus6Key{"volumebus_6"};
inline constexpr SettingKey kControlsWidthKey{"CONTROLS_WIDTH"};
inline constexpr SettingKey kEndpointKey{"LOG_REPORT_ADDRESS"};
inline constexpr SettingKey kFiltersDisclosureKey{"filtersDisclosure"};

// Every key above, for the checks that take them together.
inline constexpr const SettingKey* kUISettingsKeys[] = {
    &kScheduledMFKKey,  &kShowingColorPanelKey, &kSupportChatHostsKey, &kSupportSiteKey,
    &kWebURLsKey,   &kWidgetOptionsKey, &kWidgetProviderURLKey, &kPlayerXKey,          &kPlayerYKey,
    &kPrefsModeKey, &kVolumeBus6Key,    &kControlsWidthKey,     &kEndpointKey,         &kFiltersDisclosureKey,
};

}  // namespace hv
