/*
 * Drives the preferences window through its public methods and real widgets, then checks what
 * lands in the stored defaults, in the owner's callbacks and on the controls. The tests run in
 * both directions: a control is changed and the stored value read, or a value is stored and the
 * window told to refresh. The fixture plays the owner, with callbacks that read and write its own
 * fields, so a test can change an answer while a window is open. Each test builds its window as a
 * local on a fresh fixture, so the window is gone before the fields its callbacks point into.
 */
#include "ui/windows/HVPrefsWindowController.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

// Callbacks that owner() leaves unset are empty std::functions, and calling an empty one throws. A
// test that reaches another callback has to fill it in first, as the cursor test does with
// setAdjustingCursorSize.
class PrefsWindow : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is constructed, and a process can
    // have only one, so it is set up for the suite and not for each test.
    static void SetUpTestSuite() { offscreenQtApp(); }
    HVPrefsWindowController::Owner owner() {
        HVPrefsWindowController::Owner o;
        // Capturing this and not the value means the field is read at each call, so changing
        // recordOnly affects a window that is already built.
        o.recordOnly = [this] { return recordOnly; };
        o.appAudioSettingChanged = [this] { ++appAudioChanges; };
        o.appAudioUpToDate = [] { return true; };
        // A key that was never set answers with a default Value and adds no entry to account.
        o.accountPref = [this](const std::string& key) { return account.value(key, Value()); };
        o.setAccountPref = [this](const Value& v, const std::string& key) { account[key] = v; };
        o.getCrossPostingForPage = [this](const std::string& page) { asked.push_back(page); };
        o.getSponsorID = [this](const std::string& page) { return sponsors.value(page, std::string()); };
        o.setSponsorID = [this](const std::string& s, const std::string& page) { sponsors[page] = s; };
        return o;
    }
    TempDir home;
    // Must stay declared after home: its path is built from home, and the reverse order of
    // destruction ends the defaults before the directory object.
    UserDefaults defaults{home / "defaults.json"};
    bool recordOnly = false;
    int appAudioChanges = 0;
    Value account = Value::object();
    Value sponsors = Value::object();
    std::vector<std::string> asked;
};

TEST_F(PrefsWindow, DefaultsShownWhenNothingIsStored) {
    HVPrefsWindowController prefs(defaults, owner());
    prefs.updatePrefs(true);
    EXPECT_EQ(prefs.hideSeconds()->text(), "10");
    EXPECT_EQ(prefs.fpsPopup()->currentData().toInt(), 30);
    EXPECT_EQ(prefs.sizePopup()->currentIndex(), -1) << "no size picked while STREAM_HEIGHT is 0";
    EXPECT_EQ(prefs.mode(), 0);
    defaults.setInteger("TRANSIENT_COMMENTS_SECONDS", 25);
    defaults.setInteger("FPS", 60);
    defaults.setInteger("STREAM_HEIGHT", 720);
    prefs.updatePrefs(true);
    EXPECT_EQ(prefs.hideSeconds()->text(), "25");
    EXPECT_EQ(prefs.fpsPopup()->currentData().toInt(), 60);
    EXPECT_EQ(prefs.sizePopup()->currentData().toInt(), 720);
    // Digits only, at most 9999; an empty field stores nothing.
    prefs.hideSeconds()->clear();
    // Keys are judged one by one: "a" is refused, 1, 2, 3 and 4 are taken, and the final 5 is
    // refused because 12345 would exceed 9999.
    QTest::keyClicks(prefs.hideSeconds(), "12a345");
    EXPECT_EQ(prefs.hideSeconds()->text(), "1234");
    prefs.saveHideSeconds();
    EXPECT_EQ(defaults.integerForKey("TRANSIENT_COMMENTS_SECONDS"), 1234);
    prefs.hideSeconds()->clear();
    prefs.saveHideSeconds();
    EXPECT_EQ(defaults.integerForKey("TRANSIENT_COMMENTS_SECONDS"), 1234);
}

