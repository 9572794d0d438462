// A settings file checked in with nested scenes (a group holding scenes, a
// scene at the top level) and overlays of every kind in pinned and scene
// sections, blobs included (RTF text, TIFF attachments, background colours).
// Loading it and writing everything back gives the same file.
//
// HV_UPDATE_GOLDEN=1 writes the file anew from the records made below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "scenes/overlays/OverlayController.h"
#include "scenes/scenes/HVSceneController.h"
#include "tests/support/OverlaysFakeViewController.h"
#include "tests/support/OverlaysTestEnvironment.h"
#include "tests/support/ScenesFakeOutlineWindow.h"
#include "tests/support/ScenesFakeViewController.h"

namespace hv {
namespace {

// Builds overlay and scene records in memory, sends a settings store through the scene and overlay
// controllers, and compares what they wrote with an untouched copy. The record builders feed
// goldenSettings, which is used just when the file is made anew. That path also runs the load and
// save once, so the file checked in already has the form the controllers write. The comparison
// then runs in either case. Checks on single values come last, because a round trip alone would
// also pass for a file that had lost content.
const std::filesystem::path kGolden = std::filesystem::path(HV_TEST_FIXTURES) / "ScenesAndOverlays.json";

// Given to each overlay made here in place of the current time, which would make two runs differ.
constexpr double kDate = 1.7e9;

// An overlay made as the studio makes it, with a fixed identity and date.
template <class Make>
HVOverlayRef made(const std::string& uuid, const std::string& title, Make make) {
    // The maker runs first and the identity, title and date are set over whatever it chose, so no
    // generated value reaches the records.
    HVOverlayRef overlay = make();
    overlay->setUuid(uuid);
    overlay->setTitle(title);
    overlay->setDateAdded(kDate);
    return overlay;
}

QImage solid(int w, int h, QColor colour) {
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(colour);
    return picture;
}

// The overlays of the file: every kind, groups nested, blobs of every form.
Value sceneOverlayRecords() {
    TextAttributes title;
    title.fontName = "Helvetica";
    title.fontSize = 48;
    title.bold = true;
    title.color = {1, 1, 1, 1};
    title.shadowRadius = 5.0;
    // Copied before the changes, so both runs share the font name and shadow while weight, slant,
    // size and colour differ. The caption therefore needs two separate formatting runs to survive
    // the trip.
    TextAttributes body = title;
    body.bold = false;
    body.italic = true;
    body.fontSize = 24;
    body.color = {1, 0.8, 0, 0.75};
    AttributedText caption(u"Tonight\n", title);
    caption.append(u"live from the studio", body);
    auto text = made("TEXT", "Tonight", [&] {
        return HVOverlay::initWithText(caption, image::Color{0, 0, 0, 0.5}, 2);
    });
    text->setWidth(600);
    text->setStoredPoint({90, 120});

    AttributedText comment(u"\uFFFC Ann\n\uFFFC great show \uFFFC", body);
    // Each attachment sits at the index of a U+FFFC placeholder. In the text above these are 0, 6
    // (after " Ann" and the line break) and 19 (the last character), so editing the words means
    // counting again.
    comment.setAttachment(0, std::make_shared<TextAttachment>(TextAttachment{solid(4, 4, Qt::blue)}));
    // A null picture covers the attachment that has no image to store; the test expects the word
    // "missing" in its place.
    comment.setAttachment(6, std::make_shared<TextAttachment>(TextAttachment{QImage()}));
    comment.setAttachment(19, std::make_shared<TextAttachment>(TextAttachment{solid(3, 2, Qt::red)}));
    auto promoted = made("COMMENT", "Ann", [&] { return HVOverlay::initWithText(comment, std::nullopt, 0); });
    promoted->setIsComment(true);
    promoted->setCachePath("/overlays/AVATAR.png");
    // Together with the comment flag this gives the record that the test expects to be stored with
    // Visible false, although nothing here hides the overlay.
    promoted->setTransient(true);

    auto ticker = made("TICKER", "Headlines", [] {
        return HVOverlay::initWithText(AttributedText::fromUtf8("Breaking: overlays are data"),
                                       image::Color{0.1, 0.2, 0.3, 1}, 0);
    });
    ticker->setIsTicker(true);
    ticker->setTickerSpeed(0.75f);

    auto countdown = made("COUNTDOWN", "1:00 Countdown",
                          [] { return HVOverlay::initWithText(AttributedText::fromUtf8("1:00"), std::nullopt, 1); });
    countdown->setIsCountdown(true);
    countdown->setCountdownType("fixed");
    countdown->setEndTime(60);
    countdown->setMovieAutoPlays(true);
    countdown->setMovieLoops(true);

    auto picture = made("IMAGE", "logo.png", [] { return HVOverlay::create(); });
    picture->setCachePath("/overlays/IMAGE.png");
    picture->setOrigPath("/home/user/Pictures/logo.png");
    picture->setAlpha(0.75f);
    picture->setStoredScale(0.75f);
    picture->setStoredPoint({1500, 900});
    auto gif = made("GIF", "dance.gif", [] { return HVOverlay::create(); });
    gif->setIsGIF(true);
    gif->setCachePath("/overlays/GIF.gif");
    // The hidden overlay lies two groups deep, so the flag has to survive nesting as well.
    gif->setVisible(false);
    auto pdf = made("PDF", "slides.pdf", [] { return HVOverlay::create(); });
    pdf->setIsPDF(true);
    pdf->setIsTransparent(true);
    pdf->setPageNumber(2);
    pdf->setCachePath("/overlays/PDF.pdf");
    auto movie = made("MOVIE", "intro.mov", [] { return HVOverlay::create(); });
    movie->setIsMovie(true);
    movie->setOrigPath("/home/user/Movies/intro.mov");
    movie->setCachePath("/overlays/MOVIE");
    movie->setMovieAutoPlays(true);
    movie->setMovieAutoHides(true);
    auto web = made("WEB", "clock", [] { return HVOverlay::create(); });
    web->setIsWeb(true);
    web->setWebURL("https://widgets.example.com/clock");
    web->setWebWidth(800);
    web->setWebHeight(450);
    web->setWebFPS(15);
    web->setWebFullScreen(true);

    auto inner = HVOutlineItem::folderNamed<HVOverlay>("Sponsors");
    inner->setUuid("INNER");
    inner->setDateAdded(kDate);
    inner->childrenArray()->append(gif);
    inner->childrenArray()->append(pdf);
    auto outer = HVOutlineItem::folderNamed<HVOverlay>("Show");
    outer->setUuid("OUTER");
    outer->setDateAdded(kDate);
    outer->setExpanded(true);
    outer->setLocked(true);
    outer->childrenArray()->append(picture);
    outer->childrenArray()->append(inner);
    auto empty = HVOutlineItem::folderNamed<HVOverlay>("Empty");
    empty->setUuid("EMPTY");
    empty->setDateAdded(kDate);

    Value records = Value::array();
    // The test reads these records by position: 0 is the text, 1 the comment, 6 the outer group
    // and 7 the empty one. A new kind put anywhere but at the end shifts those indexes, and any
    // addition changes the expected count of eight.
    for (const HVOverlayRef& item : {text, promoted, ticker, countdown, movie, web, outer, empty})
        records.push_back(item->dictionary());
    return records;
}

// LastAspect is the same float expression that the outputAspect option returns in
// loadAndWriteBack. Written as a double, 16.0 / 9.0 would be a slightly different number and would
// not compare equal to it.
Value sceneRecord(const std::string& uuid, const std::string& title) {
    return Value{{"UUID", uuid},
                 {"title", title},
                 {"Locked", false},
                 {"Children", Value::array()},
                 {"LastAspect", 16.0f / 9.0f}};
}

// The settings file the records above make.
Value goldenSettings() {
    Value group{{"UUID", "SCENE-GROUP"},
                {"title", "Show"},
                {"Locked", false},
                {"Group", true},
                {"Expanded", true},
                {"Children", Value::array({sceneRecord("SCENE-A", "Opening"), sceneRecord("SCENE-B", "Interview")})}};
    Value settings = Value::object();
    // One group with two scenes and one scene beside it, so both a nested and a top-level scene
    // are walked.
    settings["SCENES"] = Value::array({group, sceneRecord("SCENE-C", "Credits")});
    settings["CURRENT_SCENE"] = "SCENE-A";
    // A scene's own section is stored under "SCENE_" followed by its UUID, which is why the prefix
    // seems to appear twice. The three sections differ on purpose in content: many overlays, none,
    // and one.
    settings["SCENE_SCENE-A"] = Value{{"source", 0}, {"OVERLAYS", sceneOverlayRecords()}};
    settings["SCENE_SCENE-B"] = Value{{"source", 1}, {"OVERLAYS", Value::array()}};
    // The first record is the text overlay, so the UUID "TEXT" occurs in two scenes of the same
    // file.
    settings["SCENE_SCENE-C"] = Value{{"source", -1}, {"OVERLAYS", Value::array({sceneOverlayRecords()[0]})}};
    auto logo = made("PINNED", "bug.png", [] { return HVOverlay::create(); });
    logo->setCachePath("/overlays/PINNED.png");
    settings["PINNED_OVERLAYS"] = Value::array({logo->dictionary()});
    return settings;
}

class OverlayGoldenTest : public ::testing::Test {
protected:
    // Loads every scene's overlays from the settings file and writes them back.
    void loadAndWriteBack(UserDefaults& store) {
        // Both controllers get the same store, so scenes and overlays are read from and saved to
        // one file.
        HVSceneController::Options options;
        options.defaults = &store;
        options.outputAspect = [] { return 16.0f / 9.0f; };
        options.hasInputs = [] { return true; };
        HVSceneController scenes(options);
        // The window and the controller are tied together in both directions before the outline is
        // filled and the scenes are set up.
        sceneWindow.setObjectController(&scenes);
        scenes.setWindowController(&sceneWindow);
        sceneWindow.populateOutline();
        scenes.setupScenes();
        OverlayController::Options overlayOptions;
        overlayOptions.defaults = &store;
        // Cleared before the controller is made, so overlays cached by an earlier pass in this
        // process cannot stand in for those in the store. With HV_UPDATE_GOLDEN set, this function
        // runs twice in one test.
        OverlayController::resetSceneOverlayCache();
        auto program = std::make_shared<OverlayController>(overlayOptions);
        // Remembered before the loop, which makes each scene current in turn and would otherwise
        // leave the last one selected.
        const std::string current = store.stringForKey("CURRENT_SCENE");
        for (const std::string& uuid : scenes.arrayOfAllUUIDs()) {
            // The scene has to be current before its overlays are set up, and they are saved
            // before the next scene takes its place.
            scenes.setCurrentSceneWithID(uuid);
            program->setupOverlays(false);
            program->saveOverlays();
        }
        scenes.setCurrentSceneWithID(current);
        scenes.saveScenes();
        // The update path copies the store's file from disk straight after this call, so the
        // changes must have been written by then.
        store.synchronize();
    }

