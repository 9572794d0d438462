// The overlay commands and the Overlays menu of the main window controller on
// a real program overlay list (no overlays window: the commands place items
// in the list themselves), with the controller's undo manager.
#include "tests/support/AppControllerFixture.h"

#include <QImage>
#include <cstdlib>

#include "platform/foundation/Dispatch.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/Wait.h"

namespace hv::test {
namespace {

// Runs each test on its own overlay list and undo manager, driving the controller's commands and
// then reading the list, the undo names, the defaults and the recorded service calls. The list is
// published as the program-wide one, because the commands reach it that way and not through an
// argument. Fades and their completions are asynchronous, so visibility is checked only after
// settle(), mostly inside waitUntil(). The list holds two headings of its own, which is why the
// first overlay of the current scene stands at index 2.
class OverlayCommands : public AppControllerFixture {
protected:
    // Runs once before the first test of the suite. The Qt application has to exist before
    // pictures and text are made.
    static void SetUpTestSuite() {
        offscreenQtApp();
        // The overlay folder is fixed at its first use: one for the program.
        static TempDir data;
        // Must come before anything asks for the overlay folder, since a later change of the
        // variable would have no effect. The directory is static so that it outlives every test
        // that uses the path.
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
    // The order matters: the controller and the defaults are used only after startUp(), and the
    // list is published before setupOverlays() fills it with its headings.
    void SetUp() override {
        startUp();
        controller->registerSlices();
        controller->setUndoManager(&undo);
        OverlayController::Options options;
        options.defaults = defaults.get();
        list = std::make_unique<OverlayController>(options);
        OverlayController::setProgramOverlayController(list.get());
        list->setupOverlays(false);
    }
    // Lets pending fades finish while the list still exists, then clears the program-wide pointer
    // before the list is destroyed, so that it never points at a dead object.
    void TearDown() override {
        settle();
        OverlayController::setProgramOverlayController(nullptr);
        list.reset();
        controller->unregisterSlices();
    }

    // Lets fades end and their completions run.
    void settle() {
        // One pass is not enough, because a completion on the main queue can post work to the loop
        // and the other way round. Forty short rounds of both let such chains run out.
        for (int i = 0; i < 40; ++i) {
            DispatchQueue::runMainQueueFor(0.01);
            loop.drain();
        }
    }
    // Writes a square picture of one colour into the test's directory and returns its path. The
    // file name matters, since an overlay made from the file takes it as its title.
    std::string png(const char* name, QColor colour, int side = 40) {
        QImage picture(side, side, QImage::Format_ARGB32);
        picture.fill(colour);
        const std::string path = (dir / name).string();
        picture.save(QString::fromStdString(path), "PNG");
        return path;
    }
    // Makes white 40 point text. The font is named explicitly so that tests do not depend on the
    // stored font settings.
    static AttributedText words(const char* text) {
        TextAttributes font;
        font.fontName = "DejaVu Sans";
        font.fontSize = 40;
        font.color = {1, 1, 1, 1};
        return AttributedText::fromUtf8(text, font);
    }
    // Index of the item in the program list's top level, -1 when absent.
    int indexOf(const HVOverlayRef& overlay) {
        const HVOutlineItemList items = list->savedItems();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == overlay) return int(i);
        return -1;
    }
    // Includes the headings, so a list without overlays gives two titles, not none.
    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const HVOutlineItemRef& item : list->savedItems()) all.push_back(item->title());
        return all;
    }
    // Counts how often exactly this message has been shown since the test began. The number is a
    // running total, so callers compare it with an earlier one.
    int hints(const std::string& text) { return services.count("displayInlineMessage:" + text); }

    // Handed to the controller by address in SetUp(), so tests can undo and redo directly and read
    // the action names.
    UndoManager undo;
    std::unique_ptr<OverlayController> list;
};

