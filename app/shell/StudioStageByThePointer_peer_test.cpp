// The stage of the real studio driven by the display's pointer on a desktop's
// screen (1920 × 1080 and 1366 × 768, under the peers' window manager, a
// private home): the wheel zooms and a right drag (or a Control-drag) pans the shared screen, the
// screen bar's crop box flips the program's crop and its label and tick
// follow what is shared; a camera tile clicked in a locked scene is refused
// with the lock note, which stays while the pointer rests on it and whose
// unlock button unlocks the scene, and the strip's gear button flips the split
// screen's crop; the pointer on an overlays-window row
// outlines its overlay on the stage. What the user sees is read from
// screenshots of the display; the studio's log says when the note's timer ran.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/PinnedPictures.h"
#include "tests/support/SizedDisplay.h"
#include "tests/support/StudioDriving.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/stage/StageGeometry.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScene = "11111111-1111-4111-8111-111111111111";

bool isYellow(QRgb c) { return qRed(c) > 170 && qGreen(c) > 170 && qBlue(c) < 90; }
bool isGuestGreen(QRgb c) { return qGreen(c) > 110 && qRed(c) < 70 && qBlue(c) < 70; }
bool isCameraBlue(QRgb c) { return qBlue(c) > 170 && qRed(c) < 80 && qGreen(c) < 80; }
bool isMagenta(QRgb c) { return qRed(c) > 150 && qBlue(c) > 150 && qGreen(c) < 100; }
bool isBright(QRgb c) { return qGray(c) > 200; }
// The bar's small white label text, drawn smooth.
bool isInk(QRgb c) { return qGray(c) > 110; }
// The outline's half-white over the picture: a light neutral grey or white.
bool isOutlineLight(QRgb c) {
    return qGray(c) > 80 && std::abs(qRed(c) - qGreen(c)) < 40 && std::abs(qGreen(c) - qBlue(c)) < 40;
}

int countIn(const QImage& shot, QRect area, bool (*match)(QRgb)) {
    int n = 0;
    area = area.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += match(shot.pixel(x, y)) ? 1 : 0;
    return n;
}
// The widest box of matching pixels in `area` (empty when none).
QRect widest(const QImage& shot, QRect area, bool (*match)(QRgb)) {
    QRect best;
    for (const QRect& box : boxesOf(shot, area, match, 3))
        if (box.width() > best.width()) best = box;
    return best;
}
std::string text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

