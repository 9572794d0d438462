// Shortcuts between Qt keys and the stored form, the row labels, and the
// sounds window's row states and drag rules.
#include "ui/windows/SoundShortcuts.h"

#include <gtest/gtest.h>

#include "ui/windows/SoundsWindowController.h"

namespace hv {
namespace {

constexpr std::uint64_t kShift = kShortcutShiftFlag, kCommand = kShortcutCommandFlag, kOption = kShortcutOptionFlag,
                        kControl = kShortcutControlFlag;

TEST(SoundShortcuts, QtKeysBecomeTheStoredKeyCodesAndModifiers) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<HVShortcut> expected;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, HVShortcut{0, 0}},
        {Qt::Key_1, Qt::ShiftModifier, HVShortcut{18, kShift}},
        {Qt::Key_Exclam, Qt::ShiftModifier, HVShortcut{18, kShift}},  // Shift+1 as the layout reports it
        {Qt::Key_F5, Qt::ShiftModifier | Qt::ControlModifier, HVShortcut{96, kShift | kCommand}},
        {Qt::Key_Space, Qt::AltModifier, HVShortcut{49, kOption}},
        {Qt::Key_Return, Qt::MetaModifier, HVShortcut{36, kControl}},
        {Qt::Key_PageDown, Qt::NoModifier, HVShortcut{121, 0}},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_MediaPlay, Qt::NoModifier, std::nullopt},  // no key code of its own
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortcutForKey(c.key, c.modifiers), c.expected) << std::hex << c.key;
        if (c.expected && c.key != Qt::Key_Exclam) {
            EXPECT_EQ(shortcutForKeySequence(keySequenceForShortcut(*c.expected)), c.expected) << std::hex << c.key;
        }
    }
}

TEST(SoundShortcuts, RowLabelsAreCompactAndSmallerPastThreeCharacters) {
    struct Case {
        Value stored;
        const char* text;
        int size;
    };
    const Case cases[] = {
        {nullptr, " ", 9},
        {Value{{"modifierFlags", 0}}, " ", 9},
        {valueForShortcut({18, 0}), "1", 9},
        {valueForShortcut({96, 0}), "F5", 9},
        {valueForShortcut({96, kShift}), "Shift+F5", 8},
        {valueForShortcut({96, kShift | kCommand}), "Ctrl+Shift+F5", 8},
        {valueForShortcut({0, kOption}), "Alt+A", 8},
    };
    for (const Case& c : cases) {
        const SoundHotKeyLabel label = soundHotKeyLabel(c.stored);
        EXPECT_EQ(label.text, QString::fromUtf8(c.text)) << c.stored.dump();
        EXPECT_EQ(label.pointSize, c.size) << c.stored.dump();
    }
}

TEST(SoundsWindowRows, ThePlayStateNamesTheGroupOrSoundThatPlays) {
    auto sound = HVSound::init();
    auto other = HVSound::init();
    auto group = HVSound::folderNamed("Group");
    EXPECT_EQ(soundRowState(sound, sound, nullptr), (SoundRowState{"speaker3", true}));
    EXPECT_EQ(soundRowState(group, sound, group), (SoundRowState{"smallpause", false}));
    EXPECT_EQ(soundRowState(sound, sound, group), (SoundRowState{"speaker3", true}));
    EXPECT_EQ(soundRowState(other, sound, group), (SoundRowState{"playscene", false}));
    EXPECT_EQ(soundRowState(sound, nullptr, nullptr), (SoundRowState{"playscene", false}));
}

TEST(SoundsWindowRows, OnlyOwnRowsOrAllSoundFilesMayBeDropped) {
    auto accepted = [](const std::string& extension) { return extension == "mp3" || extension == "wav"; };
    using Files = std::optional<std::vector<std::string>>;
    EXPECT_EQ(soundDragOperation(true, std::nullopt, accepted), 4);
    EXPECT_EQ(soundDragOperation(false, Files{{"/a/b.MP3", "/a/c.wav"}}, accepted), 1);
    EXPECT_EQ(soundDragOperation(false, Files{{"/a/b.mp3", "/a/notes.txt"}}, accepted), 0);
    EXPECT_EQ(soundDragOperation(false, Files{std::vector<std::string>{}}, accepted), 1);
    EXPECT_EQ(soundDragOperation(false, std::nullopt, accepted), 0);
}

}  // namespace
}  // namespace hv
