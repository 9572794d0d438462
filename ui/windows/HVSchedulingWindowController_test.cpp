/*
 * Tests the scheduling sheet at two levels: the date and cover functions are called directly, and
 * the sheet is driven by clicks, typed keys and its own methods. A recording delegate plays the
 * destination: it answers from plain fields, logs the requests and keeps the completion callback,
 * so a test chooses when the destination is done. The sheet reads the time through a lambda over a
 * fixed clock, which makes the expected minutes exact.
 */
#include "ui/windows/HVSchedulingWindowController.h"

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <turbojpeg.h>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

// 15 December 2026 10:00:35 UTC, in seconds since 2001.
constexpr double kAt = 1797328835.0 - 978307200.0;
constexpr double kMinute = 60;
// Dropping the 35 seconds turns 819021635 into 819021600. The expected dates are whole minutes
// counted from here.
const double k1000 = std::floor(kAt / 60) * 60;  // 10:00:00

TEST(ScheduleDates, LimitsAndStart) {
    // At 10:00:35 the proposal is 10:12:00. That is also the earliest time when the second
    // argument of dateLimits is false, so the proposal fits both kinds of limits.
    EXPECT_EQ(schedule::initialDate(kAt), k1000 + 12 * kMinute);
    EXPECT_EQ(schedule::dateLimits(kAt, true).earliest, k1000 + 2 * kMinute);
    EXPECT_FALSE(schedule::dateLimits(kAt, true).latest);
    EXPECT_EQ(schedule::dateLimits(kAt, false).earliest, k1000 + 12 * kMinute);
    // Seven days count from the rounded minute, which gives 22 December 10:00:00.
    EXPECT_EQ(*schedule::dateLimits(kAt, false).latest, k1000 + 7 * 86400);
    // The limits move on with the clock.
    EXPECT_EQ(schedule::dateLimits(kAt + 60, false).earliest, k1000 + 13 * kMinute);
}

// Parsing the header is enough for the size, so no pixels are decoded.
std::pair<int, int> jpegSize(const QByteArray& jpeg) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.constData()), jpeg.size(), &w, &h, &sub,
                        &space);
    tjDestroy(handle);
    return {w, h};
}

// The longer side comes down to the limit and the other follows: 4000 x 2000 at 1920 is scaled by
// 0.48 to 1920 x 960. A picture already within the limit, such as 1000 x 800, keeps its size.
TEST(ScheduleCover, ScaledToTheDestinationsLimit) {
    TempDir home;
    struct Case {
        int w, h, limit, outW, outH;
    } cases[] = {
        {4000, 2000, 1920, 1920, 960}, {4000, 2000, 1024, 1024, 512}, {2000, 4000, 1920, 960, 1920},
        {2000, 4000, 1024, 512, 1024}, {1000, 800, 1920, 1000, 800},  {1000, 800, 1024, 1000, 800},
    };
    for (const Case& c : cases) {
        const std::string path = (home / "cover.png").string();
        QImage picture(c.w, c.h, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(QString::fromStdString(path)));
        const auto jpeg = schedule::coverJPEG(path, c.limit);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpegSize(*jpeg), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h << " to " << c.limit;
    }
    std::ofstream(home / "broken.jpg") << "not a picture";
    EXPECT_FALSE(schedule::coverJPEG((home / "broken.jpg").string(), 1920));
}

// The sheet's thumbnail fits a 160 x 90 box, aspect kept, a small cover not blown up.
TEST(ScheduleCover, TheThumbnailFitsItsBox) {
    // The tighter side sets the scale: 2048 x 512 is bound by the width, 160 / 2048, and becomes
    // 40 high; 500 x 1000 is bound by the height, 90 / 1000, and becomes 45 wide. For 4000 x 1 the
    // height would come to 0.04 and is held at 1.
    struct Case {
        int w, h, outW, outH;
    } cases[] = {
        {1920, 1080, 160, 90}, {2048, 512, 160, 40}, {500, 1000, 45, 90}, {100, 50, 100, 50}, {4000, 1, 160, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::thumbnailSize(c.w, c.h, 160), (schedule::Size{c.outW, c.outH})) << c.w << "x" << c.h;
    TempDir home;
    const std::string path = (home / "cover.png").string();
    QImage picture(2048, 512, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 160));
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    const std::optional<QImage> thumbnail = schedule::coverThumbnail(path, 160);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->size(), QSize(160, 40));
    // A plain picture keeps its colour when scaled, so an exact match is fair. Red and blue
    // differ, so swapped channels would show.
    EXPECT_EQ(QColor(thumbnail->pixel(80, 20)), QColor(200, 30, 160));
    EXPECT_FALSE(schedule::coverThumbnail((home / "none.png").string(), 160));
}

// The unnamed string argument is not recorded. completion is empty until a request has come, and a
// later request replaces it.
class RecordingScheduler : public HVSchedulingWindowControllerDelegate {
public:
    struct Call {
        double date;
        std::string title;
        std::optional<QByteArray> jpeg;
        int privacy;
        bool mfk;
        std::optional<std::string> location;
    };
    std::vector<Call> calls;
    std::function<void()> completion;
    bool kids = false;
    void scheduleVidaFor(double date, const std::string& title, const std::string&,
                         const std::optional<QByteArray>& jpeg, const std::optional<std::string>& location,
                         int privacy, bool mfk, std::function<void()> done) override {
        calls.push_back({date, title, jpeg, privacy, mfk, location});
        completion = std::move(done);
    }
    bool profileStream() override { return false; }
    bool hasLocation() override { return places; }
    std::string whereString() override { return "My Page"; }
    std::string whichID() override { return "p1"; }
    int crossPostingForID(const std::string&) override { return 1; }
    void showMapForLocation(const std::optional<std::string>& placeID, HVSchedulingWindowController&) override {
        mapsOpened.push_back(placeID);
    }
    bool madeForKidsChannel() override { return kids; }
    bool places = false;
    std::vector<std::optional<std::string>> mapsOpened;
};