TEST_F(OverlayCommands, AnAdditionUndoneAndRedoneIsTheSameObjectAtTheSamePlace) {
    HVOverlayRef red = controller->addOverlay(png("red.png", Qt::red), true, false);
    HVOverlayRef text = controller->addTextOverlay(words("HELLO"));
    ASSERT_TRUE(red && text);
    // Both at the top of the scene's section, the newest first.
    EXPECT_EQ(titles(), (std::vector<std::string>{"SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE", "HELLO", "red.png"}));
    EXPECT_EQ(undo.undoActionName(), "Add Text Overlay");

    // Takes back the newest step first: the text goes while the picture stays, and the name moves
    // from the undo side to the redo side.
    undo.undo();
    EXPECT_EQ(indexOf(text), -1);
    EXPECT_EQ(undo.redoActionName(), "Add Text Overlay");
    undo.undo();
    EXPECT_EQ(indexOf(red), -1);
    EXPECT_EQ(titles().size(), 2u) << "only the headings";

    undo.redo();
    // The picture returns to 2, the top of the scene's section. Redoing the text then inserts it
    // at 2 as well and pushes the picture to 3, which restores the original order.
    EXPECT_EQ(indexOf(red), 2);
    undo.redo();
    EXPECT_EQ(indexOf(text), 2) << "the very object, back at its place";
    EXPECT_EQ(indexOf(red), 3);
    EXPECT_EQ(undo.undoActionName(), "Add Text Overlay");
    settle();
    EXPECT_TRUE(text->visible());
    // A fade level of 0 means fully shown, so a redo that put the item back but left it faded out
    // would fail here.
    EXPECT_FLOAT_EQ(text->fadeLevel(), 0) << "faded in again by the redo";
    // Saved as the list now is.
    EXPECT_EQ(defaults->objectForKey("PINNED_OVERLAYS"), Value::array());
}

TEST_F(OverlayCommands, ActionNamesFollowTheDescription) {
    // Each call starts from a fresh description, so no field set for one row leaks into the next.
    // The parameter is generic because every row passes its own lambda type.
    auto info = [](auto fill) {
        OverlayInfo i;
        fill(i);
        return ViewController::addOverlayActionName(i);
    };
    // This row and the next carry text too, so they show that the ticker type and the end time
    // take precedence over the plain text name.
    EXPECT_EQ(info([](OverlayInfo& i) { i.type = "ticker", i.text = words("x"); }), "Add Ticker Overlay");
    EXPECT_EQ(info([](OverlayInfo& i) { i.endTime = 99, i.text = words("x"); }), "Add Countdown Overlay");
    EXPECT_EQ(info([](OverlayInfo& i) { i.text = words("x"); }), "Add Text Overlay");
    EXPECT_EQ(info([](OverlayInfo& i) { i.movie = true, i.path = "a.mov"; }), "Add Animated Overlay");
    EXPECT_EQ(info([](OverlayInfo& i) { i.web = true, i.path = "http://127.0.0.1/"; }), "Add Widget Overlay");
    EXPECT_EQ(info([](OverlayInfo& i) { i.path = "a.png"; }), "Add Image Overlay");
    // Even a null image yields the image name; the pixels are not needed to choose it.
    EXPECT_EQ(info([](OverlayInfo& i) { i.image = QImage(); }), "Add Image Overlay");
    // With the overlay made already: by its kind.
    HVOverlayRef ticker = HVOverlay::initWithText(words("news"), std::nullopt, 0);
    ticker->setIsTicker(true);
    // Only the overlay is set here, with no type or end time, so the name has to come from the
    // flags of the finished object.
    EXPECT_EQ(info([&](OverlayInfo& i) { i.overlay = ticker; }), "Add Ticker Overlay");
    HVOverlayRef countdown = HVOverlay::initWithText(words("0:10"), std::nullopt, 0);
    countdown->setIsCountdown(true);
    EXPECT_EQ(info([&](OverlayInfo& i) { i.overlay = countdown; }), "Add Countdown Overlay");
}

TEST_F(OverlayCommands, NothingToMakeAddsNothingAndLeavesNoUndo) {
    // Both an empty description and a path to a file that does not exist give a null result.
    // Neither may register an undo step, or the user could undo something that never happened.
    EXPECT_EQ(controller->addOverlayWithInfo(std::make_shared<OverlayInfo>()), nullptr);
    EXPECT_EQ(controller->addOverlay((dir / "missing.png").string(), true, false), nullptr);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(titles().size(), 2u);
}

