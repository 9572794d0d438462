/*
 * Brings stored shortcuts and key presses in the studio's windows to one form, a key code plus
 * modifier flags, and binds shortcuts as global X11 hot keys. For a binding, the stored value is
 * parsed, its key code turned into a keysym and its flags into hot key modifiers; the token
 * received is kept under the defaults key so that it can be released later. A Qt key event goes
 * the other way, through a keysym to a key code. The lookup tables are shared by both directions,
 * and one mutex guards the binder's connection and tokens.
 */
#include "scenes/sounds/GlobalShortcuts.h"

#include "foundation/HalvoLogger.h"
#include "platform/screen/GlobalHotKeys.h"

#include <QKeyEvent>

namespace hv {

namespace {

// The table is searched in both directions and the first match wins, so a key code or a keysym
// must not appear twice.
struct KeyEntry {
    int keyCode;
    std::uint32_t keysym;
};

// Key codes of the keys' positions and the X11 keysym each key gives unshifted.
constexpr KeyEntry kKeyTable[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},      {6, 'z'},
    {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},     {13, 'w'},     {14, 'e'},
    {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},     {19, '2'},     {20, '3'},     {21, '4'},
    {22, '6'},     {23, '5'},     {24, '='},     {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},
    {29, '0'},     {30, ']'},     {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},
    {36, 0xff0d},  {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'},
    {43, ','},     {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {48, 0xff09},  {49, ' '},
    {50, '`'},     {51, 0xff08},  {53, 0xff1b},  {64, 0xffce},  {65, 0xffae},  {67, 0xffaa},  {69, 0xffab},
    {71, 0xff0b},  {75, 0xffaf},  {76, 0xff8d},  {78, 0xffad},  {79, 0xffcf},  {80, 0xffd0},  {81, 0xffbd},
    {82, 0xffb0},  {83, 0xffb1},  {84, 0xffb2},  {85, 0xffb3},  {86, 0xffb4},  {87, 0xffb5},  {88, 0xffb6},
    {89, 0xffb7},  {90, 0xffd1},  {91, 0xffb8},  {92, 0xffb9},  {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},
    {99, 0xffc0},  {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8}, {105, 0xffca}, {106, 0xffcd}, {107, 0xffcb},
    {109, 0xffc7}, {111, 0xffc9}, {113, 0xffcc}, {114, 0xff6a}, {115, 0xff50}, {116, 0xff55}, {117, 0xffff},
    {118, 0xffc1}, {119, 0xff57}, {120, 0xffbf}, {121, 0xff56}, {122, 0xffbe}, {123, 0xff51}, {124, 0xff53},
    {125, 0xff54}, {126, 0xff52},
};

struct ModifierEntry {
    std::uint64_t flag;
    std::uint32_t modifier;
};

// Command stands for the Control key here and the control flag for Super. keyPressForEvent makes
// the same pairing for Qt's modifiers, so a change must be made in both places or window keys and
// global keys will disagree.
constexpr ModifierEntry kModifierTable[] = {
    {kShortcutShiftFlag, screen::kHotKeyShift},
    {kShortcutCommandFlag, screen::kHotKeyControl},
    {kShortcutOptionFlag, screen::kHotKeyAlt},
    {kShortcutControlFlag, screen::kHotKeySuper},
};

// For log lines. A discarded value is the result of a failed parse and has no JSON text to show.
std::string describe(const Value& stored) { return stored.is_discarded() ? "?" : stored.dump(); }

}  // namespace

// The key code is required and must be an integer; anything else means there is no shortcut. The
// flags are optional: if missing or of another type, the shortcut keeps its default flags.
std::optional<HVShortcut> shortcutFromValue(const Value& stored) {
    if (!stored.is_object()) return std::nullopt;
    auto code = stored.find(kShortcutKeyCodeKey);
    if (code == stored.end() || !code->is_number_integer()) return std::nullopt;
    HVShortcut shortcut;
    shortcut.keyCode = code->get<int>();
    auto flags = stored.find(kShortcutModifierFlagsKey);
    if (flags != stored.end() && flags->is_number_integer()) {
        // Bits outside the mask are dropped, so that stored flags can be compared with those of a
        // key press.
        shortcut.modifierFlags = flags->get<std::uint64_t>() & kShortcutModifierMask;
    }
    return shortcut;
}

// The counterpart of shortcutFromValue, using the same two keys, so a shortcut survives being
// stored and read.
Value valueForShortcut(const HVShortcut& shortcut) {
    return {{kShortcutKeyCodeKey, shortcut.keyCode}, {kShortcutModifierFlagsKey, shortcut.modifierFlags}};
}

// Returns an optional because 0 is a valid key code, that of the letter a, and cannot serve as
// "not found".
std::optional<std::uint32_t> keysymForKeyCode(int keyCode) {
    for (const KeyEntry& e : kKeyTable)
        if (e.keyCode == keyCode) return e.keysym;
    return std::nullopt;
}

std::optional<int> keyCodeForKeysym(std::uint32_t keysym) {
    // Letters come in either case.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    for (const KeyEntry& e : kKeyTable)
        if (e.keysym == keysym) return e.keyCode;
    return std::nullopt;
}

// Flags without a table entry are ignored. Shift and command together give kHotKeyShift |
// kHotKeyControl.
std::uint32_t hotKeyModifiersForFlags(std::uint64_t flags) {
    std::uint32_t modifiers = 0;
    for (const ModifierEntry& e : kModifierTable)
        if (flags & e.flag) modifiers |= e.modifier;
    return modifiers;
}

std::uint64_t flagsForHotKeyModifiers(std::uint32_t modifiers) {
    std::uint64_t flags = 0;
    for (const ModifierEntry& e : kModifierTable)
        if (modifiers & e.modifier) flags |= e.flag;
    return flags;
}

// ---- X11 binder ----------------------------------------------------------------------

X11ShortcutBinder::X11ShortcutBinder() = default;

X11ShortcutBinder::~X11ShortcutBinder() {
    std::lock_guard<std::mutex> guard(mLock);
    if (mHotKeys) {
        // The tokens belong to the connection, so they are released before it is closed.
        for (const auto& [key, token] : mTokens) mHotKeys->unbind(token);
    }
    mTokens.clear();
    mHotKeys.reset();
}

// The caller must hold mLock: the function does not take it itself, as locking a std::mutex twice
// on one thread is not allowed. Connecting is tried once, and a failure is remembered, so the
// message is logged a single time and later binds fail at once.
screen::GlobalHotKeys* X11ShortcutBinder::hotKeys() {
    if (!mTriedToConnect) {
        mTriedToConnect = true;
        std::string error;
        mHotKeys = screen::GlobalHotKeys::connect(&error);
        if (!mHotKeys) HalvoLog("global shortcuts are off (%s): only the main window's keys work", error.c_str());
    }
    return mHotKeys.get();
}

bool X11ShortcutBinder::bindShortcutWithDefaultsKey(const std::string& defaultsKey, const Value& stored,
                                                    std::function<void()> action) {
    std::lock_guard<std::mutex> guard(mLock);
    // The old binding is released before the new value is looked at. A null or unreadable value
    // therefore clears the shortcut, and a refused one leaves the key unbound instead of keeping
    // the former binding.
    if (auto it = mTokens.find(defaultsKey); it != mTokens.end()) {
        if (mHotKeys) mHotKeys->unbind(it->second);
        mTokens.erase(it);
    }
    const std::optional<HVShortcut> shortcut = shortcutFromValue(stored);
    if (!shortcut) return false;
    screen::GlobalHotKeys* keys = hotKeys();
    if (!keys) return false;
    const std::optional<std::uint32_t> keysym = keysymForKeyCode(shortcut->keyCode);
    // Used when the key code has no keysym, in which case bind() is not called and cannot supply a
    // reason.
    std::string error = "no key for that key code";
    std::optional<screen::GlobalHotKeys::Token> token;
    if (keysym)
        token = keys->bind(*keysym, hotKeyModifiersForFlags(shortcut->modifierFlags), std::move(action), &error);
    if (!token) {
        HalvoLog("global shortcut %s %s refused: %s", defaultsKey.c_str(), describe(stored).c_str(), error.c_str());
        return false;
    }
    mTokens[defaultsKey] = *token;
    return true;
}

// A key without a binding is ignored, so this can be called whether or not the earlier bind
// succeeded.
void X11ShortcutBinder::breakBindingWithDefaultsKey(const std::string& defaultsKey) {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mTokens.find(defaultsKey);
    if (it == mTokens.end()) return;
    if (mHotKeys) mHotKeys->unbind(it->second);
    mTokens.erase(it);
}

// Returns a copy made under the lock, so the caller can go through it while bindings change.
std::vector<std::string> X11ShortcutBinder::boundKeys() {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<std::string> keys;
    for (const auto& [key, token] : mTokens) keys.push_back(key);
    return keys;
}

}  // namespace hv

// ---- Key presses in the studio's windows ------------------------------------------

namespace hv {

namespace {

// The symbols Shift gives on a US layout → the key's own symbol.
std::uint32_t unshifted(std::uint32_t symbol) {
    // The two strings are matched by position and must stay equally long: '?' stands where '/'
    // does below it. A symbol not found, such as a letter, is returned unchanged.
    static constexpr char kShifted[] = "!@#$%^&*()_+{}|:\"<>?~";
    static constexpr char kPlain[] = "1234567890-=[]\\;',./`";
    for (int i = 0; kShifted[i]; ++i)
        if (symbol == std::uint32_t(static_cast<unsigned char>(kShifted[i])))
            return static_cast<unsigned char>(kPlain[i]);
    return symbol;
}

struct QtKeyEntry {
    int qtKey;
    std::uint32_t keysym;
    bool functionKey;
};

// Read in one direction only, so two Qt keys may share a keysym: Backtab, which Qt reports for
// Shift+Tab, counts as Tab, and Insert counts as Help.
constexpr QtKeyEntry kQtKeyTable[] = {
    {Qt::Key_Return, 0xff0d, false},  {Qt::Key_Enter, 0xff8d, false},     {Qt::Key_Tab, 0xff09, false},
    {Qt::Key_Backtab, 0xff09, false}, {Qt::Key_Backspace, 0xff08, false}, {Qt::Key_Escape, 0xff1b, false},
    {Qt::Key_Clear, 0xff0b, false},   {Qt::Key_Delete, 0xffff, true},     {Qt::Key_Home, 0xff50, true},
    {Qt::Key_End, 0xff57, true},      {Qt::Key_PageUp, 0xff55, true},     {Qt::Key_PageDown, 0xff56, true},
    {Qt::Key_Left, 0xff51, true},     {Qt::Key_Up, 0xff52, true},         {Qt::Key_Right, 0xff53, true},
    {Qt::Key_Down, 0xff54, true},     {Qt::Key_Help, 0xff6a, true},       {Qt::Key_Insert, 0xff6a, true},
};

// Symbols of the keypad's keys, as X names them.
std::uint32_t keypadSymbol(std::uint32_t symbol) {
    // The keypad digits are consecutive: '7' gives 0xffb0 + 7 = 0xffb7, which the key table maps
    // to code 89.
    if (symbol >= '0' && symbol <= '9') return 0xffb0 + (symbol - '0');
    switch (symbol) {
    case '.':
        return 0xffae;
    case '*':
        return 0xffaa;
    case '+':
        return 0xffab;
    case '-':
        return 0xffad;
    case '/':
        return 0xffaf;
    case '=':
        return 0xffbd;
    case 0xff0d:
        return 0xff8d;
    default:
        return symbol;
    }
}

}  // namespace

// A key that has no table entry still returns its modifiers and its keypad and function key marks;
// just the key code stays empty.
HVKeyPress keyPressForEvent(const QKeyEvent& event) {
    HVKeyPress press;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::ShiftModifier) press.modifierFlags |= kShortcutShiftFlag;
    if (modifiers & Qt::ControlModifier) press.modifierFlags |= kShortcutCommandFlag;
    if (modifiers & Qt::AltModifier) press.modifierFlags |= kShortcutOptionFlag;
    if (modifiers & Qt::MetaModifier) press.modifierFlags |= kShortcutControlFlag;
    press.keypad = modifiers & Qt::KeypadModifier;

    const int key = event.key();
    std::optional<std::uint32_t> symbol;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        press.functionKey = true;
        // F1–F12 and F13–F20 follow one another in X's numbering.
        if (key <= Qt::Key_F20) symbol = 0xffbe + std::uint32_t(key - Qt::Key_F1);
    } else if (key >= 0x20 && key <= 0x7e) {
        // Qt reports the symbol typed, so Shift+1 may arrive as '!' and is turned back into '1',
        // key code 18. Letters arrive in upper case and are lowered in keyCodeForKeysym.
        symbol = unshifted(std::uint32_t(key));
    } else {
        for (const QtKeyEntry& e : kQtKeyTable)
            if (e.qtKey == key) {
                symbol = e.keysym;
                press.functionKey = e.functionKey;
            }
    }
    if (!symbol) return press;
    // Must come before the lookup, since Qt gives the same key value for both digit rows: a keypad
    // 5 becomes 0xffb5 and code 87, where the main row's 5 has code 23.
    if (press.keypad) symbol = keypadSymbol(*symbol);
    press.keyCode = keyCodeForKeysym(*symbol);
    return press;
}

}  // namespace hv
