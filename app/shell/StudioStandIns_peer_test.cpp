// Periscope, Switchboard and Instagram out of the box, in the real program:
// no service is set, so each is greyed in the destination pop-up, a click on
// it does nothing, and as the saved choice the main window offers neither a
// sign-in nor Go Vida, says why, and nothing leaves the studio.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "tests/support/StudioDriving.h"

namespace hv::test {
namespace {

// The label colours of the destination pop-up: white, or light grey when greyed.
bool isLabelWhite(QRgb c) { return qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235; }
bool isLabelGrey(QRgb c) {
    return std::abs(qRed(c) - 170) < 20 && std::abs(qGreen(c) - 170) < 20 && std::abs(qBlue(c) - 170) < 20;
}
int pixelsIn(const QImage& shot, QRect area, bool (*match)(QRgb)) {
    return pixelsLike(shot.copy(area.intersected(shot.rect())), match);
}

class StudioStandIns : public StudioDriving {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        program = HV_STUDIO_TWIN_PROGRAM;
        env.push_back("HV_TEST_TRACE_CONNECTIONS=1");
    }
    void TearDown() override { stop(); }
    void stop() {
        quit();
        studio.reset();
    }

    // Started with `lastDest` saved, once the pop-up names a destination.
    void startWith(const std::string& lastDest) {
        stop();
        writeStudioSettings({{"last_dest", lastDest}});
        startStudio();
        waitForLog("destination pop-up: ");
    }
    // The destination pop-up's dark bubble in the bar, from fresh screenshots.
    QRect bubble() { return waitForMenusStack(); }
    // The places on the screen of the studio's shown windows of a pop-up
    // menu's size (a window listed but not mapped, or not yet placed, is
    // not one).
    std::vector<QRect> shownPopUps() {
        std::vector<QRect> found;
        for (const auto& [id, name] : visibleWindows()) {
            const QRect g = geometryOf(id);
            if (g.width() > 20 && g.width() < 500 && g.height() > 20) found.push_back(g);
        }
        return found;
    }
};

// The rows of text of a menu: runs of rows holding pixels far from the menu's
// background, at least 5 pixels high (separators are thinner); with how far
// their darkest pixels stand from the background.
struct TextRow {
    QRect rect;
    int contrast = 0;
};
std::vector<TextRow> textRows(const QImage& shot, QRect menu) {
    const int background = qGray(shot.pixel(menu.right() - 3, menu.center().y()));
    std::vector<TextRow> rows;
    TextRow current;
    for (int y = menu.top() + 2; y < menu.bottom() - 1; ++y) {
        int contrast = 0;
        for (int x = menu.left() + 20; x < menu.left() + menu.width() * 3 / 4; ++x)
            contrast = std::max(contrast, std::abs(qGray(shot.pixel(x, y)) - background));
        if (contrast > 40) {
            current.rect = current.rect.isNull() ? QRect(menu.left(), y, menu.width(), 1)
                                                 : current.rect.united(QRect(menu.left(), y, menu.width(), 1));
            current.contrast = std::max(current.contrast, contrast);
        } else if (!current.rect.isNull()) {
            if (current.rect.height() >= 5) rows.push_back(current);
            current = {};
        }
    }
    return rows;
}

TEST_F(StudioStandIns, TheSavedChoiceShowsItsGreyedTitleAndWhyWithNoLoginNoGoVidaAndNoRequest) {
    struct Case {
        const char* lastDest;
        const char* title;
        const char* name;
    };
    const Case cases[] = {
        {"INSTAGRAM", "Instagram \u2014 not available", "Instagram"},
        {"PERISCOPE", "Periscope \u2014 not available", "Periscope"},
        {"SWITCHBOARD", "Switchboard Vida \u2014 not available", "Switchboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDest);
        ASSERT_NO_FATAL_FAILURE(startWith(c.lastDest));
        waitForLog(std::string("destination pop-up: \"") + c.title + "\" (greyed)");
        waitForLog(std::string("status line: \"") + c.name + " is not available.\"");
        // The greyed title on the bubble, read until the window has drawn it.
        QRect title;
        ASSERT_TRUE(waitUntil([&] {
            title = bubble();
            return !title.isNull() && pixelsIn(shot, title, isLabelGrey) > 20;
        })) << "no greyed title";
        screenshot(std::string("not-available-") + c.lastDest);
        EXPECT_EQ(pixelsIn(shot, title, isLabelWhite), 0) << "the title is not greyed";
        EXPECT_TRUE(boxesOf(shot, bar(shot), isThatBlue).empty()) << "a main button shows";
        EXPECT_FALSE(logHas("main button: \"Login\"")) << log();
        EXPECT_FALSE(logHas("main button: \"Go Vida\"")) << log();
        stop();
        EXPECT_FALSE(logHas("loopback guard")) << "a connection left the studio:\n" << log();
    }
}

TEST_F(StudioStandIns, ThePopUpGreysThemAndAClickOnOneDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(startWith("NOWHERE"));
    waitForLog("destination pop-up: \"Record Only\"");
    // An available choice's title is white: the probe above tells the two apart.
    QRect title;
    ASSERT_TRUE(waitUntil([&] {
        title = bubble();
        return !title.isNull() && pixelsIn(shot, title, isLabelWhite) > 20;
    })) << "no white title";

    clickAt(title.center());
    // Facebook, Periscope, Twitch, YouTube, Restream.io, Switchboard Vida, Custom Stream Key, Record Only.
    enum Row { kFacebook, kPeriscope, kTwitch, kYouTube, kRestream, kSwitchboard, kStreamKey, kRecordOnly, kRows };
    // The pop-up and its rows, both read again from each fresh screenshot.
    std::vector<TextRow> rows;
    std::size_t shown = 0, most = 0;
    const bool read = waitUntil([&] {
        const std::vector<QRect> menus = shownPopUps();
        shown = menus.size();
        shot = screenshot();
        for (const QRect& menu : menus) {
            rows = textRows(shot, menu);
            most = std::max(most, rows.size());
            if (rows.size() == kRows) return true;
        }
        return false;
    });
    keepShot("destination-menu-greyed");
    ASSERT_TRUE(read) << shown << " pop-ups shown, at most " << most << " rows of text in one\n" << log();
    // The shown menu's own items: both greyed with their titles and the reason as tool tip.
    waitForLog("destinationPopUp shown: Facebook | Periscope \u2014 not available (greyed) [No service address is set "
               "for Periscope.] | Twitch");
    waitForLog("| Switchboard Vida \u2014 not available (greyed) [No service address is set for Switchboard.] |");
    EXPECT_LT(rows[kPeriscope].contrast, rows[kFacebook].contrast) << "Periscope is not greyed";
    EXPECT_LT(rows[kSwitchboard].contrast, rows[kFacebook].contrast) << "Switchboard is not greyed";
    EXPECT_LT(rows[kPeriscope].contrast, rows[kTwitch].contrast);
    EXPECT_LT(rows[kSwitchboard].contrast, rows[kStreamKey].contrast);
    EXPECT_LT(rows[kSwitchboard].contrast, rows[kRestream].contrast);

    // Clicks on both greyed items, then on Record Only: only the last picks
    // (the display's input arrives in order).
    clickAt(rows[kPeriscope].rect.center());
    clickAt(rows[kSwitchboard].rect.center());
    clickAt(rows[kRecordOnly].rect.center());
    ASSERT_TRUE(waitUntil([&] { return logHas("destPicked: "); })) << log();
    EXPECT_FALSE(logHas("destPicked: PERISCOPE"));
    EXPECT_FALSE(logHas("destPicked: SWITCHBOARD"));
    EXPECT_TRUE(logHas("destPicked: NOWHERE"));
    stop();
    EXPECT_FALSE(logHas("loopback guard")) << "a connection left the studio:\n" << log();
}

}  // namespace
}  // namespace hv::test
