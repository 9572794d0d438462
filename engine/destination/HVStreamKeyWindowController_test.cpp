// The stream-key sheet and the custom RTMP destination, on Qt's offscreen
// platform with an in-memory keychain.
#include "engine/destination/HVStreamKeyWindowController.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "engine/destination/HLStreamKeyDestination.h"
#include "foundation/Keystash.h"
#include "tests/support/DestinationHttpServer.h"
#include "tests/support/DestinationQtApp.h"
#include "tests/support/MemoryPasswordStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/DestinationViewControllerRecorder.h"

namespace hv {
namespace {

constexpr const char* kKeyService = "Halvo Vida Stream Key";
constexpr const char* kLoginService = "Halvo Vida Stream Key Password";

class StreamKeySheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::destinationQtApp(); }

    void SetUp() override {
        Keystash::setBackend(keychain);
        Keystash::setHost({});
        sheet.loadWindow();
    }
    void TearDown() override { Keystash::setBackend(nullptr); }

    std::optional<std::string> stored(const char* service, const std::string& url) {
        auto item = keychain->item(service, url);
        if (!item) return std::nullopt;
        return std::string(item->data.begin(), item->data.end());
    }
    void storeRecent(const std::string& url, const std::string& key) {
        Value urls = defaults.objectForKey("STREAM_URLS");
        if (!urls.is_array()) urls = Value::array();
        urls.push_back(url);
        defaults.setObject("STREAM_URLS", urls);
        ASSERT_TRUE(Keystash::setPassword(key, kKeyService, url));
    }
    void fill(const QString& url, const QString& key, bool withLogin = false, const QString& login = {},
              const QString& password = {}) {
        sheet.field()->setText(url);
        sheet.field2()->setText(key);
        sheet.loginSwitch()->setChecked(withLogin);
        sheet.login()->setText(login);
        sheet.pass()->setText(password);
    }
    std::vector<std::string> recentTitles() {
        std::vector<std::string> titles;
        for (QAction* action : sheet.recentsMenu()->actions())
            titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
        return titles;
    }

    std::shared_ptr<test::MemoryPasswordStore> keychain = std::make_shared<test::MemoryPasswordStore>();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::DestinationViewControllerRecorder viewController;
    HVStreamKeyWindowController sheet{&viewController, defaults};
};

TEST_F(StreamKeySheet, OkStoresTrimmedURLAndKeyAndSwitchesDestination) {
    sheet.showStreamKeySheet();
    EXPECT_TRUE(sheet.sheet()->isVisible());
    EXPECT_EQ(sheet.field2()->echoMode(), QLineEdit::Password) << "the stream key is never shown in clear";

    fill("  rtmp://live.example.com/app \n", " abc-123 ");
    EXPECT_TRUE(sheet.okButton()->isEnabled());
    sheet.okButton()->click();

    EXPECT_EQ(defaults.objectForKey("STREAM_URLS"), Value({"rtmp://live.example.com/app/"}));
    EXPECT_EQ(stored(kKeyService, "rtmp://live.example.com/app/"), "abc-123");
    EXPECT_FALSE(stored(kLoginService, "rtmp://live.example.com/app/"));
    EXPECT_EQ(sheet.fullPathForURL(), "rtmp://live.example.com/app/abc-123");
    EXPECT_FALSE(sheet.loginPass());
    EXPECT_EQ(defaults.stringForKey("last_dest"), "STREAM_KEY");
    EXPECT_TRUE(viewController.called("setToUseStreamKey"));
    EXPECT_TRUE(viewController.called("destinationChanged"));
    EXPECT_FALSE(sheet.sheet()->isVisible());
    EXPECT_EQ(sheet.streamURL(), "rtmp://live.example.com/app/");
    EXPECT_EQ(sheet.streamKey(), "abc-123");

    // Confirming the same server again keeps one copy, most recent last.
    storeRecent("rtmp://other.example.com/live/", "k2");
    sheet.showStreamKeySheet();
    fill("rtmp://live.example.com/app/", "new-key");
    sheet.okClicked();
    EXPECT_EQ(defaults.objectForKey("STREAM_URLS"),
              Value({"rtmp://other.example.com/live/", "rtmp://live.example.com/app/"}));
    EXPECT_EQ(sheet.fullPathForURL(), "rtmp://live.example.com/app/new-key");
}