// The Qt application must exist before any widget, hence the suite-level set-up. home is declared
// ahead of defaults because the path of the defaults file is built from it. Each sheet is local to
// its test and is destroyed before these members.
class ScheduleSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    RecordingScheduler delegate;
    double clock = kAt;
};

TEST_F(ScheduleSheet, AnUnreadableCoverReEnablesOKAndTheCallbackCloses) {
    HVSchedulingWindowController sheet(defaults, delegate, false, [this] { return clock; });
    sheet.showSchedulingWindow();
    EXPECT_EQ(sheet.label()->text(), "Posting to My Page + Crossposting");
    // Qt counts seconds from 1970, the schedule functions from 2001, so the offset is added back:
    // 1797329520 is 10:12:00 UTC.
    EXPECT_EQ(sheet.datePicker()->minimumDateTime().toSecsSinceEpoch(), qint64(k1000 + 12 * kMinute + 978307200));
    const std::filesystem::path shot = home / "scheduling-sheet.png";
    sheet.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
    std::ofstream(home / "broken.jpg") << "not a picture";
    sheet.setCoverFile((home / "broken.jpg").string());
    // With an unreadable cover the click must end in the sheet: nothing reaches the delegate, the
    // button is usable again and the error line has text.
    QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_TRUE(sheet.okButton()->isEnabled());
    EXPECT_EQ(sheet.okButton()->text(), "Schedule");
    EXPECT_FALSE(sheet.errorLine()->text().isEmpty());
    // Without a cover: no image, and the sheet waits for the destination.
    sheet.setCoverFile("");
    QTest::keyClicks(sheet.titleField(), "Friday show");
    QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_FALSE(delegate.calls[0].jpeg);
    EXPECT_EQ(delegate.calls[0].title, "Friday show");
    EXPECT_EQ(delegate.calls[0].date, k1000 + 12 * kMinute);
    EXPECT_EQ(sheet.okButton()->text(), "Scheduling...");
    EXPECT_TRUE(sheet.isVisible());
    // Running the callback plays the destination's answer. Events are pumped while waiting, so a
    // close queued on the event loop can take effect.
    delegate.completion();
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return !sheet.isVisible();
    }));
}

TEST_F(ScheduleSheet, AMadeForKidsChannelAlwaysSchedulesForKids) {
    delegate.kids = true;
    // The stored preference says no while the channel says yes. The channel must win in the
    // request without overwriting the preference.
    defaults.setBool("SCHEDULED_MFK", false);
    HVSchedulingWindowController sheet(defaults, delegate, true, [this] { return clock; });
    sheet.showSchedulingWindow();
    EXPECT_EQ(sheet.label()->text(), "Broadcasting to:");
    sheet.okClicked();
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_TRUE(delegate.calls[0].mfk);
    EXPECT_EQ(delegate.calls[0].privacy, 1);
    EXPECT_FALSE(defaults.boolForKey("SCHEDULED_MFK")) << "left unchanged";
    sheet.textCancelClicked();
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// The pin's blue on the location button.
int bluePixels(QWidget* button) {
    const QImage shot = button->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            // The comparison adds 1 or 0. A pixel of (40, 120, 230) counts; white does not, its
            // red and green being too high.
            n += qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 150;
        }
    return n;
}

TEST_F(ScheduleSheet, ThePlaceButtonOpensThePickerAndTheTaggedPlaceIsScheduled) {
    HVSchedulingWindowController sheet(defaults, delegate, false, [this] { return clock; });
    sheet.showSchedulingWindow();
    // isVisibleTo tells whether the button would show together with the sheet. The delegate's
    // answer is taken up when the window is shown, so it is shown again after places changes.
    EXPECT_FALSE(sheet.theLocButton()->isVisibleTo(&sheet)) << "no place for a destination without places";
    delegate.places = true;
    sheet.showSchedulingWindow();
    ASSERT_TRUE(sheet.theLocButton()->isVisibleTo(&sheet));
    EXPECT_EQ(bluePixels(sheet.theLocButton()), 0);
    QTest::mouseClick(static_cast<QPushButton*>(sheet.theLocButton()), Qt::LeftButton);
    sheet.setLocation(Value::parse(R"({"id":"31","name":"Central Park"})"));
    QTest::mouseClick(static_cast<QPushButton*>(sheet.theLocButton()), Qt::LeftButton);
    EXPECT_EQ(delegate.mapsOpened, (std::vector<std::optional<std::string>>{std::nullopt, "31"}))
        << "the picker opens on the tagged place";
    EXPECT_EQ(sheet.theLocButton()->toolTip(), "Central Park");
    EXPECT_GT(bluePixels(sheet.theLocButton()), 20) << "the pin turns blue";
    QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].location, "31");
    // None clears it; a new schedule starts without a place.
    sheet.setLocation(Value());
    EXPECT_EQ(sheet.theLocButton()->toolTip(), "");
    EXPECT_EQ(bluePixels(sheet.theLocButton()), 0);
    // A place is tagged again so that the empty ID below can only come from showing the window
    // anew.
    sheet.setLocation(Value::parse(R"({"id":"31","name":"Central Park"})"));
    sheet.showSchedulingWindow();
    EXPECT_FALSE(sheet.locationID());
    EXPECT_EQ(sheet.theLocButton()->toolTip(), "");
}

}  // namespace
}  // namespace hv::test