TEST_F(OverlayCommands, AFullScreenWidgetFillsTheCanvas) {
    HVOverlayRef widget = controller->addOverlayWeb("http://127.0.0.1:9/widget", "", 800, 450, 15, true);
    ASSERT_TRUE(widget);
    // The 800 by 450 page is enlarged evenly: 800 × 1.6 = 1280 and 450 × 1.6 = 720.
    EXPECT_FLOAT_EQ(widget->scale(), 1.6f);
    EXPECT_EQ(widget->title(), "Widget");
    EXPECT_EQ(undo.undoActionName(), "Add Widget Overlay");
}

TEST_F(OverlayCommands, ADuplicateKeepsItsKindAndTimesAndIsUndoable) {
    // The end time must still lie ahead while the test runs, because the check below that the copy
    // plays holds only for a countdown that has not ended.
    HVOverlayRef countdown =
        controller->addCountdownOverlay(words("0:30"), std::nullopt, false, 4102444800, true, "down", true, 2);
    ASSERT_TRUE(countdown);
    // Set after creation and to two different values, so a copy that reset the times, or mixed
    // them up, would show in the table.
    countdown->setStartTime(1000);
    countdown->setPausedTime(1010);
    HVOverlayRef copy = controller->duplicateOverlay(countdown);
    ASSERT_TRUE(copy);
    // Value lets flags, numbers and strings share one table, and the field name tells which row
    // failed.
    struct Row {
        const char* field;
        Value original, duplicate;
    };
    const std::vector<Row> rows = {
        {"countdown", countdown->isCountdown(), copy->isCountdown()},
        {"endTime", countdown->endTime(), copy->endTime()},
        {"type", countdown->countdownType(), copy->countdownType()},
        {"startTime", countdown->startTime(), copy->startTime()},
        {"pausedTime", countdown->pausedTime(), copy->pausedTime()},
        {"playing", countdown->movieIsPlaying(), copy->movieIsPlaying()},
        {"autoplays", countdown->movieAutoPlays(), copy->movieAutoPlays()},
        {"next scene", countdown->movieLoops(), copy->movieLoops()},
        {"alignment", countdown->textAlignment(), copy->textAlignment()},
    };
    for (const Row& row : rows) EXPECT_EQ(row.original, row.duplicate) << row.field;
    EXPECT_TRUE(copy->movieIsPlaying()) << "an auto-starting countdown that has not ended plays";
    // A search that may match only at position 0 is a test for the prefix; the rest of the title
    // is left open because it comes from the countdown.
    EXPECT_EQ(copy->title().rfind("Copy of ", 0), 0u) << copy->title();
    EXPECT_NE(copy->uuid(), countdown->uuid());
    // The copy goes in at 2 and moves the original to 3. Undoing the duplication takes the copy
    // out, so the original is at 2 again.
    EXPECT_EQ(indexOf(copy), 2);
    EXPECT_EQ(undo.undoActionName(), "Duplicate Overlay");
    undo.undo();
    EXPECT_EQ(indexOf(copy), -1);
    EXPECT_EQ(indexOf(countdown), 2);

    HVOverlayRef picture = controller->addOverlay(png("blue.png", Qt::blue), true, false);
    ASSERT_TRUE(picture);
    // Changed after the overlay was added, so the copy must read the live object and not the
    // description it was made from.
    picture->setAlpha(0.5f);
    HVOverlayRef pictureCopy = controller->duplicateOverlay(picture);
    ASSERT_TRUE(pictureCopy);
    EXPECT_FLOAT_EQ(pictureCopy->alpha(), 0.5f);
    EXPECT_EQ(pictureCopy->title(), "Copy of blue.png");
}