TEST_F(StreamKeySheet, ValidationRules) {
    struct Case {
        const char* url;
        const char* key;
        bool loginRow;
        const char* login;
        const char* password;
        bool valid;
    } cases[] = {
        {"rtmp://a.example.com/live", "key", false, "", "", true},
        {"rtmps://a.example.com/live", "key", false, "", "", true},
        {"  rtmp://a.example.com/live", "key", false, "", "", true},  // blanks are trimmed at OK
        {"http://a.example.com/live", "key", false, "", "", false},
        {"RTMP://a.example.com/live", "key", false, "", "", false},  // case-sensitive
        {"rtmp://a.example.com/live", "", false, "", "", false},
        {"rtmp://a.example.com/live", "   ", false, "", "", false},
        {"rtmp://a.example.com/live", "key", true, "user", "", false},
        {"rtmp://a.example.com/live", "key", true, "", "pw", false},
        {"rtmp://a.example.com/live", "key", true, "user", "pw", true},
        {"rtmp://a.example.com/live", "key", true, "us::er", "pw", false},
        {"rtmp://a.example.com/live", "key", true, "user", "p::w", false},
        {"rtmp://a.example.com/live", "key", false, "us::er", "pw", true},  // row hidden: not used
    };
    for (const Case& c : cases) {
        fill(c.url, c.key, c.loginRow, c.login, c.password);
        EXPECT_EQ(sheet.fieldsValid(), c.valid) << c.url << " / " << c.key << " / " << c.login << " / " << c.password;
        EXPECT_EQ(sheet.okButton()->isEnabled(), c.valid);
    }
}

TEST_F(StreamKeySheet, LoginWithSeparatorIsRefusedWithAMessage) {
    sheet.showStreamKeySheet();
    fill("rtmp://a.example.com/live", "key", true, "user", "pa::ss");
    EXPECT_FALSE(sheet.problemLabel()->isHidden());
    EXPECT_EQ(sheet.problemLabel()->text().toStdString(), "The login and the password can't contain \"::\".");
    sheet.okClicked();
    EXPECT_EQ(keychain->itemCount(), 0u);
    EXPECT_TRUE(sheet.sheet()->isVisible());
    EXPECT_FALSE(viewController.called("setToUseStreamKey"));

    sheet.pass()->setText("pass");
    EXPECT_TRUE(sheet.problemLabel()->isHidden());
    sheet.okClicked();
    EXPECT_EQ(stored(kLoginService, "rtmp://a.example.com/live/"), "user::pass");
    EXPECT_EQ(sheet.loginPass(), "user::pass");
    EXPECT_EQ(sheet.streamLogin(), "user");
    EXPECT_EQ(sheet.streamPass(), "pass");

    // Without the login row the old login item goes.
    sheet.showStreamKeySheet();
    EXPECT_TRUE(sheet.showingLoginView()) << "a stored login opens the sheet with its row shown";
    fill("rtmp://a.example.com/live", "key", false);
    sheet.okClicked();
    EXPECT_FALSE(stored(kLoginService, "rtmp://a.example.com/live/"));
    EXPECT_FALSE(sheet.loginPass());
}

TEST_F(StreamKeySheet, KeychainFailureIsShownAndNothingIsSwitched) {
    keychain->failAdd(keychain::kStatusLocked);
    sheet.showStreamKeySheet();
    fill("rtmp://a.example.com/live", "key");
    sheet.okClicked();
    ASSERT_FALSE(viewController.recordedCalls().empty());
    EXPECT_EQ(viewController.recordedCalls().back().rfind("generalErrorHappened Unable to Save Stream Key|The stream key", 0), 0u)
        << viewController.recordedCalls().back();
    EXPECT_EQ(viewController.recordedCalls().back().find("key\n"), std::string::npos);
    EXPECT_TRUE(sheet.sheet()->isVisible()) << "the sheet stays up so the user can try again";
    EXPECT_FALSE(sheet.problemLabel()->isHidden());
    EXPECT_TRUE(defaults.objectForKey("STREAM_URLS").is_null());
    EXPECT_FALSE(viewController.called("setToUseStreamKey"));
    EXPECT_FALSE(defaults.hasStoredValue("last_dest"));
}

