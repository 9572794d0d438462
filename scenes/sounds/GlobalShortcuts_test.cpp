// The one table between stored shortcuts and X11, and the binder without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/screen/GlobalHotKeys.h"
#include "scenes/sounds/GlobalShortcuts.h"
#include "tests/support/LogLines.h"

namespace hv {
namespace {

TEST(GlobalShortcuts, KeyCodesAndKeysyms) {
    struct Case {
        int keyCode;
        std::uint32_t keysym;
    };
    for (const Case c : {Case{0, 'a'}, Case{49, ' '}, Case{36, 0xff0d}, Case{18, '1'}, Case{122, 0xffbe},
                         Case{126, 0xff52}, Case{53, 0xff1b}, Case{42, '\\'}, Case{92, 0xffb9}}) {
        EXPECT_EQ(keysymForKeyCode(c.keyCode), c.keysym) << c.keyCode;
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.keyCode) << c.keyCode;
    }
    EXPECT_EQ(keyCodeForKeysym('A'), 0);  // either case of a letter
    EXPECT_FALSE(keysymForKeyCode(10));   // no key at that code
    EXPECT_FALSE(keyCodeForKeysym(0x1234));
}

TEST(GlobalShortcuts, ModifiersFollowTheQtMapping) {
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutCommandFlag), screen::kHotKeyControl);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutOptionFlag), screen::kHotKeyAlt);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutControlFlag), screen::kHotKeySuper);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutShiftFlag), screen::kHotKeyShift);
    for (std::uint64_t flags = 0; flags < 16; ++flags) {
        const std::uint64_t stored = flags << 17;
        EXPECT_EQ(flagsForHotKeyModifiers(hotKeyModifiersForFlags(stored)), stored);
    }
}

TEST(GlobalShortcuts, StoredValues) {
    EXPECT_EQ(shortcutFromValue({{"keyCode", 49}, {"modifierFlags", (1 << 17) | (1 << 8)}}),
              (HVShortcut{49, kShortcutShiftFlag}));  // other flag bits are not modifiers
    EXPECT_EQ(shortcutFromValue({{"keyCode", 3}}), (HVShortcut{3, 0}));
    EXPECT_FALSE(shortcutFromValue({{"modifierFlags", 0}}));
    EXPECT_FALSE(shortcutFromValue("cmd-a"));
    EXPECT_EQ(shortcutFromValue(valueForShortcut({7, kShortcutCommandFlag})), (HVShortcut{7, kShortcutCommandFlag}));
}

TEST(GlobalShortcuts, WithoutADisplayNothingIsBoundAndThatIsLoggedOnce) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    test::LogLines log;
    {
        X11ShortcutBinder binder;
        const Value command = {{"keyCode", 0}, {"modifierFlags", 1 << 20}};
        EXPECT_FALSE(binder.bindShortcutWithDefaultsKey("MASHOTKEY_A", command, [] {}));
        EXPECT_FALSE(binder.bindShortcutWithDefaultsKey("MASHOTKEY_B", command, [] {}));
        EXPECT_TRUE(binder.boundKeys().empty());
    }
    int lines = 0;
    for (const std::string& line : log.messages()) lines += line.find("global shortcuts are off") != std::string::npos;
    EXPECT_EQ(lines, 1);
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace hv
