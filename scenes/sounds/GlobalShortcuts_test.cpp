// The one table between stored shortcuts and X11, and the binder without a display.
#include <gtest/gtest.h>

#include <QKeyEvent>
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
    // Each pair is checked in both directions. Keysyms of plain ASCII characters equal their
    // character codes, hence 'a' and ' ' as expected values.
    for (const Case c : {Case{0, 'a'}, Case{49, ' '}, Case{36, 0xff0d}, Case{18, '1'}, Case{122, 0xffbe},
                         Case{126, 0xff52}, Case{53, 0xff1b}, Case{42, '\\'}, Case{92, 0xffb9}}) {
        EXPECT_EQ(keysymForKeyCode(c.keyCode), c.keysym) << c.keyCode;
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.keyCode) << c.keyCode;
    }
    // Key code 0 is a real key, the letter A, so "not found" has to be an empty optional and
    // cannot be 0.
    EXPECT_EQ(keyCodeForKeysym('A'), 0);  // either case of a letter
    EXPECT_FALSE(keysymForKeyCode(10));   // no key at that code
    EXPECT_FALSE(keyCodeForKeysym(0x1234));
}

TEST(GlobalShortcuts, KeyPressesOfTheWindowsReadThroughTheSameTable) {
    // Command is expected for Qt's ControlModifier and Control for MetaModifier, the same pairing
    // the X11 side uses, so a shortcut reads alike in a window and system-wide.
    constexpr std::uint64_t shift = kShortcutShiftFlag, command = kShortcutCommandFlag;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<int> keyCode;
        std::uint64_t flags;
        bool keypad, functionKey;
    } cases[] = {
        {Qt::Key_1, Qt::NoModifier, 18, 0, false, false},
        {Qt::Key_1, Qt::ShiftModifier, 18, shift, false, false},
        {Qt::Key_Exclam, Qt::ShiftModifier, 18, shift, false, false},  // as X reports Shift + 1
        {Qt::Key_1, Qt::ControlModifier, 18, command, false, false},
        {Qt::Key_A, Qt::ShiftModifier, 0, shift, false, false},
        {Qt::Key_Question, Qt::ShiftModifier, 44, shift, false, false},
        {Qt::Key_Space, Qt::MetaModifier, 49, kShortcutControlFlag, false, false},
        {Qt::Key_1, Qt::KeypadModifier, 83, 0, true, false},
        {Qt::Key_PageUp, Qt::NoModifier, 116, 0, false, true},
        {Qt::Key_PageDown, Qt::ControlModifier, 121, command, false, true},
        {Qt::Key_F1, Qt::NoModifier, 122, 0, false, true},
        {Qt::Key_F13, Qt::NoModifier, 105, 0, false, true},
        {Qt::Key_Return, Qt::AltModifier, 36, kShortcutOptionFlag, false, false},
        {Qt::Key_VolumeUp, Qt::NoModifier, std::nullopt, 0, false, false},
    };
    // The keypad's 1 must give 83 where the main row's 1 gives 18. KeypadModifier shows up in the
    // keypad field and adds no stored flag. A key outside the table gives no key code but is still
    // a valid result.
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const HVKeyPress press = keyPressForEvent(event);
        SCOPED_TRACE(c.key);
        EXPECT_EQ(press.keyCode, c.keyCode);
        EXPECT_EQ(press.modifierFlags, c.flags);
        EXPECT_EQ(press.keypad, c.keypad);
        EXPECT_EQ(press.functionKey, c.functionKey);
    }
}

TEST(GlobalShortcuts, ModifiersFollowTheQtMapping) {
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutCommandFlag), screen::kHotKeyControl);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutOptionFlag), screen::kHotKeyAlt);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutControlFlag), screen::kHotKeySuper);
    EXPECT_EQ(hotKeyModifiersForFlags(kShortcutShiftFlag), screen::kHotKeyShift);
    // Counts through the 16 combinations of four modifiers, moved up to bits 17 to 20. For example
    // 5 (binary 101) becomes 1<<17 | 1<<19, Shift with Option, and must survive the way to X11 and
    // back.
    for (std::uint64_t flags = 0; flags < 16; ++flags) {
        const std::uint64_t stored = flags << 17;
        EXPECT_EQ(flagsForHotKeyModifiers(hotKeyModifiersForFlags(stored)), stored);
    }
}

TEST(GlobalShortcuts, StoredValues) {
    // A stray bit kept here would make a Shift-only shortcut differ from kShortcutShiftFlag, and
    // the sound controller would then bind it system-wide instead of treating it as a window key.
    EXPECT_EQ(shortcutFromValue({{"keyCode", 49}, {"modifierFlags", (1 << 17) | (1 << 8)}}),
              (HVShortcut{49, kShortcutShiftFlag}));  // other flag bits are not modifiers
    // Missing flags mean no modifiers, but a missing key code means no shortcut at all, since 0
    // could not stand for "none".
    EXPECT_EQ(shortcutFromValue({{"keyCode", 3}}), (HVShortcut{3, 0}));
    EXPECT_FALSE(shortcutFromValue({{"modifierFlags", 0}}));
    EXPECT_FALSE(shortcutFromValue("cmd-a"));
    EXPECT_EQ(shortcutFromValue(valueForShortcut({7, kShortcutCommandFlag})), (HVShortcut{7, kShortcutCommandFlag}));
}

// DISPLAY belongs to the whole process, so it is put back at the end for the tests that run after
// this one. The value is copied into a string first, because the pointer from getenv may not
// survive unsetenv.
TEST(GlobalShortcuts, WithoutADisplayNothingIsBoundAndThatIsLoggedOnce) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    test::LogLines log;
    {
        // The binder lives in its own block, so anything logged while it is destroyed is counted
        // below as well.
        X11ShortcutBinder binder;
        const Value command = {{"keyCode", 0}, {"modifierFlags", 1 << 20}};
        // Two different keys are tried, so a binder that logged every failed attempt would give a
        // count of 2.
        EXPECT_FALSE(binder.bindShortcutWithDefaultsKey("MASHOTKEY_A", command, [] {}));
        EXPECT_FALSE(binder.bindShortcutWithDefaultsKey("MASHOTKEY_B", command, [] {}));
        EXPECT_TRUE(binder.boundKeys().empty());
    }
    int lines = 0;
    // The comparison adds 1 for a line that contains the text and 0 otherwise, so lines are
    // counted, not occurrences.
    for (const std::string& line : log.messages()) lines += line.find("global shortcuts are off") != std::string::npos;
    EXPECT_EQ(lines, 1);
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace hv