TEST_F(OverlayCommands, TheTipsComeOnceEachTheSecondOnlyForAText) {
    const std::string first = "The overlay has been added. Resize it using the scroll gesture on your mouse.";
    const std::string second = "If you need to edit the text again, double-click the overlay.";
    // The two numbers are running totals after the step, not what the step itself adds: "1, 1" on
    // the last row means that no further tip came.
    struct Step {
        const char* what;
        std::function<void()> add;
        int firstShown, secondShown;
    };
    const std::vector<Step> steps = {
        {"a picture: the first tip", [&] { controller->addOverlay(png("a.png", Qt::red), true, false); }, 1, 0},
        {"another picture: none", [&] { controller->addOverlay(png("b.png", Qt::red), true, false); }, 1, 0},
        {"a comment text: none",
         [&] {
             auto info = std::make_shared<OverlayInfo>();
             info->text = words("From Ann\nhello");
             // A comment has text but must neither show the second tip nor use it up: the ordinary
             // text in the next step still has to bring it.
             info->iscomment = true;
             controller->addOverlayWithInfo(info);
         },
         1, 0},
        {"a text: the second tip", [&] { controller->addTextOverlay(words("hi")); }, 1, 1},
        {"another text: none", [&] { controller->addTextOverlay(words("again")); }, 1, 1},
    };
    int firstBefore = 0, secondBefore = 0;
    for (const Step& step : steps) {
        step.add();
        // A tip is delayed, so right after the addition the totals must equal those of the
        // previous step.
        EXPECT_EQ(hints(first), firstBefore) << step.what << ": not before half a second";
        EXPECT_EQ(hints(second), secondBefore) << step.what << ": not before half a second";
        // Moves the loop past the half second delay, so a tip that is due has been shown before
        // the totals are read.
        loop.advance(0.6);
        firstBefore = hints(first), secondBefore = hints(second);
        EXPECT_EQ(hints(first), step.firstShown) << step.what;
        EXPECT_EQ(hints(second), step.secondShown) << step.what;
    }
    // Each tip leaves a marker in the defaults under its own key. The keys must match these
    // spellings exactly.
    EXPECT_EQ(defaults->stringForKey("first_overlay"), "first");
    EXPECT_EQ(defaults->stringForKey("secondd_overlay"), "second");
}

TEST_F(OverlayCommands, TextEditsAreUndoneToTheOldText) {
    HVOverlayRef text = controller->addTextOverlay(words("old"));
    ASSERT_TRUE(text);
    // Changes text and alignment in one command. A single undo must therefore restore both: "old"
    // and alignment 0.
    controller->setOverlayText(words("new"), image::Color{1, 0, 0, 1}, 2, "text", text);
    EXPECT_EQ(text->text().utf8(), "new");
    EXPECT_EQ(text->textAlignment(), 2u);
    EXPECT_EQ(undo.undoActionName(), "Set Overlay Text");
    undo.undo();
    EXPECT_EQ(text->text().utf8(), "old");
    EXPECT_EQ(text->textAlignment(), 0u);
    undo.redo();
    EXPECT_EQ(text->text().utf8(), "new");

    OverlayEdit nobody;
    nobody.uuid = "no-such-overlay";
    // The edit carries real text, so it is the unknown identifier and not an empty edit that makes
    // the command do nothing.
    nobody.text = words("x");
    const std::size_t before = undo.undoCount();
    controller->setOverlayTextWithInfo(nobody);
    EXPECT_EQ(undo.undoCount(), before) << "an unknown overlay is ignored";
}

