// Every settings key the layers name, read from a fresh settings file, answers
// with its one default; a stored value answers over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UserDefaults.h"
#include "scenes/model/SettingsKeys.h"
#include "ui/keys/SettingsKeys.h"
#include "video/SettingsKeys.h"

namespace hv {
namespace {

std::vector<const SettingKey*> everyKey() {
    std::vector<const SettingKey*> keys;
    for (const auto& table :
         {std::vector<const SettingKey*>(std::begin(kVideoSettingsKeys), std::end(kVideoSettingsKeys)),
          std::vector<const SettingKey*>(std::begin(kEngineSettingsKeys), std::end(kEngineSettingsKeys)),
          std::vector<const SettingKey*>(std::begin(kScenesSettingsKeys), std::end(kScenesSettingsKeys)),
          std::vector<const SettingKey*>(std::begin(kDestinationsSettingsKeys), std::end(kDestinationsSettingsKeys)),
          std::vector<const SettingKey*>(std::begin(kAppSettingsKeys), std::end(kAppSettingsKeys)),
          std::vector<const SettingKey*>(std::begin(kUISettingsKeys), std::end(kUISettingsKeys))})
        keys.insert(keys.end(), table.begin(), table.end());
    return keys;
}

class SettingsKeys : public ::testing::Test {
protected:
    std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "settings-keys-defaults.json";
    void SetUp() override { std::filesystem::remove(file); }
    void TearDown() override { std::filesystem::remove(file); }
};

TEST_F(SettingsKeys, EachTextIsNamedOnceAcrossTheLayers) {
    std::set<std::string> seen;
    for (const SettingKey* key : everyKey()) EXPECT_TRUE(seen.insert(key->text()).second) << key->text();
}

TEST_F(SettingsKeys, AFreshFileAnswersEveryKeyWithItsDefaultAndAStoredValueOverIt) {
    UserDefaults defaults(file);
    for (const SettingKey* key : everyKey()) {
        const Value fallback = key->defaultValue();
        EXPECT_EQ(defaults.objectOrDefault(*key), fallback) << key->text();
        EXPECT_FALSE(defaults.hasStoredValue(*key)) << key->text();
        switch (key->kind()) {
        case SettingKey::Kind::Bool:
            EXPECT_EQ(defaults.boolOrDefault(*key), fallback.get<bool>()) << key->text();
            break;
        case SettingKey::Kind::Integer:
            EXPECT_EQ(defaults.integerOrDefault(*key), fallback.get<std::int64_t>()) << key->text();
            break;
        case SettingKey::Kind::Double:
            EXPECT_EQ(defaults.doubleOrDefault(*key), fallback.get<double>()) << key->text();
            break;
        case SettingKey::Kind::Text:
            EXPECT_EQ(defaults.stringOrDefault(*key), fallback.get<std::string>()) << key->text();
            break;
        case SettingKey::Kind::None:
            EXPECT_FALSE(defaults.boolOrDefault(*key)) << key->text();
            EXPECT_EQ(defaults.integerOrDefault(*key), 0) << key->text();
            EXPECT_EQ(defaults.stringOrDefault(*key), "") << key->text();
            break;
        case SettingKey::Kind::Made:
            EXPECT_FALSE(fallback.is_null()) << key->text();
            break;
        }
    }
    // A value stored under the key's text (as an older file holds it) answers over the default.
    defaults.setInteger(kStreamHeightKey, 1080);
    defaults.setBool(kShowCommentsKey, false);
    defaults.synchronize();
    UserDefaults reread(file);
    EXPECT_EQ(reread.integerForKey(std::string("STREAM_HEIGHT")), 1080);
    EXPECT_EQ(reread.integerOrDefault(kStreamHeightKey), 1080);
    EXPECT_FALSE(reread.boolOrDefault(kShowCommentsKey));
}

}  // namespace
}  // namespace hv
