#pragma once
// A sound's keyboard shortcut between Qt's keys and the form the sound library
// stores and binds ({"keyCode", "modifierFlags"}, scenes/sounds/GlobalShortcuts.h):
// what the options popover's recorder stores, what a sound row's label shows,
// and which stored shortcut a key press is.
#include <optional>
#include <string>

#include <QKeySequence>
#include <QString>

#include "platform/foundation/Value.h"
#include "scenes/sounds/GlobalShortcuts.h"

class QKeyEvent;

namespace hv {

// The shortcut of a Qt key with its modifiers (Ctrl ↔ Command, Alt ↔ Option,
// Meta ↔ Control, Shift ↔ Shift); none for a bare modifier or a key the table
// does not know. Shifted symbols count as their unshifted key ("!" is "1").
std::optional<HVShortcut> shortcutForKey(int qtKey, Qt::KeyboardModifiers modifiers);
std::optional<HVShortcut> shortcutForKeyEvent(const QKeyEvent& event);
std::optional<HVShortcut> shortcutForKeySequence(const QKeySequence& sequence);
// The key sequence a stored shortcut is pressed with (empty when none).
QKeySequence keySequenceForShortcut(const HVShortcut& shortcut);

// The row label of a stored shortcut: its modifier symbols and key name in a
// compact form, in the system font of size 9 for up to 3 characters, else 8;
// a single space at size 9 when there is no readable shortcut.
struct SoundHotKeyLabel {
    QString text;
    int pointSize = 9;
};
SoundHotKeyLabel soundHotKeyLabel(const Value& stored);

}  // namespace hv