TEST_F(OverlayCommands, FontsAndColoursAreReadFromPlainText) {
    struct Row {
        Value font, colour;
        std::string family;
        double size;
        image::Color expected;
    };
    // Font and colour are read independently, each with its own fallback. In the second row the
    // last colour pair, hexadecimal 80, is 128, giving an alpha of 128/255. A font without a size
    // or in binary form gives Helvetica at the requested 27, and digits that are not hexadecimal
    // give white. The binary font in the last row does not stop its green from being read.
    const std::vector<Row> rows = {
        {nullptr, nullptr, "Helvetica", 27, {1, 1, 1, 1}},
        {"DejaVu Serif,48,bold", "#FF000080", "DejaVu Serif", 48, {1, 0, 0, 128 / 255.0}},
        {"no size", "#GG0000", "Helvetica", 27, {1, 1, 1, 1}},
        {Value::binary({1, 2, 3}), "#00FF00", "Helvetica", 27, {0, 1, 0, 1}},
    };
    for (const Row& row : rows) {
        // Both keys are set for every row, so nothing is carried over from the row before.
        defaults->setObject("LAST_FONT", row.font);
        defaults->setObject("LAST_FRGND", row.colour);
        const TextAttributes a = controller->setupFontAndColorAttrWithSize(27, false, false);
        EXPECT_EQ(a.fontName, row.family) << row.font.dump();
        EXPECT_DOUBLE_EQ(a.fontSize, row.size) << row.font.dump();
        EXPECT_NEAR(a.color.red, row.expected.red, 1e-6) << row.colour.dump();
        EXPECT_NEAR(a.color.green, row.expected.green, 1e-6) << row.colour.dump();
        EXPECT_NEAR(a.color.alpha, row.expected.alpha, 1e-6) << row.colour.dump();
    }
    // A comment's colours fall back to the text colour.
    defaults->setObject("LAST_FRGND", "#0000FF");
    EXPECT_NEAR(controller->setupFontAndColorAttrWithSize(27, true, true).color.blue, 1, 1e-6);
    // The start-up background (four floats) is read too.
    EXPECT_NEAR(controller->getCurrentBackgroundColor().value_or(image::Color{}).alpha, 0.5, 1e-6);
    // Writes a font as text and reads it back; the italic flag has to survive the round trip.
    EXPECT_EQ(overlaytext::fontFromValue(overlaytext::fontText({"Sans", 30, true, true}))->italic, true);

    // A comment without a line break takes the comment font, not the title's.
    defaults->setObject("LAST_FONT_COMMENT", "DejaVu Sans,20");
    defaults->setObject("LAST_FONT_COMMENT_TITLE", "DejaVu Serif,30");
    const AttributedText one = controller->textWithCommentFont(words("just one line"));
    EXPECT_EQ(one.attributesAt(0).fontName, "DejaVu Sans");
    const AttributedText two = controller->textWithCommentFont(words("Ann\nhello"));
    EXPECT_EQ(two.attributesAt(0).fontName, "DejaVu Serif");
    // Index 5 is the "e" of "hello": "Ann" takes 0 to 2 and the line break 3. The first line has
    // the title font and what follows the break has the comment font.
    EXPECT_EQ(two.attributesAt(5).fontName, "DejaVu Sans");
}

// ---- The Overlays menu ----

std::vector<std::string> menuTitles(const MenuModel& menu) {
    std::vector<std::string> all;
    for (const MenuItem& item : menu) all.push_back(item.separator ? "-" : item.title);
    return all;
}

