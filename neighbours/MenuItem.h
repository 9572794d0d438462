#pragma once
// One item of a menu the main window controller describes and a window draws:
// the scene, camera, overlay, movie, output, microphone and link menus, the
// destination pop-up and the application menu's broadcast items. A menu is a
// list of them, rebuilt from scratch on every change.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

namespace hv {

// Key-equivalent modifiers of a menu item.
enum MenuModifier : unsigned { kMenuCommand = 1, kMenuShift = 2, kMenuOption = 4 };

struct MenuItem {
    enum class State { Off, On, Mixed };
    std::string title{};
    bool separator = false;
    // What the item sends, for menus whose items send different things; a
    // menu whose items all go to one call leaves it empty.
    std::string action{};
    std::string target{};  // "controller", "scenesWindow", "stage"
    // A capital letter stands for the letter with Shift; " " is the space bar.
    std::string keyEquivalent{};
    unsigned modifiers = 0;
    State state = State::Off;  // On: ticked
    int tag = 0;
    bool enabled = true;  // false: greyed
    bool hidden = false;
    // Hidden while its menu is open (the Shift variants, tag 1).
    bool hiddenWhileOpen = false;
    // Represented object: a scene UUID, an input's saved name, a device's
    // UID, a display's name, a file's path, an address, a destination's
    // identifier; a mode item also carries its mode.
    std::string represented{};
    std::optional<std::int64_t> mode{};
    std::string toolTip{};
    // An application image by name ("123", "ticker", "t"), or a picture.
    std::string imageName{};
    QImage image{};
    std::string submenuTitle{};
    std::vector<MenuItem> submenu{};

    bool ticked() const { return state == State::On; }
    void setTicked(bool on) { state = on ? State::On : State::Off; }
    // Enabled and sending something: its own action or its submenu's.
    bool pickable() const { return enabled && (!action.empty() || !submenu.empty()); }
    bool operator==(const MenuItem&) const = default;

    // An item choosing what it represents.
    static MenuItem choice(std::string title, std::string represented) {
        MenuItem item;
        item.title = std::move(title);
        item.represented = std::move(represented);
        return item;
    }
    static MenuItem greyed(std::string title = {}) {
        MenuItem item;
        item.title = std::move(title);
        item.enabled = false;
        return item;
    }
    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};
using MenuModel = std::vector<MenuItem>;

}  // namespace hv