TEST_F(StreamKeySheet, RecentsKeepTheNewestTenAndDropOlderKeys) {
    for (int i = 1; i <= 12; ++i)
        storeRecent("rtmp://s" + std::to_string(i) + ".example.com/live/", "key" + std::to_string(i));
    ASSERT_TRUE(Keystash::setPassword("u::p", kLoginService, "rtmp://s1.example.com/live/"));
    sheet.populateRecents();

    Value expected = Value::array();
    for (int i = 3; i <= 12; ++i) expected.push_back("rtmp://s" + std::to_string(i) + ".example.com/live/");
    EXPECT_EQ(defaults.objectForKey("STREAM_URLS"), expected);
    EXPECT_FALSE(stored(kKeyService, "rtmp://s1.example.com/live/"));
    EXPECT_FALSE(stored(kKeyService, "rtmp://s2.example.com/live/"));
    EXPECT_FALSE(stored(kLoginService, "rtmp://s1.example.com/live/"));
    EXPECT_EQ(stored(kKeyService, "rtmp://s3.example.com/live/"), "key3");

    const std::vector<std::string> titles = recentTitles();
    ASSERT_EQ(titles.size(), 13u);
    EXPECT_EQ(titles.front(), "Recent Items");
    EXPECT_EQ(titles[1], "rtmp://s12.example.com/live/");
    EXPECT_EQ(titles[10], "rtmp://s3.example.com/live/");
    EXPECT_EQ(titles[11], "---");
    EXPECT_EQ(titles[12], "Clear Recent URLs");
    // No URL accepted yet in this run: the newest fills the fields.
    EXPECT_EQ(sheet.field()->text().toStdString(), "rtmp://s12.example.com/live/");
    EXPECT_EQ(sheet.field2()->text().toStdString(), "key12");
}

TEST_F(StreamKeySheet, EmptyRecentsSayNoRecentURLs) {
    sheet.populateRecents();
    EXPECT_EQ(recentTitles(), (std::vector<std::string>{"Recent Items", "No Recent URLs"}));
    EXPECT_FALSE(sheet.recentsMenu()->actions()[1]->isEnabled());
}

TEST_F(StreamKeySheet, PickingARecentFillsTheFields) {
    storeRecent("rtmp://a.example.com/live/", "key-a");
    storeRecent("rtmp://b.example.com/live/", "key-b");
    storeRecent("rtmp://c.example.com/live/", "key-c");
    ASSERT_TRUE(Keystash::setPassword("user::pw", kLoginService, "rtmp://a.example.com/live/"));
    ASSERT_TRUE(Keystash::setPassword("no-separator", kLoginService, "rtmp://b.example.com/live/"));
    ASSERT_TRUE(Keystash::setPassword("x::y::z", kLoginService, "rtmp://c.example.com/live/"));

    struct Case {
        const char* url;
        const char* key;
        const char* login;
        const char* password;
    } cases[] = {
        {"rtmp://a.example.com/live/", "key-a", "user", "pw"},
        {"rtmp://b.example.com/live/", "key-b", "", ""},
        {"rtmp://c.example.com/live/", "key-c", "", ""},
    };
    for (const Case& c : cases) {
        sheet.login()->setText("stale");
        sheet.recentPicked(c.url);
        EXPECT_EQ(sheet.field()->text().toStdString(), c.url);
        EXPECT_EQ(sheet.field2()->text().toStdString(), c.key);
        EXPECT_EQ(sheet.login()->text().toStdString(), c.login) << c.url;
        EXPECT_EQ(sheet.pass()->text().toStdString(), c.password) << c.url;
    }

    // A URL whose key is gone never keeps the key of the server shown before.
    storeRecent("rtmp://d.example.com/live/", "key-d");
    ASSERT_TRUE(Keystash::deletePasswordForService(kKeyService, "rtmp://d.example.com/live/"));
    sheet.setRecent("rtmp://d.example.com/live/");
    EXPECT_TRUE(sheet.field2()->text().isEmpty());
    EXPECT_FALSE(sheet.fieldsValid());
}

