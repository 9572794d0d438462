/*
 * Tests the place picker in two groups: the plain rules for fixes and map geometry, and the picker
 * window driven through a fixture. The fixture replaces what the picker reaches through its owner:
 * place requests are answered from a map keyed by coordinates or path, the clock stands still and
 * window levels are recorded. A request can be made to wait on a condition variable, so a test can
 * hold one answer back while it pumps Qt events and the main queue. The request function therefore
 * has to run off the main thread, or a held request would block the pump.
 */
#include "ui/windows/HVMapPicker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <QGeoPositionInfoSource>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "platform/foundation/Dispatch.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

using mappicker::Coordinate;

constexpr qint64 kNow = 1797328835000;  // the fixes' clock

// The age limit is checked on both sides of the clock: a negative age is a fix stamped later than
// now, and 14.9 s passes either way while 15 s old does not.
TEST(PlacePickerRules, FixAgesAndTheFallbackCentre) {
    struct Case {
        qint64 ageMs;
        bool usable;
    } cases[] = {{0, true}, {14900, true}, {-14900, true}, {15000, false}, {20000, false}, {-20000, false}};
    for (const Case& c : cases) EXPECT_EQ(mappicker::fixUsable(kNow - c.ageMs, kNow), c.usable) << c.ageMs << " ms old";
    EXPECT_EQ(mappicker::centreForFix({51.5, 0}), mappicker::kFallbackCentre) << "longitude 0 is no fix";
    EXPECT_EQ(mappicker::centreForFix({51.5, -0.12}), (Coordinate{51.5, -0.12}));
    // Latitude 0 with longitude 7 is kept, unlike longitude 0 above, so the equator is a valid
    // place for a fix.
    EXPECT_EQ(mappicker::centreForFix({0, 7}), (Coordinate{0, 7})) << "only the longitude counts";
}

// At 4000 m over 400 pixels a pixel is 10 m, so the drag of (80, -50) shifts the centre 800 m west
// and 500 m south. The centres cover both hemispheres and a spot close to the equator.
TEST(PlacePickerRules, ADragMovesTheGroundWithThePointer) {
    const QSizeF plane(400, 300);
    for (const Coordinate& centre : {mappicker::kFallbackCentre, Coordinate{-33.86, 151.21}, Coordinate{0.001, 10}}) {
        // Only the width is passed because it sets the scale for both axes.
        const Coordinate moved = mappicker::centreAfterDrag(centre, 80, -50, plane.width());
        // What lay under the pointer at the middle now lies where the pointer went.
        const QPointF old = mappicker::pointOnPlane(moved, centre, plane);
        // The plane's middle is (200, 150), so the old centre must now be drawn at (280, 100).
        EXPECT_NEAR(old.x(), 200 + 80, 0.01) << centre.latitude;
        EXPECT_NEAR(old.y(), 150 - 50, 0.01) << centre.latitude;
        // The plane is 4000 m across: the 500 m circle is an eighth of it.
        EXPECT_GT(moved.longitude, centre.longitude - 1) << "dragging right moves the centre west";
        EXPECT_LT(moved.longitude, centre.longitude);
        EXPECT_LT(moved.latitude, centre.latitude) << "dragging up moves the centre south";
    }
    // 500 m along the equator as degrees: arc length over the earth's radius, times 180 over pi.
    // On the plane that is 500 / 4000 * 400 = 50 pixels right of the middle.
    const QPointF east = mappicker::pointOnPlane({0, 0}, {0, 500.0 / 6378137.0 * 180 / 3.14159265358979}, plane);
    EXPECT_NEAR(east.x() - 200, 400.0 / 8, 0.01);
    // The third query entry carries the centre as "latitude,longitude" with six decimals. The
    // fixture's answers are keyed by exactly this text, so a change of format leaves its searches
    // unanswered.
    EXPECT_EQ(mappicker::searchQuery(mappicker::kFallbackCentre)[2].second, "40.758900,-73.985100");
}

// A location service handing out the fixes the test gives it.
class FakeLocation : public QGeoPositionInfoSource {
public:
    explicit FakeLocation(QObject* parent) : QGeoPositionInfoSource(parent) {}
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return NoError; }
    // The flag is how the tests see whether the picker is still locating.
    void startUpdates() override { updating = true; }
    void stopUpdates() override { updating = false; }
    void requestUpdate(int) override {}
    // The stamp is counted back from kNow, which the fixture also returns as the picker's clock,
    // so the age the picker works out is exactly ageMs.
    void fix(Coordinate at, qint64 ageMs) {
        emit positionUpdated(QGeoPositionInfo(QGeoCoordinate(at.latitude, at.longitude),
                                              QDateTime::fromMSecsSinceEpoch(kNow - ageMs)));
    }
    void fail(Error error) { emit errorOccurred(error); }
    bool updating = false;
};