TEST_F(OverlayCommands, TheOverlaysMenuListsTheNewestWithKeysAndHonoursTheLock) {
    controller->setupOverlayMenu();
    const MenuModel empty = controller->overlayMenu();
    // The fixed items are the window command, a separator and five commands for new overlays, so
    // the last has index 6. Being an assertion, it also guards the indexing below.
    ASSERT_EQ(empty.size(), 7u) << "only the fixed items for a list of headings";
    EXPECT_EQ(empty[6].title, "New Widget Overlay...");
    EXPECT_EQ(empty[6].action, "newWebOverlayPicked") << "widgets need nothing newer";

    HVOverlayRef red = controller->addOverlay(png("red.png", Qt::red), true, false);
    ASSERT_TRUE(red);
    // The test does not call setupOverlayMenu() again here, so the addition itself must have
    // brought the menu up to date. The recent items begin at index 9, after a separator and their
    // heading.
    EXPECT_EQ(menuTitles(controller->overlayMenu()),
              (std::vector<std::string>{"Show Overlays Window", "-", "New Image Overlay...", "New Animated Overlay...",
                                        "New Text Overlay...", "New Countdown Overlay...", "New Widget Overlay...", "-",
                                        "Recently Added Items", " red.png", "-", "Hide All Scene Overlays",
                                        "Clear All Scene Overlays", "Hide Last Comment Overlay"}));

    // Newest first: two texts and two pictures more get t, T, i, I; the rest none.
    HVOverlayRef longText = controller->addTextOverlay(words("twenty-six characters long"));
    HVOverlayRef text2 = controller->addTextOverlay(words("second"));
    HVOverlayRef blue = controller->addOverlay(png("blue.png", Qt::blue), true, false);
    HVOverlayRef text3 = controller->addTextOverlay(words("third"));
    ASSERT_TRUE(longText && text2 && blue && text3);
    // Make the order of addition certain.
    double date = 1000;
    // Gives the dates 1010 to 1050 in the order of the braces, so "third" is newest and the red
    // picture oldest of these. Additions made so close together might otherwise have equal dates.
    for (const HVOverlayRef& o : {red, longText, text2, blue, text3}) o->setDateAdded(date += 10);
    // A pinned one.
    HVOverlayRef pinned = HVOverlay::initWithFile(png("pinned.png", Qt::green));
    // Older than all the others, so it comes last in the menu although it stands above them in the
    // list.
    pinned->setDateAdded(900);
    HVOutlineItemList items = list->savedItems();
    // Position 1 lies between the two headings, which puts the overlay in the section for all
    // scenes and so makes it pinned.
    items.insert(items.begin() + 1, pinned);
    list->setOverlays(items);
    controller->setupOverlayMenu();
    MenuModel menu = controller->overlayMenu();
    struct Row {
        std::string title, key, image;
        unsigned modifiers;
    };
    std::vector<Row> recent;
    // Starts at the first recent item and stops at the separator that ends the group, so the scene
    // commands are not read as overlays.
    for (std::size_t i = 9; i < menu.size() && !menu[i].separator; ++i)
        recent.push_back({menu[i].title, menu[i].keyEquivalent, menu[i].imageName, menu[i].modifiers});
    // Keys are dealt per kind from the newest on. "third" and "second" take t and T, leaving none
    // for the long text; the blue and red pictures take i and I, leaving none for the pinned one.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"third", "t", "t"},   {" blue.png", "i", ""},  {"second", "T", "t"}, {"twenty-six characters lon...", "", "t"},
        {" red.png", "I", ""}, {" pinned.png", "", ""},
    };
    ASSERT_EQ(recent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recent[i].title, std::get<0>(expected[i])) << i;
        EXPECT_EQ(recent[i].key, std::get<1>(expected[i])) << i;
        EXPECT_EQ(recent[i].image, std::get<2>(expected[i])) << i;
    }
    EXPECT_EQ(recent[0].modifiers, unsigned(kMenuCommand));

    // A locked scene: its own overlays are disabled, the pinned one is not,
    // and the two scene commands are off.
    services.scene["SCENE_LOCKED"] = true;
    // The lock is read when the menu is built, so the menu is set up again after the scene
    // changes.
    controller->setupOverlayMenu();
    menu = controller->overlayMenu();
    for (const MenuItem& item : menu) {
        // Items for overlays carry the overlay's identifier while the fixed ones leave it empty,
        // which is how the loop tells them apart.
        if (item.represented == pinned->uuid()) {
            EXPECT_EQ(item.action, "recentOverlayPicked");
        } else if (!item.represented.empty()) {
            EXPECT_FALSE(item.pickable()) << item.title;
        }
        if (item.title == "Hide All Scene Overlays" || item.title == "Clear All Scene Overlays") {
            EXPECT_FALSE(item.pickable()) << item.title;
        }
    }
}

// ---- Showing, hiding, locking, clearing ----

TEST_F(OverlayCommands, HidingFadesOutAndIsUndoneByShowing) {
    HVOverlayRef red = controller->addOverlay(png("red.png", Qt::red), true, false);
    ASSERT_TRUE(red);
    settle();
    // The same command shows or hides depending on the present state; the overlay is visible here,
    // so it hides.
    controller->showHideOverlay(red->uuid());
    EXPECT_EQ(undo.undoActionName(), "Hide Overlay");
    // The overlay counts as visible until its fade out has ended, so the flag cannot be checked
    // straight after the command.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !red->visible();
    }));
    EXPECT_EQ(list->itemVisibleWithUUID(red->uuid()), false);
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "Hide Overlay") << "the redo hides again";
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return red->visible() && red->fadeLevel() == 0;
    }));
    controller->showHideOverlay("no-such-overlay");
    // The one remaining step is the addition: adding and hiding made two, and the undo moved the
    // hiding to the redo side.
    EXPECT_EQ(undo.undoCount(), 1u) << "an unknown overlay changes nothing";
}