    test::ScenesFakeViewController scenesMain;
    test::OverlaysFakeViewController main{{1920, 1080}, 1.5f};
    test::ScenesFakeSceneWindow sceneWindow;
    test::TempDir folder;
};

TEST_F(OverlayGoldenTest, TheCheckedInFileLoadsAndIsWrittenBackIdentically) {
    // Just the presence of the variable counts: HV_UPDATE_GOLDEN=0 also rewrites the file.
    if (std::getenv("HV_UPDATE_GOLDEN")) {
        UserDefaults store(folder / "made.json");
        const Value made = goldenSettings();
        for (const auto& [key, value] : made.items()) store.setObject(key, value);
        // The made records are not copied out as they are. They pass through the controllers
        // first, so values these add or normalise are already in the golden file when it is
        // compared.
        loadAndWriteBack(store);
        std::filesystem::copy_file(store.file(), kGolden, std::filesystem::copy_options::overwrite_existing);
    }
    // Stops here with the path in the message; copy_file below would throw on a missing file.
    ASSERT_TRUE(std::filesystem::exists(kGolden)) << kGolden;
    // Both opened on copies: the checked-in file is only read.
    const std::filesystem::path copy = folder / "defaults.json", reference = folder / "golden.json";
    std::filesystem::copy_file(kGolden, copy);
    std::filesystem::copy_file(kGolden, reference);
    UserDefaults golden(reference);
    UserDefaults store(copy);
    // Two empty stores would be equal, so without this check an unreadable or empty file could
    // pass.
    ASSERT_FALSE(golden.storedKeys().empty());
    loadAndWriteBack(store);

    // Compares the sets of keys first, since the loop below walks the golden keys and would not
    // notice one that was added.
    EXPECT_EQ(store.storedKeys(), golden.storedKeys());
    for (const std::string& key : golden.storedKeys())
        EXPECT_EQ(store.objectForKey(key), golden.objectForKey(key)) << key;

    // What the file holds is what was made: every kind, the blobs as data.
    const Value overlays = store.objectForKey("SCENE_SCENE-A")["OVERLAYS"];
    // An assertion rather than an expectation, because the lines below index up to element 7.
    ASSERT_EQ(overlays.size(), 8u);
    EXPECT_TRUE(overlays[0]["TextData"].is_binary());
    EXPECT_TRUE(overlays[0]["Bkgnd"].is_binary());
    EXPECT_EQ(overlays[1]["Attachments"].size(), 3u);
    EXPECT_TRUE(overlays[1]["Attachments"][0].is_binary());
    EXPECT_EQ(overlays[1]["Attachments"][1], "missing");
    EXPECT_EQ(overlays[1]["Visible"], false) << "a transient comment is stored hidden";
    // Element 6 is the outer group, its child 1 is the inner group, and that holds the GIF and the
    // PDF.
    EXPECT_EQ(overlays[6]["Children"][1]["Children"].size(), 2u) << "groups nest";
    EXPECT_FALSE(overlays[7].contains("Children")) << "an empty group";
    EXPECT_EQ(store.objectForKey("SCENES")[0]["Children"].size(), 2u);
}

}  // namespace
}  // namespace hv