TEST_F(StreamKeySheet, ClearRecentURLsForgetsEverything) {
    storeRecent("rtmp://a.example.com/live/", "key-a");
    storeRecent("rtmp://b.example.com/live/", "key-b");
    ASSERT_TRUE(Keystash::setPassword("user::pw", kLoginService, "rtmp://a.example.com/live/"));
    sheet.populateRecents();
    sheet.clearURLs();
    EXPECT_EQ(keychain->itemCount(), 0u);
    EXPECT_FALSE(defaults.hasStoredValue("STREAM_URLS"));
    EXPECT_TRUE(sheet.field()->text().isEmpty());
    EXPECT_TRUE(sheet.field2()->text().isEmpty());
    EXPECT_TRUE(viewController.called("resetDestination"));
    EXPECT_FALSE(sheet.streamURL());
    EXPECT_FALSE(sheet.fullPathForURL());
    EXPECT_EQ(recentTitles(), (std::vector<std::string>{"Recent Items", "No Recent URLs"}));
}

TEST_F(StreamKeySheet, FullPathNeedsAURLAndItsKey) {
    EXPECT_FALSE(sheet.fullPathForURL());
    defaults.setObject("STREAM_URLS", Value({"rtmp://a.example.com/live"}));
    EXPECT_FALSE(sheet.fullPathForURL()) << "no key stored";
    ASSERT_TRUE(Keystash::setPassword("k", kKeyService, "rtmp://a.example.com/live"));
    EXPECT_EQ(sheet.fullPathForURL(), "rtmp://a.example.com/live/k") << "a \"/\" goes between URL and key";
    keychain->failAll(keychain::kStatusNotAvailable);
    EXPECT_FALSE(sheet.fullPathForURL()) << "an unreadable key counts as missing";
}

TEST(StreamKeyURLs, FavIconAddress) {
    struct Case {
        const char* url;
        const char* icon;  // "" for none
    } cases[] = {
        {"rtmp://live.example.com/app/", "https://www.example.com/favicon.ico"},
        {"rtmps://a.rtmp.youtube.com:443/live2", "https://www.youtube.com/favicon.ico"},
        {"rtmp://example.com/app", ""},
        {"rtmp://127.0.0.1:1935/live", ""},  // an address, not a site
        {"rtmp:", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::optional<QUrl> icon = HVStreamKeyWindowController::favIconURLFor(c.url);
        EXPECT_EQ(icon ? icon->toString().toStdString() : "", c.icon) << c.url;
    }
    EXPECT_EQ(HVStreamKeyWindowController::urlForLog("rtmp://user:secret@host.example.com:1935/live/?key=abc"),
              "rtmp://host.example.com:1935/live/");
}

TEST(StreamKeyIcon, NearWhiteBecomesTransparent) {
    // Four 16x16 quadrants; the icon comes out at 16x16, so each is 8x8 there.
    const QRgb quadrants[4] = {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(250, 245, 240), qRgb(20, 20, 20)};
    QImage icon(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) icon.setPixel(x, y, quadrants[(y / 16) * 2 + x / 16]);
    const QImage out = HVStreamKeyWindowController::imageWithTransparentWhite(icon);
    ASSERT_EQ(out.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(out.pixel(4, 4)), 0) << "white";
    EXPECT_EQ(qAlpha(out.pixel(12, 4)), 255) << "saturated red";
    EXPECT_EQ(qRed(out.pixel(12, 4)), 255);
    EXPECT_LT(qAlpha(out.pixel(4, 12)), 30) << "near white";
    EXPECT_EQ(qAlpha(out.pixel(12, 12)), 255) << "dark grey: too dark to fade";
}

TEST_F(StreamKeySheet, FetchesTheSiteIconFromTheServer) {
    QImage png(32, 32, QImage::Format_ARGB32);
    png.fill(qRgb(255, 255, 255));
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) png.setPixel(x, y, qRgb(200, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");

    test::DestinationHttpServer server;
    ASSERT_TRUE(server.listening());
    server.respond(200, "image/png", bytes);
    sheet.fetchFavIcon(QUrl(QString::fromLatin1(server.url("/favicon.ico"))));
    ASSERT_TRUE(test::pumpUntil([&] { return !sheet.favIcon().isNull(); }, 10));
    EXPECT_EQ(server.requests().at(0).path, "/favicon.ico");
    EXPECT_EQ(sheet.favIcon().size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(sheet.favIcon().pixel(0, 0)), 0) << "the white border fades out";
    EXPECT_EQ(qAlpha(sheet.favIcon().pixel(8, 8)), 255);
    EXPECT_TRUE(viewController.called("setupButtonUI_"));

    // Something that is not an image leaves no icon.
    server.respond(404, "text/html", "<html>not here</html>");
    sheet.favIconFor("");
    sheet.fetchFavIcon(QUrl(QString::fromLatin1(server.url("/favicon.ico"))));
    ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 2; }, 10));
    test::pumpUntil([] { return false; }, 0.3);
    EXPECT_TRUE(sheet.favIcon().isNull());
}

