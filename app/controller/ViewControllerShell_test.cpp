#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/SystemInfo.h"
#include "platform/net/OAuthSignIn.h"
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

class ViewControllerCallPlugIn : public AppControllerFixture {};

TEST_F(ViewControllerCallPlugIn, ACompatibleVoxtapeIsVersion289OrLaterInEitherLocation) {
    TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    make();
    const auto locations = ViewController::voxtapeLocations();
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0], data / "HalvoVida/HalvoAudioLoader.plugin/Contents/Plugins/Voxtape.plugin");
    EXPECT_EQ(locations[1], data / "HalvoVida/HalvoVideoPlugins/Voxtape.plugin");
    struct Case {
        const char* what;
        std::size_t location;
        std::optional<std::string> info;  // Info.json's text; none: the bundle without it
        bool compatible, old;
    };
    const Case cases[] = {
        {"2.8.9 as audio plug-in", 0, R"({"CFBundleVersion": "2.8.9"})", true, false},
        {"2.8.8 as audio plug-in", 0, R"({"CFBundleVersion": "2.8.8"})", false, true},
        {"2.8.9 as video plug-in", 1, R"({"CFBundleVersion": "2.8.9"})", true, false},
        {"2.8.8 as video plug-in", 1, R"({"CFBundleVersion": "2.8.8"})", false, false},
        {"broken Info.json", 0, "{not json", false, true},
        {"no Info.json", 0, std::nullopt, false, true},
    };
    EXPECT_FALSE(controller->hasCompatibleVX()) << "nothing installed";
    EXPECT_FALSE(controller->hasOldVX());
    for (const Case& c : cases) {
        std::filesystem::remove_all(data / "HalvoVida");
        std::filesystem::create_directories(locations[c.location]);
        if (c.info) touch(locations[c.location] / "Info.json", *c.info);
        EXPECT_EQ(controller->hasCompatibleVX(), c.compatible) << c.what;
        EXPECT_EQ(controller->hasOldVX(), c.old) << c.what;
    }
    unsetenv("XDG_DATA_HOME");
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

class ViewControllerURLScheme : public AppControllerFixture {
protected:
    ~ViewControllerURLScheme() override {
        net::OAuthSignIn::shared().cancel("Test");
        net::OAuthSignIn::shared().setClock({});
    }
};

TEST_F(ViewControllerURLScheme, ASignInResultIsTakenOnceAndOnlyAsTheCodeOfAPendingSignIn) {
    make();
    auto now = std::chrono::steady_clock::now();
    net::OAuthSignIn::shared().setClock([&] { return now; });
    std::vector<std::string> codes;
    std::string state;
    const auto begin = [&] {
        state = net::OAuthSignIn::shared()
                    .begin("Test", [&](const std::string& code, const net::PendingSignIn&) { codes.push_back(code); })
                    .state;
    };
    struct Case {
        const char* what;
        std::function<std::string()> url;  // prepares the sign-ins, gives the address
        std::optional<std::string> taken;  // the code handed over
        bool activates;
    };
    const Case cases[] = {
        {"no sign-in pending", [&] { return "halvovida://signin?code=c0&state=" + std::string(43, 'A'); }, std::nullopt, false},
        {"the pending state", [&] { begin(); return "halvovida://signin?code=c%261&state=" + state; }, "c&1", true},
        {"a repeat", [&] { return "halvovida://signin?code=c2&state=" + state; }, std::nullopt, false},
        {"a wrong state", [&] { begin(); std::string wrong = state;
             wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
             return "halvovida://signin?code=c3&state=" + wrong; }, std::nullopt, false},
        {"a token", [&] { return "halvovida://auth#access_token=t4&state=" + state; }, std::nullopt, false},
        {"no state", [&] { return std::string("halvovida://signin?code=c5"); }, std::nullopt, false},
        {"late", [&] { begin(); now += net::OAuthSignIn::kDeadline; return "halvovida://signin?code=c6&state=" + state; },
         std::nullopt, false},
        {"no sign-in result", [&] { return std::string("halvovida://open"); }, std::nullopt, true},
    };
    for (const Case& c : cases) {
        codes.clear();
        const int activations = view.activations;
        controller->getUrl(c.url());
        loop.advance(0.01);
        EXPECT_EQ(codes.empty() ? std::nullopt : std::optional<std::string>(codes.front()), c.taken) << c.what;
        EXPECT_LE(codes.size(), 1u) << c.what;
        EXPECT_EQ(view.activations, activations + (c.activates ? 1 : 0)) << c.what;
    }
    EXPECT_TRUE(services.tokens.empty()) << "no token is ever taken from an address";
}

}  // namespace
}  // namespace hv::test