class StudioStageByThePointer : public StudioDriving, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        display = std::make_unique<SizedDisplay>(GetParam().width(), GetParam().height());
        ASSERT_FALSE(display->name().empty()) << display->error();
        useDisplay(display->name());
        ASSERT_TRUE(usePeersSoundAndKeyring());
    }
    void TearDown() override {
        if (studio && !studio->wait(0)) quit();
        studio.reset();
        others.reset();
        display.reset();
    }

    // The stage on the screen: the main window's client area between its
    // menu bar (the rows of the menu bar's own colour) and the bar under the preview.
    QRect stageIn(const QImage& picture) {
        const QRect g = geometryOf(window);
        const QRect under = bar(picture);
        const QRgb menu = picture.pixel(g.right() - 2, g.top() + 2);
        auto isMenu = [&](QRgb c) {
            return std::abs(qRed(c) - qRed(menu)) < 6 && std::abs(qGreen(c) - qGreen(menu)) < 6 &&
                   std::abs(qBlue(c) - qBlue(menu)) < 6;
        };
        int top = g.top();
        while (top < under.top() && isMenu(picture.pixel(g.right() - 2, top))) ++top;
        return QRect(g.left(), top, g.width(), under.top() - top);
    }
    // A stage rectangle (points, y up from the stage's bottom) on the screen.
    static QRect onScreen(const QRect& stage, const image::Rect& r) {
        return QRect(stage.left() + int(r.x), stage.top() + stage.height() - int(r.y + r.height), int(r.width),
                     int(r.height));
    }
    // The controls bar's part at `part` (bar points) for the source, the bar where the studio puts it first.
    static QRect barPart(const QRect& stage, int source, int tiles, const image::Rect& part) {
        const auto frame = stage::controlsBarFrame(source, tiles, {double(stage.width()), double(stage.height())},
                                                   std::nullopt);
        if (!frame) return {};
        return onScreen(stage, {frame->x + part.x, frame->y + part.y, part.width, part.height});
    }

    void moveTo(QPoint p) { run({"xdotool", "mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())}); }
    // A drag with `button` from `from` to `to`, in steps.
    void dragWith(int button, QPoint from, QPoint to) {
        moveTo(from);
        run({"xdotool", "mousedown", std::to_string(button)});
        for (int step = 1; step <= 10; ++step) moveTo(from + (to - from) * step / 10);
        run({"xdotool", "mouseup", std::to_string(button)});
    }
    // Screenshots until `holds` answers true for one (kept in `shot`); the
    // last one is kept as `artifact` when none does.
    bool lookFor(const std::function<bool(const QImage&)>& holds, const std::string& artifact,
                 double seconds = kGenerousSeconds) {
        if (waitUntil([&] { return holds(shot = screenshot()); }, seconds)) return true;
        keepShot(artifact);
        return false;
    }

    // Two windows of another program, yellow on the left and red on the
    // right; answers that program's name as the screen menu shows it.
    std::string openOtherWindows() {
        others = std::make_unique<ChildProcess>(
            std::vector<std::string>{helperProgram("StageWindows_testhelper").string(),
                                     "40,40,300,200,ffff00,Yellow Window", "400,40,300,200,ff0000,Red Window"},
            ChildOptions{env});
        EXPECT_TRUE(others->readUntil(
            [](const std::string& out) { return out.find("ready\n") != std::string::npos; }, kGenerousSeconds))
            << others->output();
        std::string name = readFileText("/proc/" + std::to_string(others->pid()) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

    std::unique_ptr<SizedDisplay> display;
    std::unique_ptr<ChildProcess> others;
};

// ---- The shared screen ----

TEST_P(StudioStageByThePointer, TheWheelZoomsARightDragPansAndTheCropBoxFollowsWhatIsShared) {
    const std::string program = openOtherWindows();
    ASSERT_FALSE(program.empty());
    // The other program's windows shared, zoomed to them, on a 4:3 program.
    // (The system-audio question, which the screen source asks, answered before.)
    writeStudioSettings({{"last_source", "screen"},
                         {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.0},
                         {"ASPECT_RATIO", 4.0 / 3.0},
                         {std::string("SCENE_") + kScene, {{"source", 1}, {"SHARE_APP", program}}}});
    startStudio();
    QRect stage, yellow;
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) {
            stage = stageIn(p);
            const QRect before = yellow;
            yellow = widest(p, stage, isYellow);
            return yellow.width() > 40 && yellow == before;
        },
        "screen-shared-missing"))
        << "the shared windows do not show on the stage " << text(stage) << "\n"
        << log();
    const QRect shared = yellow;

    // The wheel over the picture zooms in around the pointer.
    moveTo(shared.center());
    run({"xdotool", "click", "--repeat", "40", "--delay", "20", "4"});
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) { return (yellow = widest(p, stage, isYellow)).width() > shared.width() * 11 / 10; },
        "screen-not-zoomed"))
        << "the yellow window is " << text(yellow) << ", " << text(shared) << " before the wheel";
    const QRect zoomed = yellow;

    // A right drag moves the zoomed picture.
    dragWith(3, zoomed.center(), zoomed.center() + QPoint(-150, 0));
    EXPECT_TRUE(lookFor(
        [&](const QImage& p) {
            yellow = widest(p, stage, isYellow);
            return yellow.width() > 20 && std::abs(yellow.center().x() - zoomed.center().x()) > 15;
        },
        "screen-not-panned"))
        << "the yellow window stays at " << text(yellow);
    // Control with the left button is a right button: the drag back pans back.
    const QRect panned = yellow;
    run({"xdotool", "keydown", "ctrl"});
    dragWith(1, panned.center(), panned.center() + QPoint(150, 0));
    run({"xdotool", "keyup", "ctrl"});
    EXPECT_TRUE(lookFor(
        [&](const QImage& p) {
            yellow = widest(p, stage, isYellow);
            const int back = yellow.center().x() - panned.center().x();
            const int there = panned.center().x() - zoomed.center().x();
            return yellow.width() > 20 && std::abs(back) > 15 && (back > 0) != (there > 0);
        },
        "screen-not-panned-back"))
        << "the yellow window stays at " << text(yellow) << " after a Control-drag";

    // The crop box, ticked for the windows of one program: unticked, the
    // program shows the whole screen with them, smaller.
    const QRect box = barPart(stage, stage::kScreen, 0, {75, 12, 14, 14});
    const QRect label = barPart(stage, stage::kScreen, 0, {95, 11.5, 140, 14});
    const QRect tick = box.adjusted(3, 3, -3, -3);
    moveTo(stage.center());
    moveTo(box.center());
    ASSERT_TRUE(lookFor([&](const QImage& p) { return countIn(p, tick, isBright) > 6; }, "crop-box-unticked"))
        << "no tick in " << text(box) << "\n"
        << log();
    const int appsLabel = countIn(shot, label, isInk);
    run({"xdotool", "click", "1"});
    EXPECT_TRUE(lookFor(
        [&](const QImage& p) {
            yellow = widest(p, stage, isYellow);
            return countIn(p, tick, isBright) == 0 && yellow.width() > 10 && yellow.width() < shared.width() * 4 / 5;
        },
        "apps-not-unzoomed"))
        << "the yellow window is " << text(yellow) << ", " << text(shared) << " zoomed to the windows";

    // The whole display shared from the Show: menu: the label names the
    // display's crop, unticked; the 16:9 screen shows with bars above and below.
    const QRect popup = barPart(stage, stage::kScreen, 0, {133, 31, 140, 18});
    std::set<std::string> before;
    for (const auto& [id, name] : visibleWindows()) before.insert(id);
    moveTo(popup.center());
    run({"xdotool", "click", "1"});
    std::string menu;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [id, name] : visibleWindows())
            if (!before.count(id) && geometryOf(id).height() > 40) menu = id;
        return !menu.empty();
    })) << "no screen menu after a click on the Show: pop-up";
    const QRect items = geometryOf(menu);
    clickAt(QPoint(items.left() + 30, items.top() + 12));  // "Entire Screen", the first item
    // Fitted, the 16:9 screen leaves bars above and below it on the 4:3
    // picture: the yellow window's top lies below the top bar.
    moveTo(label.center());
    EXPECT_TRUE(lookFor(
        [&](const QImage& p) {
            const int ink = countIn(p, label, isInk);
            yellow = widest(p, stage, isYellow);
            return ink > 10 && ink < appsLabel * 4 / 5 && countIn(p, tick, isBright) == 0 && yellow.width() > 10 &&
                   yellow.top() - stage.top() > stage.height() / 8;
        },
        "display-crop-label"))
        << "the label's ink " << countIn(shot, label, isInk) << " (" << appsLabel << " for the windows), tick "
        << countIn(shot, tick, isBright) << ", the yellow window " << text(yellow) << " on the stage " << text(stage);

    // Ticked, the screen fills the picture's height: no bar above.
    moveTo(box.center());
    run({"xdotool", "click", "1"});
    EXPECT_TRUE(lookFor(
        [&](const QImage& p) {
            yellow = widest(p, stage, isYellow);
            return countIn(p, tick, isBright) > 6 && yellow.width() > 10 &&
                   yellow.top() - stage.top() < stage.height() / 10;
        },
        "display-not-cropped"))
        << "tick " << countIn(shot, tick, isBright) << ", the yellow window " << text(yellow) << " on the stage "
        << text(stage);
}

