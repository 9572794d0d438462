#pragma once
// How a test types into a widget of the running studio with the display's
// keyboard (see RunningStudio::typeInto and StudioProcessTest::typeInto).
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct Typing {
    // Keys (xdotool's names) pressed before the text: {"ctrl+a"} types over what the field shows.
    std::vector<std::string> first;
    // What the field shows once the keys and the text arrived; by default what
    // it showed before with the text added at its end.
    std::optional<std::string> shows;
    // The class or object name of the widget that must hold the keyboard
    // (process tests; "" takes the window's focus widget, whichever it is).
    std::string widget;
    // Milliseconds between the typed characters.
    int delay = 40;
};

}  // namespace hv::test