class RecordingParent : public HVMapPicker::Parent {
public:
    // The stretch pushes the button to the bottom of a window placed at y 500, which leaves screen
    // space above it for the picker to open in.
    RecordingParent() {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton("Place", &window);
        layout->addStretch();
        layout->addWidget(button);
        window.setGeometry(100, 500, 300, 200);
        window.show();
    }
    QWidget* theLocButton() override { return button; }
    // Nulls are recorded too: an empty vector means the opener was not told, a single null means
    // it was told there is no place.
    void setLocation(const Value& place) override { places.push_back(place); }
    QWidget window;
    QPushButton* button;
    std::vector<Value> places;
};

// Shares one owner, opener and request log among the pickers of a test. The log is not cleared
// between pickers, so counts have to be taken relative to an earlier size or as running totals.
class PlacePicker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }

    void SetUp() override {
        // Stands in for the network. It logs the key, waits while that key is held, then looks the
        // answer up, so a test may see a request arrive long before it is answered.
        owner.getDataFromFacebook = [this](const std::string& path, const facebook::QueryFields& query) {
            std::unique_lock<std::mutex> lock(mutex);
            // Searches differ in their coordinates, other requests in their path, such as "/11"
            // for a single place.
            const std::string key = path == "/search" ? query[2].second : path;
            requests.push_back(key);
            changed.notify_all();
            // The wait gives up the mutex, so other requests and seen() go on while this one is
            // parked. With nothing held the condition is true at once.
            changed.wait(lock, [&] { return held != key; });
            const auto answer = answers.find(key);
            // A key without an answer gives no value, which the picker shows as an empty list.
            return answer == answers.end() ? std::optional<Value>() : std::optional<Value>(answer->second);
        };
        owner.setHUDWindowLevels = [this](int level) { levels.push_back(level); };
        owner.nowMs = [] { return kNow; };
        // Two places answer the fallback centre by default; opened() counts on exactly these two
        // rows.
        answers["40.758900,-73.985100"] = Value::parse(
            R"([{"id":"11","name":"Times Square","location":{"latitude":40.758,"longitude":-73.9855}},
                {"id":"12","name":"Bryant Park"}])");
    }
    // Lets a parked request finish even when a test ended early, since it waits on members of this
    // fixture.
    void TearDown() override { release(); }

    // Runs both sources of main-thread work on each try: Qt's events and the dispatch queue
    // through which results come back. A condition that is not met fails the test but does not
    // stop it.
    void pump(const std::function<bool()>& until) {
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            DispatchQueue::drainMainQueue();
            return until();
        }));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    // Call it before the request is made; a request that has already passed its wait is not
    // stopped.
    void hold(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex);
        held = key;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
        changed.notify_all();
    }
    QStringList listed(const HVMapPicker& picker) {
        QStringList names;
        for (int i = 0; i < picker.list()->count(); ++i) names << picker.list()->item(i)->text();
        return names;
    }
    // Opens a picker without a location service and waits for its first list.
    std::unique_ptr<HVMapPicker> opened() {
        auto picker = std::make_unique<HVMapPicker>(owner);
        picker->showMapWithLocID(std::nullopt, parent.button, &parent);
        // Visibility alone is not enough, as the tests go on to use the rows.
        pump([&] { return picker->isVisible() && picker->list()->count() == 2; });
        return picker;
    }

    HVMapPicker::Owner owner;
    RecordingParent parent;
    // Window levels in the order they were set: 0 when a picker opens and 19 when it closes.
    std::vector<int> levels;
    // Guards the request log and the held key, which the test and the request threads share.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> requests;
    std::string held;
    std::map<std::string, Value> answers;
};

