#include "ui/windows/SoundShortcuts.h"

#include <QKeyEvent>

namespace hv {

namespace {

// Qt keys that are no Latin-1 character, as X11 keysyms.
struct SpecialKey {
    int qtKey;
    std::uint32_t keysym;
};
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},    {Qt::Key_Tab, 0xff09},  {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Escape, 0xff1b}, {Qt::Key_Delete, 0xffff},   {Qt::Key_Home, 0xff50}, {Qt::Key_End, 0xff57},
    {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56}, {Qt::Key_Left, 0xff51}, {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},  {Qt::Key_Down, 0xff54},     {Qt::Key_Help, 0xff6a}, {Qt::Key_Clear, 0xff0b},
};

// The US layout's shifted symbols and the keys they are on.
constexpr char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";
constexpr char kUnshifted[] = "1234567890-=[]\\;',./`";

std::optional<std::uint32_t> keysymForQtKey(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return 0xffbe + std::uint32_t(key - Qt::Key_F1);
    for (const SpecialKey& k : kSpecialKeys)
        if (k.qtKey == key) return k.keysym;
    if (key >= 0x20 && key < 0x7f) {
        for (int i = 0; kShifted[i]; ++i)
            if (kShifted[i] == key) return std::uint32_t(static_cast<unsigned char>(kUnshifted[i]));
        return std::uint32_t(key);
    }
    return std::nullopt;
}

std::optional<int> qtKeyForKeysym(std::uint32_t keysym) {
    if (keysym >= 0xffbe && keysym <= 0xffbe + 19) return Qt::Key_F1 + int(keysym - 0xffbe);
    for (const SpecialKey& k : kSpecialKeys)
        if (k.keysym == keysym) return k.qtKey;
    if (keysym >= 'a' && keysym <= 'z') return int(keysym - 'a' + 'A');
    if (keysym >= 0x20 && keysym < 0x7f) return int(keysym);
    return std::nullopt;
}

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == 0;
}

}  // namespace

std::optional<HVShortcut> shortcutForKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (isModifierKey(qtKey)) return std::nullopt;
    const std::optional<std::uint32_t> keysym = keysymForQtKey(qtKey);
    if (!keysym) return std::nullopt;
    const std::optional<int> code = keyCodeForKeysym(*keysym);
    if (!code) return std::nullopt;
    HVShortcut shortcut;
    shortcut.keyCode = *code;
    if (modifiers & Qt::ShiftModifier) shortcut.modifierFlags |= kShortcutShiftFlag;
    if (modifiers & Qt::ControlModifier) shortcut.modifierFlags |= kShortcutCommandFlag;
    if (modifiers & Qt::AltModifier) shortcut.modifierFlags |= kShortcutOptionFlag;
    if (modifiers & Qt::MetaModifier) shortcut.modifierFlags |= kShortcutControlFlag;
    return shortcut;
}

std::optional<HVShortcut> shortcutForKeyEvent(const QKeyEvent& event) {
    return shortcutForKey(event.key(), event.modifiers());
}

std::optional<HVShortcut> shortcutForKeySequence(const QKeySequence& sequence) {
    if (sequence.isEmpty()) return std::nullopt;
    const QKeyCombination first = sequence[0];
    return shortcutForKey(first.key(), first.keyboardModifiers());
}

QKeySequence keySequenceForShortcut(const HVShortcut& shortcut) {
    const std::optional<std::uint32_t> keysym = keysymForKeyCode(shortcut.keyCode);
    const std::optional<int> key = keysym ? qtKeyForKeysym(*keysym) : std::nullopt;
    if (!key) return {};
    Qt::KeyboardModifiers modifiers;
    if (shortcut.modifierFlags & kShortcutShiftFlag) modifiers |= Qt::ShiftModifier;
    if (shortcut.modifierFlags & kShortcutCommandFlag) modifiers |= Qt::ControlModifier;
    if (shortcut.modifierFlags & kShortcutOptionFlag) modifiers |= Qt::AltModifier;
    if (shortcut.modifierFlags & kShortcutControlFlag) modifiers |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(*key)));
}

SoundHotKeyLabel soundHotKeyLabel(const Value& stored) {
    const std::optional<HVShortcut> shortcut = shortcutFromValue(stored);
    const QKeySequence sequence = shortcut ? keySequenceForShortcut(*shortcut) : QKeySequence();
    if (sequence.isEmpty()) return {QStringLiteral(" "), 9};
    // The modifiers by name in the desktop's usual order, then the key's own name.
    QString text;
    if (shortcut->modifierFlags & kShortcutCommandFlag) text += QStringLiteral("Ctrl+");
    if (shortcut->modifierFlags & kShortcutShiftFlag) text += QStringLiteral("Shift+");
    if (shortcut->modifierFlags & kShortcutOptionFlag) text += QStringLiteral("Alt+");
    if (shortcut->modifierFlags & kShortcutControlFlag) text += QStringLiteral("Super+");
    text += QKeySequence(sequence[0].key()).toString(QKeySequence::NativeText);
    return {text, text.size() <= 3 ? 9 : 8};
}

}  // namespace hv
