#include <gtest/gtest.h>

#include "app/controller/SceneSwitching.h"

namespace hv {
namespace {

CameraMenuInput input(const std::string& name, bool inSwitcher = true) {
    CameraMenuInput in;
    in.name = name;
    in.saveName = "save-" + name;
    in.inSwitcher = inSwitcher;
    return in;
}

// The items titled `title`, in order.
std::vector<MenuItem> itemsTitled(const MenuModel& menu, const std::string& title) {
    std::vector<MenuItem> found;
    for (const MenuItem& item : menu)
        if (item.title == title) found.push_back(item);
    return found;
}

TEST(CameraMenu, OnlyTheFirstNineSwitcherInputsGetNumberKeysAndShiftVariants) {
    CameraMenuFacts facts;
    facts.hasInputs = true;
    for (int i = 1; i <= 10; ++i) facts.inputs.push_back(input("Cam " + std::to_string(i)));
    facts.inputs.insert(facts.inputs.begin() + 2, input("Outside", false));
    const CameraMenu menu = cameraMenuModel(facts);

    for (int i = 1; i <= 10; ++i) {
        const auto items = itemsTitled(menu.items, "Cam " + std::to_string(i));
        SCOPED_TRACE(i);
        if (i < 10) {
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0].keyEquivalent, std::to_string(i));
            EXPECT_EQ(items[0].modifiers, 0u);
            EXPECT_FALSE(items[0].hiddenWhileOpen);
            EXPECT_EQ(items[1].keyEquivalent, std::to_string(i));
            EXPECT_EQ(items[1].modifiers, unsigned(kMenuShift));
            EXPECT_TRUE(items[1].hiddenWhileOpen);
            EXPECT_EQ(items[1].tag, 1);
            EXPECT_EQ(items[1].action, "cameraPicked:");
        } else {
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].keyEquivalent, "");
        }
    }
    // Not in the switcher: no key, and its index counts the keyed inputs before it.
    const auto outside = itemsTitled(menu.items, "Outside");
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].keyEquivalent, "");
    EXPECT_EQ(menu.camIndex[2], 2u);
    EXPECT_EQ(menu.camIndex[3], 2u);  // "Cam 3" is the third keyed input
    // Every input is listed under "Include In Switcher".
    const MenuItem& include = menu.items.back();
    EXPECT_EQ(include.title, "Include In Switcher");
    EXPECT_EQ(include.submenu.size(), 11u);
    EXPECT_EQ(include.submenu[2].state, MenuItem::State::Off);
    EXPECT_EQ(include.submenu[0].state, MenuItem::State::On);
}

TEST(CameraMenu, FixedModeDeviceShowsModesWithSeparatorsAndItsKeyOnTheCurrentMode) {
    CameraMenuFacts facts;
    facts.hasInputs = true;
    CameraMenuInput card = input("Card");
    card.supportsAuto = false;
    card.inUse = true;
    card.deckLinkMode = 22;
    card.formats = Value::array({Value{{"height", 486}, {"name", "NTSC"}, {"key", 11}},
                                 Value{{"height", 720}, {"name", "720p59.94"}, {"key", 22}},
                                 Value{{"height", 720}, {"name", "720p60"}, {"key", 23}},
                                 Value{{"height", 1080}, {"name", "1080i50"}, {"key", 33}}});
    facts.inputs = {card};
    const CameraMenu menu = cameraMenuModel(facts);
    const auto items = itemsTitled(menu.items, "Card");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state, MenuItem::State::Mixed);
    EXPECT_EQ(items[0].action, "manualModePicked:");
    EXPECT_EQ(items[0].submenuTitle, "Modes");
    // Titles in order ("-" a separator; the Shift variants follow each mode).
    std::vector<std::string> shape;
    for (const MenuItem& m : items[0].submenu)
        shape.push_back(m.separator ? "-" : m.title + ":" + m.keyEquivalent);
    EXPECT_EQ(shape, (std::vector<std::string>{"NTSC:", "NTSC:", "-", "720p59.94:1", "720p59.94:1",
                                               "720p60:", "720p60:", "-", "1080i50:", "1080i50:"}));
    const MenuItem& current = items[0].submenu[3];
    EXPECT_EQ(current.state, MenuItem::State::On);
    EXPECT_EQ(current.represented, "save-Card");
    EXPECT_EQ(current.mode, 22);
    EXPECT_TRUE(items[0].submenu[4].hiddenWhileOpen);
    EXPECT_EQ(items[0].submenu[4].modifiers, unsigned(kMenuShift));
}

TEST(CameraMenu, RowsFollowTheInputsStateTheLockAndTheSkypeGuests) {
    struct Row {
        const char* what;
        CameraMenuInput in;
        bool locked;
        size_t cameraItems;  // items with the input's title in the Camera menu itself
        bool hasAction;
    };
    CameraMenuInput idleSyphon = input("Syphon");
    idleSyphon.syphon = true;
    CameraMenuInput busySyphon = idleSyphon;
    busySyphon.newFrame = true;
    CameraMenuInput silent = input("Silent", false);
    silent.running = true;
    CameraMenuInput used = input("Used", false);
    used.running = true;
    used.inUse = true;
    const Row rows[] = {
        {"idle Syphon input only in the switcher", idleSyphon, false, 0, false},
        {"Syphon input sending frames", busySyphon, false, 2, true},
        {"running, not in use, no frames: disabled", silent, false, 1, false},
        {"in use", used, false, 1, true},
        {"locked scene", input("Cam"), true, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CameraMenuFacts facts;
        facts.hasInputs = true;
        facts.locked = row.locked;
        facts.inputs = {row.in};
        const CameraMenu menu = cameraMenuModel(facts);
        const auto items = itemsTitled(menu.items, row.in.name);
        ASSERT_EQ(items.size(), row.cameraItems);
        for (const auto& item : items) EXPECT_EQ(item.pickable(), row.hasAction);
        // The switcher item stays active, locked or not.
        EXPECT_EQ(menu.items.back().submenu.at(0).action, "cameraSwitcherPicked:");
    }

    CameraMenuFacts none;
    none.simulateNoCam = true;
    none.builtInCam = true;
    const CameraMenu empty = cameraMenuModel(none);
    EXPECT_EQ(empty.items[0].title, "No Camera Found");
    EXPECT_FALSE(empty.items[0].pickable());
    EXPECT_EQ(empty.items[1].title, "Re-Enable Built-in Camera");
    EXPECT_EQ(empty.items[1].action, "enableBuiltin:");
    EXPECT_EQ(itemsTitled(empty.items, "Add Skype Guests...").size(), 1u);
    EXPECT_FALSE(itemsTitled(empty.items, "Select All Cameras").at(0).pickable());
    none.hasSkypeInputs = true;
    none.multipleInputsAvailable = true;
    const CameraMenu guests = cameraMenuModel(none);
    EXPECT_TRUE(itemsTitled(guests.items, "Add Skype Guests...").empty());
    EXPECT_EQ(itemsTitled(guests.items, "Select All Cameras").at(0).action, "camOptionsSelectAllPicked:");
}

}  // namespace
}  // namespace hv