TEST_F(PlacePicker, WithoutALocationServiceItOpensOnTheFallbackCentreAboveTheButton) {
    auto picker = std::make_unique<HVMapPicker>(owner);
    picker->showMapWithLocID(std::nullopt, parent.button, &parent);
    // Has to be checked before the first pump, because the pulse is over once the list is filled.
    EXPECT_TRUE(picker->pulsing()) << "the button pulses while the first answer is awaited";
    EXPECT_NE(parent.button->graphicsEffect(), nullptr);
    pump([&] { return picker->isVisible() && picker->list()->count() == 2; });
    EXPECT_EQ(picker->centre(), mappicker::kFallbackCentre);
    EXPECT_EQ(seen(), std::vector<std::string>{"40.758900,-73.985100"});
    EXPECT_EQ(listed(*picker), (QStringList{"Times Square", "Bryant Park"}));
    EXPECT_FALSE(picker->pulsing());
    EXPECT_EQ(parent.button->graphicsEffect(), nullptr);
    EXPECT_EQ(picker->banner()->text(), mappicker::kDragText) << "no permission banner before the map is placed";
    EXPECT_TRUE(picker->banner()->isVisible());
    EXPECT_EQ(levels, std::vector<int>{0});
    // Both values are in screen coordinates; the picker is a window of its own, so the button's
    // corner has to be mapped.
    EXPECT_LE(picker->geometry().bottom(), parent.button->mapToGlobal(QPoint(0, 0)).y()) << "above the button";
    TempDir home;
    const std::filesystem::path shot = home / "place-picker.png";
    picker->grab().save(QString::fromStdString(shot.string()));
    keepArtifact(shot);
    // A failure once the map is placed says so in the banner.
    picker->locationFailed(-333);
    EXPECT_EQ(picker->banner()->text(), mappicker::kPermissionText);
}

TEST_F(PlacePicker, FixesFromTheLocationService) {
    struct Case {
        const char* what;
        Coordinate at;
        qint64 ageMs;
        // Latitude and longitude that the picker must take over, or none when the fix has to be
        // passed over.
        std::optional<Coordinate> centre;  // none: ignored, still locating
    } cases[] = {
        {"20 s old", {48.85, 2.35}, 20000, std::nullopt},
        {"14.9 s old", {48.85, 2.35}, 14900, Coordinate{48.85, 2.35}},
        {"longitude 0", {51.48, 0}, 0, mappicker::kFallbackCentre},
    };
    for (const Case& c : cases) {
        FakeLocation* source = nullptr;
        // The factory stores the new source in the local pointer so that the test can send fixes
        // through it; the picker's parent argument owns the object.
        owner.makeLocationSource = [&source](QObject* parent) { return source = new FakeLocation(parent); };
        HVMapPicker picker(owner);
        picker.showMapWithLocID(std::nullopt, parent.button, &parent);
        ASSERT_TRUE(source && source->updating) << c.what;
        // The log still holds the requests of earlier cases, so this case counts from here.
        const size_t before = seen().size();
        source->fix(c.at, c.ageMs);
        if (!c.centre) {
            // One pass of events, to give an ignored fix the chance to show an effect.
            pump([] { return true; });
            EXPECT_TRUE(source->updating) << c.what;
            EXPECT_EQ(seen().size(), before) << c.what;
            continue;
        }
        // An accepted fix ends the updates within the signal itself, before any event is pumped.
        EXPECT_FALSE(source->updating) << c.what;
        EXPECT_EQ(picker.centre(), *c.centre) << c.what;
        // Waiting for the search here keeps it out of the next case's starting count.
        pump([&] { return seen().size() == before + 1; });
    }
    // A denial before the map is placed opens it on the fallback centre, without the banner.
    FakeLocation* source = nullptr;
    // The factory left by the loop refers to a pointer that has gone out of scope, so it is
    // replaced before another picker opens.
    owner.makeLocationSource = [&source](QObject* parent) { return source = new FakeLocation(parent); };
    HVMapPicker picker(owner);
    picker.showMapWithLocID(std::nullopt, parent.button, &parent);
    source->fail(QGeoPositionInfoSource::AccessError);
    pump([&] { return picker.isVisible(); });
    EXPECT_EQ(picker.centre(), mappicker::kFallbackCentre);
    EXPECT_EQ(picker.banner()->text(), mappicker::kDragText);
}