// ---- The scene lock and its note ----

class StudioStageLockNote : public StudioStageByThePointer {
protected:
    void SetUp() override {
        StudioStageByThePointer::SetUp();
        if (IsSkipped()) return;
        for (const std::string& variable : fake.environment()) env.push_back(variable);
    }
    FakeNdiNetwork fake;
};

TEST_P(StudioStageLockNote, ATileClickInALockedSceneShowsTheNoteWhichStaysUnderThePointerAndUnlocks) {
    // Two network cameras: a green guest (on the program first) and blue and yellow bars.
    Value guest = FakeNdiNetwork::source("MACBOOK (Guest)", "10.0.0.2:1", "UYVY", 640, 360, {0, 160, 0, 255});
    Value bars = FakeNdiNetwork::source("STUDIO-PC (Camera One)", "10.0.0.9:5961", "UYVY", 640, 360, {0, 0, 255, 255});
    bars["video"]["color2"] = {255, 255, 0, 255};
    fake.setScript({{"sources", Value::array({guest, bars})}});
    writeStudioSettings(
        {{"last_source", "camera"},
         {"SCENES", Value::array({{{"UUID", kScene}, {"title", "Default Scene"}, {"Locked", true},
                                   {"Children", Value::array()}}})}});
    startStudio();
    QRect stage;
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) {
            stage = stageIn(p);
            return countIn(p, stage, isGuestGreen) > stage.width() * stage.height() / 2;
        },
        "guest-missing"))
        << log();
    // The bar with its two tiles shows while the pointer moves over the stage
    // (and, the pointer resting there, once the studio has opened): the bars'
    // tile is clicked once it shows its camera under the pointer.
    const QRect tile = barPart(stage, stage::kCamera, 2, {49 + 90, 5, 80, 58});
    auto clickTile = [&](const std::string& artifact) {
        moveTo(stage.center());
        moveTo(tile.center());
        ASSERT_TRUE(lookFor(
            [&](const QImage& p) {
                return countIn(p, tile, isCameraBlue) + countIn(p, tile, isYellow) > tile.width() * tile.height() / 4;
            },
            artifact))
            << "no tile of the bars' camera under the pointer at " << text(tile);
        run({"xdotool", "click", "1"});
    };
    ASSERT_NO_FATAL_FAILURE(clickTile("tile-missing"));
    waitForLog("lock note: shown \"Scene Locked\"");
    // The note's unlock button: the light box at the top of the stage.
    const QRect band(stage.left() + stage.width() / 4, stage.top() + 12, stage.width() / 2, 28);
    QRect unlock;
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) {
            unlock = widest(p, band, isBright);
            return unlock.width() > 30;
        },
        "lock-note-missing"))
        << "no unlock button in " << text(band);
    // The picture above the bar (whose tiles show both cameras).
    const QRect picture(stage.left(), stage.top(), stage.width(), stage.height() * 3 / 5);
    EXPECT_EQ(countIn(shot, picture, isCameraBlue), 0) << "the refused tile's camera reached the program";

    // Resting on the note keeps it past its time; moving off it lets it go.
    // (Refused again, with the pointer taken straight onto the note's text.)
    ASSERT_NO_FATAL_FAILURE(clickTile("tile-missing-second"));
    moveTo(QPoint(unlock.left() - 30, unlock.center().y()));
    waitForLog("lock note: kept under the pointer");
    EXPECT_TRUE(lookFor([&](const QImage& p) { return widest(p, band, isBright).width() > 30; }, "lock-note-gone"))
        << "the note went while the pointer rested on it";
    moveTo(stage.center());
    moveTo(stage.center() + QPoint(0, 40));
    waitForLog("lock note: hidden");
    EXPECT_TRUE(lookFor([&](const QImage& p) { return widest(p, band, isBright).width() == 0; }, "lock-note-stays"));

    // Refused again; the note's unlock button unlocks the scene, and the tile then takes the camera.
    ASSERT_NO_FATAL_FAILURE(clickTile("tile-missing-third"));
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) {
            unlock = widest(p, band, isBright);
            return unlock.width() > 30;
        },
        "lock-note-missing-again"));
    clickAt(unlock.center());
    waitForLog("lock note: unlock pressed");
    ASSERT_NO_FATAL_FAILURE(clickTile("tile-missing-unlocked"));
    ASSERT_TRUE(lookFor([&](const QImage& p) { return countIn(p, picture, isCameraBlue) > stage.width() * 20; },
                        "unlocked-tile-refused"))
        << "the tile's camera does not reach the program after the unlock\n"
        << log();

    // The guest's plus button adds it: a split screen. The strip's gear
    // button ▸ Crop Split Screen flips whether each half is cropped to fill
    // it or fitted with bars above and below.
    moveTo(stage.center());
    moveTo(barPart(stage, stage::kCamera, 2, {49 + 68, 5 + 47, 12, 12}).center());
    run({"xdotool", "click", "1"});
    // The top of the picture, left of the scene's name.
    const QRect topBand(stage.left() + 10, stage.top() + 4, stage.width() * 2 / 3, stage.height() / 12);
    auto blackShare = [&](const QImage& p) {
        return double(countIn(p, topBand, [](QRgb c) { return qGray(c) < 20; })) / (topBand.width() * topBand.height());
    };
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) { return countIn(p, stage, isGuestGreen) > 400 && countIn(p, picture, isCameraBlue) > 400; },
        "no-split-screen"))
        << "the guest does not join the picture";
    // Camera options ▸ Crop Split Screen, the third of the menu's three items.
    auto pickCropSplitScreen = [&] {
        std::set<std::string> before;
        for (const auto& [id, name] : visibleWindows()) before.insert(id);
        moveTo(stage.center());
        moveTo(barPart(stage, stage::kCamera, 2, {11, 22, 40, 14}).center());
        run({"xdotool", "click", "1"});
        std::string menu;
        if (!waitUntil([&] {
                for (const auto& [id, name] : visibleWindows())
                    if (!before.count(id) && geometryOf(id).height() > 40) menu = id;
                return !menu.empty();
            }))
            return false;
        const QRect items = geometryOf(menu);
        clickAt(QPoint(items.left() + 40, items.top() + items.height() * 5 / 6));
        return true;
    };
    // Off: each camera fitted into its half, with bars above and below.
    for (int pick = 0; pick < 2 && logCount("crop split screen: off") == 0; ++pick)
        ASSERT_TRUE(pickCropSplitScreen()) << "no camera options menu after a click on the gear";
    waitForLog("crop split screen: off");
    EXPECT_TRUE(lookFor([&](const QImage& p) { return blackShare(p) > 0.8; }, "split-not-fitted"))
        << blackShare(shot) << " of the top is black";
    // On: each half filled.
    ASSERT_TRUE(pickCropSplitScreen()) << "no camera options menu after a click on the gear";
    waitForLog("crop split screen: on");
    EXPECT_TRUE(lookFor([&](const QImage& p) { return blackShare(p) < 0.2; }, "split-not-cropped"))
        << blackShare(shot) << " of the top is black";
}

