// The key pictures of the package: which label shows which file, the data
// URL a file becomes, and a manifest that names the code's 17 actions.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <fstream>

#include "platform/foundation/Value.h"
#include "plugins/streamdeck/ButtonPictures.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::streamdeck {
namespace {

namespace fs = std::filesystem;
const fs::path kPackage = HV_STREAMDECK_PACKAGE;

TEST(ButtonPictures, LabelsOutsideTheTableShowNothing) {
    struct Case {
        Action action;
        const char* label;
        std::optional<std::string> file;
    } cases[] = {
        {Action::pause, "None", "PauseDisabled@2x.png"}, {Action::pause, "Pause", "Pause@2x.png"},
        {Action::pause, "Resume", "Resume@2x.png"},      {Action::startstop, "Stop", "EndTest@2x.png"},
        {Action::startstop, "Go Vida", "GoVida@2x.png"}, {Action::startstop, "OK", "OK@2x.png"},
        {Action::pause, "", std::nullopt},               {Action::pause, "Go Vida", std::nullopt},
        {Action::startstop, "End Broadcast", std::nullopt}, {Action::mute, "Pause", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureFileForLabel(c.action, c.label), c.file) << c.label;
        // Every file of the table is in the package.
        if (c.file) {
            EXPECT_TRUE(fs::exists(kPackage / *c.file)) << *c.file;
        }
    }
    EXPECT_EQ(GetResourcePath(kPackage, ""), std::nullopt);
}

QImage decodedDataURL(const std::string& url, const char* prefix) {
    if (url.rfind(prefix, 0) != 0) return {};
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(std::strlen(prefix)))), "PNG");
}

// A 300 × 100 picture, left half opaque red and right half half-transparent
// blue, fills the whole 144 × 144 key.
TEST(ButtonPictures, APictureFileBecomesA144PixelPngDataURL) {
    test::offscreenQtApp();
    test::TempDir dir;
    QImage picture(300, 100, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x) picture.setPixelColor(x, y, x < 150 ? QColor(255, 0, 0) : QColor(0, 0, 255, 128));
    const fs::path file = dir / "p.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));

    const auto url = CreateBase64EncodedString(file);
    ASSERT_TRUE(url);
    const QImage key = decodedDataURL(*url, "data:image/png;base64,");
    ASSERT_EQ(key.size(), QSize(144, 144));
    EXPECT_EQ(url->find('\n'), std::string::npos);
    const QColor left = key.pixelColor(10, 10), right = key.pixelColor(134, 134);
    EXPECT_EQ(left, QColor(255, 0, 0));
    EXPECT_EQ(right.blue(), 255);
    EXPECT_NEAR(right.alpha(), 128, 2);

    EXPECT_EQ(CreateBase64EncodedString(dir / "missing.png"), std::nullopt);
    std::ofstream(dir / "broken.png") << "not a picture";
    EXPECT_EQ(CreateBase64EncodedString(dir / "broken.png"), std::nullopt);
}

TEST(PluginPackage, TheManifestNamesTheCodesActionsAndTheStudio) {
    std::ifstream in(kPackage / "manifest.json");
    const Value manifest = Value::parse(in, nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    std::vector<std::string> listed, code;
    for (const Value& action : manifest["Actions"]) {
        listed.push_back(action["UUID"]);
        for (const Value& state : action["States"])
            EXPECT_TRUE(fs::exists(kPackage / (state["Image"].get<std::string>() + "@2x.png"))) << state.dump();
        if (action.contains("PropertyInspectorPath")) {
            EXPECT_TRUE(fs::exists(kPackage / action["PropertyInspectorPath"].get<std::string>()));
        }
    }
    for (std::size_t i = 0; i < kActionNames.size(); ++i) code.push_back(actionIdentifier(Action(i)));
    EXPECT_EQ(listed, code);
    EXPECT_EQ(manifest["CodePath"], "HalvoVidaStreamDeck");
    EXPECT_TRUE(fs::exists(kPackage / "HalvoVidaStreamDeck"));
    EXPECT_EQ(manifest["ApplicationsToMonitor"]["linux"], Value::array({"com.halvo.HalvoVida"}));
    // The inspector pages send the settings keys the plug-in reads.
    std::ifstream script(kPackage / "pi/pi.js");
    const std::string text((std::istreambuf_iterator<char>(script)), {});
    for (const char* key : {"settings.UUID", "settings.title", "settings.volume", "settings.action",
                            "settings.singlechk", "sdpi_collection: { key: \"volume\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace hv::streamdeck