// The stream pane's sound quality and multi-track boxes and the screen pane's
// cursor slider show their settings and store what the user sets.
TEST_F(PrefsWindow, AudioQualityMultiTrackAndCursorSizeAreStoredAndShown) {
    HVPrefsWindowController prefs(defaults, owner());
    prefs.updatePrefs(true);
    EXPECT_FALSE(prefs.audioBox()->isChecked());
    EXPECT_FALSE(prefs.multiTrackBox()->isChecked());
    // The slider counts in tenths of the scale: 10 stands for 1.0, 25 is stored as 2.5, and a
    // stored 3.2 is shown as 32.
    EXPECT_EQ(prefs.cursorSizeSlider()->value(), 10) << "CURSOR_SCALE unset: the pointer's own size";

    // click() toggles the box and emits clicked as a user's press does; setChecked() would not
    // emit clicked.
    prefs.audioBox()->click();
    EXPECT_TRUE(defaults.boolForKey("HIGH_QUALITY_AUDIO"));
    prefs.cursorSizeSlider()->setValue(25);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("CURSOR_SCALE"), 2.5);

    // These writes go past the window, so the controls can show them only after the refresh below.
    defaults.setBool("HIGH_QUALITY_AUDIO", false);
    defaults.setBool("MULTI_TRACK_RECORD", true);
    defaults.setDouble("CURSOR_SCALE", 3.2);
    prefs.updatePrefs(true);
    EXPECT_FALSE(prefs.audioBox()->isChecked());
    EXPECT_TRUE(prefs.multiTrackBox()->isChecked());
    EXPECT_EQ(prefs.cursorSizeSlider()->value(), 32);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("CURSOR_SCALE"), 3.2) << "showing a setting does not store it again";
    EXPECT_TRUE(defaults.boolForKey("MULTI_TRACK_RECORD"));
}

// Dragging the slider's knob tells the main window controller, shows the
// pointer at the size being picked and gives the arrow back when let go.
TEST_F(PrefsWindow, DraggingTheCursorSliderPreviewsThePointerUntilItIsLetGo) {
    // Declared before the window because the callback holds it by reference and the window must be
    // destroyed first.
    std::vector<bool> adjusting;
    HVPrefsWindowController::Owner o = owner();
    o.setAdjustingCursorSize = [&](bool on) { adjusting.push_back(on); };
    HVPrefsWindowController prefs(defaults, o);
    prefs.selectMode(5);
    prefs.resize(640, 200);
    prefs.show();
    QSlider* slider = prefs.cursorSizeSlider();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs));
    // The override cursor belongs to the whole application, so one left over from elsewhere would
    // make the preview check below pass for nothing.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Emits sliderPressed, as grabbing the knob does; the value changes that follow then count as
    // a drag until the knob is released.
    slider->setSliderDown(true);
    slider->setValue(30);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "no preview while dragging";
    // The size is copied out at once, since the next slider move may replace the cursor this
    // pointer leads to.
    const QSize big = QGuiApplication::overrideCursor()->pixmap().size();
    slider->setValue(15);
    const QSize small = QGuiApplication::overrideCursor()->pixmap().size();
    // Scale 3.0 against 1.5 should double the width; asking for more than one and a half times
    // leaves room for rounding. With a small width of 20, the big one must exceed 30.
    EXPECT_GT(big.width(), small.width() * 3 / 2) << "sizes " << big.width() << " and " << small.width();
    slider->setSliderDown(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the arrow comes back when the knob is let go";
    // Just the first and last reports are fixed; how many arrive during the drag is left open.
    EXPECT_EQ(adjusting.front(), true);
    EXPECT_EQ(adjusting.back(), false);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("CURSOR_SCALE"), 1.5);
}

TEST_F(PrefsWindow, SystemAudioTags) {
    HVPrefsWindowController prefs(defaults, owner());
    struct Case {
        int tag;
        bool appAudio, alwaysOn;
    } cases[] = {{0, true, false}, {1, true, true}, {2, false, false}};
    for (const Case& c : cases) {
        prefs.appAudioPopup()->setCurrentIndex(prefs.appAudioPopup()->findData(c.tag));
        // Setting the index from code does not emit activated, so the handler for a user's pick is
        // called directly.
        prefs.appAudioPicked();
        EXPECT_EQ(defaults.boolForKey("APP_AUDIO"), c.appAudio) << c.tag;
        EXPECT_EQ(defaults.boolForKey("ALWAYS_ON_APP_AUDIO"), c.alwaysOn) << c.tag;
        // Clears the selection first, so the tag read back can come only from the two stored
        // settings and not from the pick above.
        prefs.appAudioPopup()->setCurrentIndex(-1);
        prefs.updateAudioPrefs();
        EXPECT_EQ(prefs.appAudioPopup()->currentData().toInt(), c.tag) << "read back";
    }
    // One notice for each of the three picks: refreshing the pop-up from the settings must not
    // announce a change.
    EXPECT_EQ(appAudioChanges, 3);
}

