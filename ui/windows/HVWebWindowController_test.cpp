/*
 * Works the sheet offscreen through its fields, buttons and menu actions, then checks what reaches
 * the owner and the stored settings. The fixture gives each test a fresh sheet, settings file and
 * recording owner, and its add helper goes through one complete round of adding a widget, so that
 * repeated calls build up the recent list. A separate table covers the number parsing.
 */
#include "ui/windows/HVWebWindowController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

struct Widget {
    std::string url, title;
    int width, height, fps;
    bool fullScreen;
};

// Keeps the widgets handed over as new, in order. Changes to existing overlays are ignored, as no
// test here edits one.
class RecordingWebOwner : public HVWebOwner {
public:
    std::vector<Widget> added;
    void addOverlayWeb(const std::string& url, const std::string& title, int width, int height, int fps,
                       bool fullScreen) override {
        added.push_back({url, title, width, height, fps, fullScreen});
    }
    void setOverlayWeb(const std::string&, const std::string&, int, int, int, bool,
                       const std::shared_ptr<HVOverlay>&) override {}
};

// Parsing stops at the first character that isn't a digit, so "4.5" gives 4; leading blanks are
// skipped and a sign is kept.
TEST(WebWidgetSizes, LeadingDigitsOrZero) {
    const std::pair<const char*, int> cases[] = {{"12abc", 12},   {"800", 800}, {"abc", 0}, {"", 0},
                                                 {" 450px", 450}, {"-3", -3},   {"4.5", 4}};
    for (const auto& [text, value] : cases) EXPECT_EQ(leadingInteger(text), value) << text;
}

class WebSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    // Flattens the menu into strings, marking separators and disabled entries, so that one
    // comparison covers order, text and state.
    QStringList menuTitles() const {
        QStringList out;
        for (QAction* a : sheet.recentsMenu()->actions())
            out << (a->isSeparator() ? QStringLiteral("---") : a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    }
    // Showing the sheet refills it, so height and rate are back at 450 and 15 in every round. The
    // click goes through the real button and would do nothing if it were disabled.
    void add(const QString& url, const QString& width = "800") {
        sheet.showWebSheetForOverlay(nullptr);
        sheet.field()->setText(url);
        sheet.widthField()->setText(width);
        QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
    }
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    RecordingWebOwner owner;
    // Declared last and so destroyed first: its destructor still needs defaults to remove the
    // observer.
    HVWebWindowController sheet{owner, defaults};
};

TEST_F(WebSheet, RecentAddressesNewestFirstWithoutDuplicates) {
    sheet.showWebSheetForOverlay(nullptr);
    EXPECT_EQ(menuTitles(), (QStringList{"Recent Items (off)", "No Recent URLs (off)"}));
    EXPECT_EQ(sheet.okButton()->text(), "Add Widget Overlay");
    EXPECT_FALSE(sheet.okButton()->isEnabled()) << "no address yet";
    EXPECT_EQ(sheet.widthField()->text(), "800");
    EXPECT_EQ(sheet.heightField()->text(), "450");
    EXPECT_EQ(sheet.fpsTag(), 15);
    sheet.cancelClicked();

    add("http://127.0.0.1/a", "12abc");
    add("http://127.0.0.1/b");
    // The repeated address moves to the end: the list goes from [a] to [a, b] to [b, a].
    add("http://127.0.0.1/a");
    ASSERT_EQ(owner.added.size(), 3u);
    EXPECT_EQ(owner.added[0].width, 12);
    EXPECT_EQ(owner.added[0].height, 450);
    EXPECT_EQ(owner.added[0].fps, 15);
    EXPECT_EQ(defaults.objectForKey("WEB_URLS"), Value::parse(R"(["http://127.0.0.1/b","http://127.0.0.1/a"])"));

    // A new widget opens with the last address; the menu lists the newest first.
    sheet.showWebSheetForOverlay(nullptr);
    EXPECT_EQ(sheet.field()->text(), "http://127.0.0.1/a");
    EXPECT_EQ(menuTitles(), (QStringList{"Recent Items (off)", "http://127.0.0.1/a", "http://127.0.0.1/b", "---",
                                         "Clear Recent URLs"}));
    // Index 0 is the heading and 1 the newest address, so 2 is /b.
    sheet.recentsMenu()->actions().at(2)->trigger();
    EXPECT_EQ(sheet.field()->text(), "http://127.0.0.1/b");
    const std::filesystem::path shot = home / "web-widget-editor.png";
    sheet.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);

    // Clearing empties the field and disables OK; the next new widget opens empty.
    sheet.recentsMenu()->actions().back()->trigger();
    EXPECT_TRUE(sheet.field()->text().isEmpty());
    EXPECT_FALSE(sheet.okButton()->isEnabled());
    EXPECT_TRUE(defaults.objectForKey("WEB_URLS").is_null());
    sheet.cancelClicked();
    // Both the remembered address and the stored list are gone, so there is nothing left to
    // propose.
    sheet.showWebSheetForOverlay(nullptr);
    EXPECT_TRUE(sheet.field()->text().isEmpty());
    sheet.cancelClicked();
    EXPECT_EQ(owner.added.size(), 3u) << "Cancel hands nothing over";
}

// optionsHeight reads the setting itself, so no event loop has to run between a change and its
// check.
TEST_F(WebSheet, TheOptionsAreaFollowsItsSetting) {
    EXPECT_EQ(sheet.optionsHeight(), 0);
    defaults.setBool("WIDGET_OPTIONS", true);
    EXPECT_EQ(sheet.optionsHeight(), 56);
    defaults.setObject("WIDGET_OPTIONS", "yes");
    EXPECT_EQ(sheet.optionsHeight(), 0) << "not a boolean: off";
}

}  // namespace
}  // namespace hv::test