TEST_F(OverlayCommands, HidingAGroupPausesWhatPlaysInside) {
    HVOverlayRef countdown = HVOverlay::initWithText(words("0:30"), std::nullopt, 0);
    countdown->setIsCountdown(true);
    // The countdown is marked as playing by hand and only its group is hidden, so it can stop only
    // if the command reaches into the children.
    countdown->setMovieIsPlaying(true);
    HVOverlayRef group = HVOutlineItem::folderNamed<HVOverlay>("Timers");
    group->setChildren(HVOutlineItemList{countdown});
    HVOutlineItemList items = list->savedItems();
    items.push_back(group);
    list->setOverlays(items);
    controller->showHideOverlay(group->uuid());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return !group->visible();
    }));
    EXPECT_FALSE(countdown->movieIsPlaying());
}

TEST_F(OverlayCommands, HideAllIsOneUndoStepAndLeavesPinnedOverlaysAlone) {
    std::vector<HVOverlayRef> shown;
    for (const char* name : {"a.png", "b.png", "c.png"})
        shown.push_back(controller->addOverlay(png(name, Qt::red), true, false));
    HVOverlayRef pinned = HVOverlay::initWithFile(png("pinned.png", Qt::green));
    HVOutlineItemList items = list->savedItems();
    // Goes between the headings and so is pinned; the three pictures stay below the second
    // heading, in the current scene.
    items.insert(items.begin() + 1, pinned);
    list->setOverlays(items);
    settle();
    const std::size_t before = undo.undoCount();
    controller->hideAllOverlays();
    // Three overlays are hidden but the count rises by one, so a single undo must bring all three
    // back.
    EXPECT_EQ(undo.undoCount(), before + 1);
    EXPECT_EQ(undo.undoActionName(), "Hide Overlay");
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return std::none_of(shown.begin(), shown.end(), [](const HVOverlayRef& o) { return o->visible(); });
    }));
    EXPECT_TRUE(pinned->visible());
    undo.undo();
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return std::all_of(shown.begin(), shown.end(), [](const HVOverlayRef& o) { return o->visible(); });
    }));
}

TEST_F(OverlayCommands, ClearingAsksThenEmptiesTheSceneAndTheUndoHistory) {
    controller->addOverlay(png("a.png", Qt::red), true, false);
    controller->addTextOverlay(words("HELLO"));
    controller->clearOverlayRecents();
    ASSERT_FALSE(view.shown.empty());
    EXPECT_EQ(view.shown.back().alert.title, "Clear All Scene Overlays?");
    EXPECT_EQ(view.shown.back().alert.buttons, (std::vector<std::string>{"Clear", "Cancel"}));
    // The answer is not an index into the buttons listed above: 0 cancels although "Clear" comes
    // first, and 1 below confirms.
    view.answerSheet(0);
    // Two headings and two overlays are still there.
    EXPECT_EQ(titles().size(), 4u) << "cancelled: nothing removed";
    controller->clearOverlayRecents();
    view.answerSheet(1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"SHOW IN ALL SCENES", "SHOW IN CURRENT SCENE"}));
    // Clearing is final. It adds no step of its own and drops those of the two additions, so
    // neither undo nor redo can bring back a cleared overlay.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

TEST_F(OverlayCommands, LockAndTransparencyToggleWithUndo) {
    HVOverlayRef red = controller->addOverlay(png("red.png", Qt::red), true, false);
    ASSERT_TRUE(red);
    controller->lockUnlockOverlay(red->uuid());
    EXPECT_TRUE(red->locked());
    EXPECT_EQ(undo.undoActionName(), "Lock Overlay");
    undo.undo();
    EXPECT_FALSE(red->locked());
    EXPECT_EQ(undo.redoActionName(), "Lock Overlay");
    undo.redo();
    EXPECT_TRUE(red->locked());
    // The redo has left the overlay locked, so the same call now unlocks it, and the action name
    // follows the direction of the change.
    controller->lockUnlockOverlay(red->uuid());
    EXPECT_EQ(undo.undoActionName(), "Unlock Overlay");
    controller->setTransparentOverlay(red->uuid());
    EXPECT_TRUE(red->isTransparent());
    EXPECT_EQ(undo.undoActionName(), "Change PDF Transparency");
    // Undoes only the transparency; the unlocking before it is a separate step.
    undo.undo();
    EXPECT_FALSE(red->isTransparent());
}

}  // namespace
}  // namespace hv::test