// The transition pop-up stores the engine's types: the dissolve is type 0
// and a cut any negative type (type 1 and 2 are the engine's flashes).
TEST_F(PrefsWindow, TheTransitionPopUpStoresADissolveOrACut) {
    HVPrefsWindowController prefs(defaults, owner());
    QComboBox* popUp = prefs.transitionPopup();
    // Cut comes first, so the 0 expected for the dissolve has to replace a stored -1 and cannot be
    // a value that was simply never set.
    const struct {
        QString item;
        int stored;
    } picks[] = {{"Cut", -1}, {"Cross Dissolve", 0}};
    for (const auto& pick : picks) {
        const int index = popUp->findText(pick.item);
        ASSERT_GE(index, 0) << pick.item.toStdString();
        popUp->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, so it is sent by hand after the index is
        // set.
        emit popUp->activated(index);
        EXPECT_EQ(defaults.integerForKey("TRANSITION_EFFECT"), pick.stored) << pick.item.toStdString();
    }
    const struct {
        int stored;
        QString shown;
    } shown[] = {{0, "Cross Dissolve"}, {-1, "Cut"}, {-3, "Cut"}, {5, "Cross Dissolve"}};
    // Values without an item of their own still show one: -3 falls under Cut like any negative,
    // and 5 falls back to Cross Dissolve.
    for (const auto& c : shown) {
        defaults.setInteger("TRANSITION_EFFECT", c.stored);
        prefs.updatePrefs(true);
        EXPECT_EQ(popUp->currentText(), c.shown) << c.stored;
    }
}

TEST_F(PrefsWindow, TheYouTubeCategoryPopUpTicksTheChosenOneAndIsFilledOnce) {
    HVPrefsWindowController prefs(defaults, owner());
    std::vector<std::string> picked;
    const auto fill = [&](const std::vector<std::pair<std::string, std::string>>& categories, const std::string& selected) {
        prefs.setYTCategories(categories, selected, [&](const std::string& id) { picked.push_back(id); });
    };
    const auto titles = [&] {
        std::vector<std::string> shown;
        for (QAction* item : prefs.prefsYTCatMenu()->actions())
            shown.push_back(item->text().toStdString() + (item->isChecked() ? " *" : ""));  // as drawn
        return shown;
    };
    fill({{"1", "Film & Animation"}}, "");  // a first list with one category is replaced
    fill({{"24", "Entertainment"}, {"1", "Film & Animation"}}, "24");
    // A single & in a menu text marks a shortcut letter in Qt, so the title must carry && to be
    // drawn with one.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Entertainment *", "Film && Animation"}));
    EXPECT_EQ(prefs.ytCategoryButton()->text(), "Entertainment");
    prefs.prefsYTCatMenu()->actions().at(1)->trigger();
    // Holds just the one id, which also shows that filling the menu with "24" selected did not
    // call the callback.
    EXPECT_EQ(picked, std::vector<std::string>{"1"});
    EXPECT_EQ(titles(), (std::vector<std::string>{"Entertainment", "Film && Animation *"}));
    EXPECT_EQ(prefs.ytCategoryButton()->text(), "Film && Animation");
    fill({{"10", "Music"}}, "10");  // a filled menu stays as it is
    EXPECT_EQ(titles(), (std::vector<std::string>{"Entertainment", "Film && Animation *"}));
}

TEST_F(PrefsWindow, CrossPostingIsStoredOnceAndAnswersForAnotherPageChangeNothing) {
    HVPrefsWindowController prefs(defaults, owner());
    prefs.setPageMenu({{"p2", "Bakery"}, {"p1", "Arcade"}}, std::string("p1"));
    EXPECT_EQ(prefs.pageID(), "p1");
    // Selecting a page asks for its cross-posting Pages exactly once; the answer comes back
    // separately through setCrossPostingPages.
    EXPECT_EQ(asked, std::vector<std::string>{"p1"});
    prefs.setCrossPostingPages("p9", Value::array({{{"page", "p9"}, {"id", "x"}}}));
    EXPECT_TRUE(prefs.crossPostingPages().is_null()) << "an answer for a page not picked";
    prefs.setCrossPostingPages("p1", Value::parse(R"([{"page":"p1","id":"p7","crosspost":false,"displayName":"Z"}])"));
    EXPECT_NE(prefs.crossPostInfoText().find("These Pages have given Arcade permission"), std::string::npos);
    // The account already lists p7, so ticking row 0, whose entry has that id, must not add it a
    // second time.
    account["CROSS_p1"] = Value::array({"p7"});
    prefs.crosspostChanged(0, true);
    EXPECT_EQ(account["CROSS_p1"], Value::array({"p7"})) << "stored once";
    prefs.crosspostChanged(0, false);
    // Removing the last id leaves an empty array under the key, not a missing or null value.
    EXPECT_EQ(account["CROSS_p1"], Value::array());
    prefs.crosspostChanged(0, true);
    EXPECT_EQ(account["CROSS_p1"], Value::array({"p7"}));
    // The pane's list: the Page's row, ticking and unticking it stores the choice.
    ASSERT_EQ(prefs.crossPostingList()->count(), 1);
    QListWidgetItem* row = prefs.crossPostingList()->item(0);
    EXPECT_EQ(row->text(), "Z");
    EXPECT_EQ(row->checkState(), Qt::Unchecked) << "as the entry came";
    // The row was still unchecked, so this is a real change and triggers the store; p7 is already
    // in the account and must stay single.
    row->setCheckState(Qt::Checked);
    EXPECT_EQ(account["CROSS_p1"], Value::array({"p7"}));
    row->setCheckState(Qt::Unchecked);
    EXPECT_EQ(account["CROSS_p1"], Value::array());

    // The sponsor being edited belongs to the page picked before the change.
    prefs.sponsorField()->setText("S-1");
    prefs.pagePopup()->setCurrentIndex(prefs.pagePopup()->findData("p2"));
    // The order inside matters: the field's text has to be saved under the old page id, p1, before
    // p2 becomes the current page and its own sponsor is loaded.
    prefs.pagePicked();
    EXPECT_EQ(sponsors.value("p1", ""), "S-1");
    EXPECT_EQ(prefs.pageID(), "p2");
    // No sponsor is stored for p2, so the field must end up empty and not keep S-1.
    EXPECT_TRUE(prefs.sponsorField()->text().isEmpty());
    EXPECT_TRUE(prefs.sponsorField()->isEnabled());
}

