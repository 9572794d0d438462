// The drawn Camera menu on Qt's offscreen platform, over the main window
// controller on the real scene model and video input controller: its items
// are triggered as a click on them would, and the input controller's choice
// is what is checked. Also the key equivalents as the menus carry them.
// First: the screen grabber's header uses a name Qt defines as a macro.
#include "tests/support/AppSceneSwitching.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>

#include "app/shell/MainWindow.h"
#include "app/shell/StudioMenus.h"
#include "tests/support/OffscreenQtApp.h"

namespace hv::test {
namespace {

QAction* item(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

class DrawnCameraMenu : public AppSceneSwitchFixture {
protected:
    static void SetUpTestSuite() { offscreenQtApp(); }
    // Draws the model the controller computed last, as the studio's services hand it over.
    void draw() {
        controller->setupCameraMenu();
        menus->showCameraMenu(controller->cameraMenu());
    }
    MainWindow window;
    std::unique_ptr<StudioMenus> menus;
};

TEST_F(DrawnCameraMenu, ItemsPickInputsByTheirSavedNameAndShiftVariantsAreWindowKeys) {
    ViewController& c = build({"A"});
    menus = std::make_unique<StudioMenus>(c, switchServices, window);
    auto one = addInput("Cam One");
    auto two = addInput("Cam Two");
    auto card = addInput("Card");
    card->setSupportsAuto(false);
    card->setDeckLinkModeValue(7);
    card->formats = Value::array(
        {Value{{"height", 480}, {"name", "480p"}, {"key", 5}}, Value{{"height", 1080}, {"name", "1080p"}, {"key", 7}}});
    draw();
    QMenu* camera = menus->cameraMenu();
    ASSERT_TRUE(item(camera, "Cam Two"));
    EXPECT_EQ(item(camera, "Cam One")->shortcut(), QKeySequence("1"));
    EXPECT_EQ(item(camera, "Cam Two")->shortcut(), QKeySequence("2"));
    // The Shift variants are not in the open menu but are keys of the window.
    int twos = 0;
    for (QAction* action : camera->actions()) twos += action->text() == "Cam Two";
    EXPECT_EQ(twos, 1);
    QStringList windowKeys;
    for (QAction* action : window.actions()) windowKeys << action->shortcut().toString();
    EXPECT_TRUE(windowKeys.contains("Shift+2")) << windowKeys.join(",").toStdString();
    // The device with fixed modes: its modes in a submenu, its key on the current mode.
    QMenu* modes = item(camera, "Card") ? item(camera, "Card")->menu() : nullptr;
    ASSERT_TRUE(modes);
    EXPECT_EQ(item(modes, "1080p")->shortcut(), QKeySequence("3"));
    EXPECT_TRUE(item(modes, "480p")->shortcut().isEmpty());

    item(camera, "Cam Two")->trigger();
    QCoreApplication::processEvents();  // a pick is carried out once the click is over
    EXPECT_TRUE(inputs->currentlyUsing(two));
    EXPECT_FALSE(inputs->currentlyUsing(one));
    // The model the pick handed over (the studio's services pass it on), drawn: the new choice ticked.
    EXPECT_GT(switchServices.count("showCameraMenu"), 0);
    menus->showCameraMenu(controller->cameraMenu());
    EXPECT_TRUE(item(camera, "Cam Two")->isChecked());
    EXPECT_FALSE(item(camera, "Cam One")->isChecked());

    item(modes, "480p")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(card->deckLinkMode(), 5);
    EXPECT_TRUE(inputs->currentlyUsing(card));

    // An item drawn before its device went reaches nothing, and the menu says so once redrawn.
    QAction* stale = item(camera, "Cam One");
    ASSERT_TRUE(inputs->removeInput("Cam One"));
    const auto runs = one->runs;
    stale->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(one->runs, runs);
    ASSERT_TRUE(inputs->removeInput("Cam Two"));
    ASSERT_TRUE(inputs->removeInput("Card"));
    draw();
    ASSERT_TRUE(item(camera, "No Camera Found"));
    EXPECT_FALSE(item(camera, "No Camera Found")->isEnabled());
    EXPECT_TRUE(window.actions().isEmpty());
}

TEST(StudioMenuKeys, KeyEquivalentsBecomeQtShortcuts) {
    const struct {
        const char* key;
        unsigned modifiers;
        const char* shortcut;
    } cases[] = {
        {"\\", kMenuCommand, "Ctrl+\\"},                   // Show Scenes Window
        {"L", kMenuCommand | kMenuShift, "Ctrl+Shift+L"},  // Lock Current Scene
        {"R", kMenuCommand, "Ctrl+Shift+R"},               // a capital stands for Shift
        {"r", kMenuCommand | kMenuOption, "Ctrl+Alt+R"},   // Resume Last Video
        {"Left", kMenuCommand, "Ctrl+Left"},               // Previous Scene
        {" ", 0, "Space"},                                 // Play/Pause
        {"4", 0, "4"},                                     // a camera's number key
        {"]", kMenuCommand, "Ctrl+]"},                     // Show Overlays Window
        {"o", kMenuCommand | kMenuOption | kMenuShift, "Ctrl+Alt+Shift+O"},  // New Animated Overlay
        {"I", kMenuCommand, "Ctrl+Shift+I"},               // the second recent picture
        {"", kMenuCommand, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StudioMenus::shortcutFor(c.key, c.modifiers), QKeySequence(c.shortcut)) << c.key;
}

}  // namespace
}  // namespace hv::test
