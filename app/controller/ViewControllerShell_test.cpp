#include <gtest/gtest.h>

#include <fstream>

#include "app/controller/SystemInfo.h"
#include "tests/support/AppControllerFixture.h"

namespace hv::test {
namespace {

void touch(const std::filesystem::path& path, const std::string& text = "") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ViewControllerShell, UniqueNamesForFiles) {
    TempDir dir;
    touch(dir / "My Clip.mov");
    touch(dir / "My Clip-1.mov");
    touch(dir / "notes");
    const std::string folder = dir.path().string();
    struct Case {
        const char* name;
        std::optional<std::string> folder;
        const char* expected;
    };
    const Case cases[] = {
        {"a/b:c.png", std::nullopt, "a_bc.png"},
        {"...name..png", std::nullopt, "name.png"},
        {"My: Clip.mov", folder, "My Clip-2.mov"},
        {"Fresh.mov", folder, "Fresh.mov"},
        {"notes", folder, "notes-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViewController::createUniqueNameForFile(c.name, c.folder), c.expected) << c.name;
}

TEST(ViewControllerShell, BundleVersions) {
    TempDir dir;
    auto bundle = [&](const std::string& name, const std::string& version, bool json) {
        const auto path = dir / name;
        if (json)
            touch(path / "Info.json", "{\"CFBundleVersion\": \"" + version + "\"}");
        else
            touch(path / "Contents" / "Info.plist",
                  "<plist><dict><key>CFBundleShortVersionString</key><string>9</string>\n<key>CFBundleVersion</key>"
                  "<string>" +
                      version + "</string></dict></plist>");
        return path.string();
    };
    const std::tuple<const char*, const char*, double> cases[] = {
        {"a", "1.0.8", 1.08}, {"b", "1.0.9", 1.09}, {"c", "11246", 11246},    {"d", "2.9", 2.9},
        {"e", "2.8.9", 2.89}, {"f", "2.8.8", 2.88}, {"g", "1.2.3.4", 1.2304}, {"h", "beta", 0},
    };
    bool json = false;
    for (const auto& [name, version, expected] : cases) {
        EXPECT_NEAR(GetBundleVersion(bundle(name, version, json = !json)), expected, 1e-9) << version;
    }
    EXPECT_EQ(GetBundleVersion(""), 0);
    EXPECT_EQ(GetBundleVersion((dir / "missing").string()), 0);
    touch(dir / "broken" / "Info.json", "{not json");
    EXPECT_EQ(GetBundleVersion((dir / "broken").string()), 0);
    // Compatible from 2.89 on.
    EXPECT_GE(bundleVersionNumber("2.8.9"), 2.89);
    EXPECT_LT(bundleVersionNumber("2.8.8"), 2.89);
}

TEST(ViewControllerShell, SystemInformationFromLinuxSources) {
    EXPECT_EQ(sysinfo::systemVersionFrom("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12.0.0");
    EXPECT_EQ(sysinfo::systemVersionFrom("VERSION_ID=22.04\n"), "22.4.0");
    EXPECT_EQ(sysinfo::systemVersionFrom("ID=arch\n"), "");
    TempDir dmi;
    EXPECT_EQ(sysinfo::hardwareModelFrom(dmi.path().string()), "unknown");
    touch(dmi / "product_name", "ThinkPad X1\n");
    touch(dmi / "sys_vendor", "LENOVO\n");
    EXPECT_EQ(sysinfo::hardwareModelFrom(dmi.path().string()), "LENOVO ThinkPad X1");
    EXPECT_FALSE(sysinfo::systemVersionString().empty());
}

class ViewControllerSceneData : public AppControllerFixture {};

TEST_F(ViewControllerSceneData, SettingsOfDeletedScenesGoAtLaunch) {
    make();
    defaults->setObject("SCENES", Value::parse(R"([
        {"UUID": "A", "Children": []},
        {"UUID": "G", "Group": true, "Children": [{"UUID": "B", "Children": []},
                                                  {"UUID": "H", "Group": true}]}
    ])"));
    for (const char* key : {"SCENE_A", "SCENE_B", "SCENE_GONE", "SCENE_G", "SCENES_EXTRA"})
        defaults->setObject(key, Value::object());
    defaults->setString("CURRENT_SCENE", "A");
    controller->cleanupSceneData();
    for (const char* kept : {"SCENE_A", "SCENE_B", "SCENES", "CURRENT_SCENE", "SCENES_EXTRA"})
        EXPECT_TRUE(defaults->hasStoredValue(kept)) << kept;
    for (const char* gone : {"SCENE_GONE", "SCENE_G"}) EXPECT_FALSE(defaults->hasStoredValue(gone)) << gone;
}

TEST_F(ViewControllerSceneData, NoOrUnreadableSceneTreeRemovesNothing) {
    make();
    for (Value tree : {Value(nullptr), Value("garbage"), Value::object()}) {
        defaults->setObject("SCENES", tree);
        defaults->setObject("SCENE_A", Value::object());
        controller->cleanupSceneData();
        EXPECT_TRUE(defaults->hasStoredValue("SCENE_A")) << tree.dump();
    }
}

class ViewControllerURLScheme : public AppControllerFixture {};

TEST_F(ViewControllerURLScheme, TokensReachFacebookOnlyWhileASignInIsPending) {
    make();
    struct Case {
        bool pending;
        const char* url;
        std::optional<std::string> handedOver;  // what follows the "#"
    };
    const Case cases[] = {
        {true, "halvovida://auth#access_token=abc&expires_in=60", "abc&expires_in=60"},
        {true, "halvovida://auth#access_token=abc&x=access_token=def", "abc&x="},
        {false, "halvovida://auth#access_token=stolen", std::nullopt},
        {true, "halvovida://open", std::nullopt},
    };
    for (const Case& c : cases) {
        services.tokens.clear();
        const int activations = view.activations;
        controller->setFacebookSignInPending(c.pending);
        controller->getUrl(c.url);
        if (c.handedOver) {
            ASSERT_EQ(services.tokens.size(), 1u) << c.url;
            const std::string& address = services.tokens[0];
            EXPECT_NE(address.find("/connect/login_success.html#"), std::string::npos);
            EXPECT_EQ(address.substr(address.find('#') + 1), *c.handedOver);
        } else {
            EXPECT_TRUE(services.tokens.empty()) << c.url;
        }
        if (std::string(c.url).find("access_token=") == std::string::npos) {
            EXPECT_EQ(view.activations, activations + 1);
        }
    }
    // A pending sign-in is used once.
    controller->setFacebookSignInPending(true);
    controller->getUrl("x://#access_token=one");
    controller->getUrl("x://#access_token=two");
    EXPECT_EQ(services.tokens.size(), 1u);
}

}  // namespace
}  // namespace hv::test