TEST_F(PrefsWindow, StreamingLocksTheFiveStreamControlsWithANote) {
    HVPrefsWindowController prefs(defaults, owner());
    // Taken before any lock, as the reference for the unlocked texts below.
    const QString fps = prefs.fpsLabel()->text(), hd = prefs.hdLabel()->text();
    // The second round reuses the same window, so a note left behind by the first would show up in
    // the comparisons after unlocking.
    for (bool record : {false, true}) {
        recordOnly = record;
        prefs.setStreaming(true);
        const QString note = record ? " Cannot be changed while recording." : " Cannot be changed while streaming.";
        for (QWidget* control : std::initializer_list<QWidget*>{prefs.audioBox(), prefs.sizePopup(), prefs.shapePopup(),
                                                                prefs.fpsPopup(), prefs.multiTrackBox()})
            EXPECT_FALSE(control->isEnabled()) << record;
        for (QLabel* label :
             {prefs.hdLabel(), prefs.sizeLabel(), prefs.shapeLabel(), prefs.multiTrackLabel(), prefs.fpsLabel()})
            EXPECT_TRUE(label->text().endsWith(note)) << label->text().toStdString();
        prefs.setStreaming(false);
        EXPECT_TRUE(prefs.fpsPopup()->isEnabled());
        EXPECT_EQ(prefs.hdLabel()->text(), hd);
        // Unlocking does not return this label to its first text: the bandwidth note is appended,
        // even though no FPS is stored here.
        EXPECT_EQ(prefs.fpsLabel()->text(), fps + " Note that using 60 FPS will double all bandwidth requirements.");
    }
}

TEST_F(PrefsWindow, ATallerPaneGrowsTheWindowDownwardAndTheTopEdgeStays) {
    HVPrefsWindowController prefs(defaults, owner());
    prefs.showPrefs();
    prefs.move(100, 120);
    const QRect before = prefs.geometry();
    QTest::mouseClick(prefs.modePicker()->button(6), Qt::LeftButton);  // Facebook, the tallest
    EXPECT_EQ(prefs.mode(), 6);
    EXPECT_EQ(defaults.integerForKey("prefsMode"), 6);
    const QRect after = prefs.geometry();
    EXPECT_EQ(after.top(), before.top());
    // The window grows by exactly the difference between the panes: if pane 0 were 200 high and
    // pane 6 were 500, it would be 300 taller.
    EXPECT_EQ(after.height() - before.height(), prefs.pane(6)->height() - prefs.pane(0)->height());
    EXPECT_TRUE(prefs.pane(6)->isVisible());
    EXPECT_FALSE(prefs.pane(0)->isVisible());
    const std::filesystem::path shot = home / "preferences-facebook.png";
    prefs.grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
    QTest::mouseClick(prefs.modePicker()->button(7), Qt::LeftButton);
    // Measured against the first geometry and not the previous one, so small shifts cannot add up
    // unnoticed over several switches.
    EXPECT_EQ(prefs.geometry().top(), before.top());
    EXPECT_EQ(prefs.geometry().height() - before.height(), prefs.pane(7)->height() - prefs.pane(0)->height());
    // Opened on the stream pane without changing the remembered pane.
    prefs.showStream();
    EXPECT_EQ(prefs.mode(), 2);
    EXPECT_EQ(defaults.integerForKey("prefsMode"), 7);
    prefs.grab().save(QString::fromStdString((home / "preferences-stream.png").string()));
    keepArtifact(home / "preferences-stream.png");
    // A second window on the same defaults opens at the remembered pane 7, although the first is
    // showing pane 2.
    HVPrefsWindowController reopened(defaults, owner());
    EXPECT_EQ(reopened.mode(), 7);
}

}  // namespace
}  // namespace hv::test