// ---- The overlays window's rows ----

TEST_P(StudioStageLockNote, ThePointerOnAnOverlaysRowOutlinesItsOverlayOnTheStage) {
    const fs::path overlays = home / ".local/share/HalvoVida/Overlays";
    fs::create_directories(overlays);
    ASSERT_TRUE(writeOneColourPicture(overlays / "pinned.png", QColor(255, 0, 255)));
    writeStudioSettings(
        {{"SHOW_Overlay", true},
         {"PINNED_OVERLAYS",
          Value::array({pinnedPictureRecord("22222222-2222-4222-8222-222222222222", overlays / "pinned.png",
                                            "{540, 300}", "Pinned")})}});
    startStudio();
    const std::string list = waitForWindow("Overlays");
    ASSERT_FALSE(list.empty()) << log();
    QRect stage, overlay, row;
    ASSERT_TRUE(lookFor(
        [&](const QImage& p) {
            stage = stageIn(p);
            overlay = widest(p, stage, isMagenta);
            row = widest(p, geometryOf(list), isMagenta);
            return overlay.width() > 40 && row.width() > 4;
        },
        "overlay-or-row-missing"))
        << "the overlay " << text(overlay) << ", its row's picture " << text(row);
    // A ring round the overlay, off it.
    const QRect ring = overlay.adjusted(-6, -6, 6, 6);
    auto outlined = [&](const QImage& p) {
        return countIn(p, ring, isOutlineLight) - countIn(p, overlay.adjusted(3, 3, -3, -3), isOutlineLight);
    };
    moveTo(QPoint(geometryOf(list).right() - 5, geometryOf(list).bottom() - 5));
    ASSERT_TRUE(lookFor([&](const QImage& p) { return outlined(p) < 10; }, "outlined-before"));
    moveTo(row.center());
    EXPECT_TRUE(lookFor([&](const QImage& p) { return outlined(p) > overlay.width(); }, "not-outlined"))
        << "bright pixels round the overlay: " << outlined(shot);
    moveTo(QPoint(geometryOf(list).right() - 5, geometryOf(list).bottom() - 5));
    EXPECT_TRUE(lookFor([&](const QImage& p) { return outlined(p) < 10; }, "still-outlined"));
}

auto screenName = [](const ::testing::TestParamInfo<QSize>& info) {
    return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
};
INSTANTIATE_TEST_SUITE_P(Screens, StudioStageByThePointer, ::testing::Values(QSize(1920, 1080), QSize(1366, 768)),
                         screenName);
INSTANTIATE_TEST_SUITE_P(Screens, StudioStageLockNote, ::testing::Values(QSize(1920, 1080), QSize(1366, 768)),
                         screenName);

}  // namespace
}  // namespace hv::test