TEST_F(PlacePicker, ADragSearchesAgainAndOnlyTheNewestAnswerCounts) {
    auto picker = opened();
    // Dragging the plane with the pointer searches round the new centre.
    QWidget* plane = picker->plane();
    QTest::mousePress(plane, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(plane, QPoint(160, 130));
    QTest::mouseRelease(plane, Qt::LeftButton, {}, QPoint(160, 130));
    const Coordinate dragged = picker->centre();
    // The pointer went from (100, 100) to (160, 130), a shift of 60 and 30 pixels.
    EXPECT_EQ(dragged, mappicker::centreAfterDrag(mappicker::kFallbackCentre, 60, 30, plane->width()));
    const std::string first = mappicker::searchQuery(dragged)[2].second;
    // One search from opening and one from the whole drag.
    pump([&] { return seen().size() == 2; });
    EXPECT_EQ(seen().back(), first);
    EXPECT_FALSE(picker->banner()->isVisible()) << "a drag hides the banner";
    pump([&] { return picker->list()->count() == 0; });  // nothing known there
    // Two searches answered out of order: the newer one's places stay.
    const Coordinate older{40.70, -74.0}, newer{40.80, -73.95};
    const std::string olderKey = mappicker::searchQuery(older)[2].second;
    answers[olderKey] = Value::parse(R"([{"id":"21","name":"Old Slip"}])");
    answers[mappicker::searchQuery(newer)[2].second] = Value::parse(R"([{"id":"31","name":"Central Park"}])");
    // Held before the move is made, so the older search is certain to be parked.
    hold(olderKey);
    picker->regionDidChange(older);
    // The older request must have arrived before the newer move starts, or their order would be
    // left to the threads.
    pump([&] { return seen().size() == 3; });
    picker->regionDidChange(newer);
    pump([&] { return listed(*picker) == QStringList{"Central Park"}; });
    release();
    // Opening, drag, newer and older search make four answers. The late one is counted although
    // its places are dropped, so the list is checked after it came in.
    pump([&] { return picker->answersReceived() == 4; });
    EXPECT_EQ(listed(*picker), QStringList{"Central Park"});
    // A move to latitude 0 sends nothing.
    picker->regionDidChange({0, 10});
    // Nothing can be waited for when no request is expected, so the queue runs for a fixed 0.2 s.
    DispatchQueue::runMainQueueFor(0.2);
    EXPECT_EQ(seen().size(), 4u);
}

TEST_F(PlacePicker, OpeningOnATaggedPlaceSelectsIt) {
    // The location formats to the key of the default search, so the place lookup is followed by
    // the two-row list.
    answers["/11"] = Value::parse(R"([{"id":"11","name":"Times Square","location":{"latitude":40.7589,"longitude":-73.9851}}])");
    auto picker = std::make_unique<HVMapPicker>(owner);
    picker->showMapWithLocID("11", parent.button, &parent);
    pump([&] { return picker->isVisible() && picker->list()->count() == 2; });
    EXPECT_EQ(seen(), (std::vector<std::string>{"/11", "40.758900,-73.985100"}));
    EXPECT_EQ(picker->list()->currentRow(), 0);
    EXPECT_EQ(picker->selectedLoc(), "11");
    picker->cancelClicked();
    // A place without a location falls back to the current location; one not listed is forgotten.
    answers["/99"] = Value::parse(R"([{"id":"99","name":"Nowhere"}])");
    // The new answer has one row and no id 99, so the row count tells this list from the previous
    // one and the asked-for place cannot be selected.
    answers["40.758900,-73.985100"] = Value::parse(R"([{"id":"12","name":"Bryant Park"}])");
    picker->showMapWithLocID("99", parent.button, &parent);
    pump([&] { return picker->isVisible() && picker->list()->count() == 1; });
    EXPECT_EQ(seen().back(), "40.758900,-73.985100");
    EXPECT_FALSE(picker->selectedLoc());
}

TEST_F(PlacePicker, OKNoneCancelAndDoubleClickAgainstTheOpener) {
    struct Case {
        const char* what;
        std::function<void(HVMapPicker&)> act;
        std::optional<Value> handed;  // none: the opener is told nothing
    } cases[] = {
        {"OK on Bryant Park",
         [](HVMapPicker& p) {
             p.list()->setCurrentRow(1);
             p.okClicked();
         },
         Value::parse(R"({"id":"12","name":"Bryant Park"})")},
        {"OK without a selection", [](HVMapPicker& p) { p.okClicked(); }, std::nullopt},
        {"double-click", [](HVMapPicker& p) { p.doubleClicked(0); }, Value::parse(R"({"id":"11"})")},
        {"None", [](HVMapPicker& p) { p.noneClicked(); }, Value()},
        {"Cancel", [](HVMapPicker& p) { p.cancelClicked(); }, std::nullopt},
        {"a click outside", [](HVMapPicker& p) { p.hide(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        // Opener and levels are shared by the cases and must start empty for the counts below.
        parent.places.clear();
        levels.clear();
        auto picker = opened();
        c.act(*picker);
        EXPECT_FALSE(picker->isVisible()) << c.what;
        EXPECT_EQ(levels, (std::vector<int>{0, 19})) << c.what;
        if (!c.handed) {
            EXPECT_TRUE(parent.places.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(parent.places.size(), 1u) << c.what;
        // None hands over a null, which has no id to compare.
        if (c.handed->is_null())
            EXPECT_TRUE(parent.places[0].is_null()) << c.what;
        else
            EXPECT_EQ(parent.places[0].value("id", ""), c.handed->value("id", "")) << c.what;
    }
}

}  // namespace
}  // namespace hv::test