TEST_F(StreamKeySheet, ControllerGoesAwayWhileAnIconRequestIsPending) {
    test::DestinationHttpServer server;
    server.respond(200, "image/png", "", /*answer=*/false);
    auto pending = std::make_unique<HVStreamKeyWindowController>(&viewController, defaults);
    pending->fetchFavIcon(QUrl(QString::fromLatin1(server.url("/favicon.ico"))));
    ASSERT_TRUE(test::pumpUntil([&] { return !server.requests().empty(); }, 10));
    pending.reset();
    test::pumpUntil([] { return false; }, 0.2);
    EXPECT_FALSE(viewController.called("setupButtonUI_"));
}

// ---- The destination ----

// The destination fetches its site icon whenever it is selected: its tests use
// servers whose host names no site (two labels), so nothing leaves the machine.
class StreamKeyDestination : public StreamKeySheet {
protected:
    void SetUp() override {
        StreamKeySheet::SetUp();
        destination.setup();
    }
    HVPopupButton postWhere;
    HLStreamKeyDestination destination{&viewController, &postWhere, defaults};
};

TEST_F(StreamKeyDestination, ValidateKeysResetsTheChoiceWithoutAKey) {
    EXPECT_TRUE(destination.hasWhereMenu());
    destination.validateKeys();
    EXPECT_EQ(viewController.count("resetDestination"), 1u);
    EXPECT_TRUE(destination.startButtonIcon().isNull());

    storeRecent("rtmp://a.example/live/", "key");
    destination.validateKeys();
    EXPECT_EQ(viewController.count("resetDestination"), 1u);
}

TEST_F(StreamKeyDestination, PostTargetMenuListsRecentsNewestFirst) {
    destination.destinationSelected();
    EXPECT_EQ(postWhere.themenu().titles(), (std::vector<std::string>{"Add New Stream Key..."}));
    EXPECT_EQ(postWhere.selectedItem()->representedObject, "newkey");

    storeRecent("rtmp://a.example/live/", "key-a");
    storeRecent("rtmp://b.example/live/", "key-b");
    destination.destinationSelected();
    EXPECT_EQ(postWhere.themenu().titles(),
              (std::vector<std::string>{"Add New Stream Key...", "---", "Recent Items", "rtmp://b.example/live/",
                                        "rtmp://a.example/live/"}));
    EXPECT_FALSE(postWhere.themenu().itemAtIndex(2)->enabled);
    EXPECT_EQ(postWhere.selectedItem()->title, "rtmp://b.example/live/");

    // Picking the older server makes it the newest.
    postWhere.themenu().itemWithTitle("rtmp://a.example/live/")->perform();
    EXPECT_EQ(defaults.objectForKey("STREAM_URLS"), Value({"rtmp://b.example/live/", "rtmp://a.example/live/"}));
    EXPECT_EQ(postWhere.selectedItem()->title, "rtmp://a.example/live/");
    EXPECT_EQ(destination.streamKeyWindow()->fullPathForURL(), "rtmp://a.example/live/key-a");

    // "Add New Stream Key..." opens the sheet.
    postWhere.themenu().itemWithTitle("Add New Stream Key...")->perform();
    EXPECT_TRUE(destination.streamKeyWindow()->sheet()->isVisible());
}

}  // namespace
}  // namespace hv
