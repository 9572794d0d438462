#pragma once
// The window the X server's root holds for a program's window: the frame a
// window manager put round it, or the window itself without one. The screen
// layer's window list numbers windows by it, and only it has a picture of
// its own for a screen capture.
#include <cstdio>
#include <string>

#include "platform/foundation/Process.h"

namespace hv::test {

inline unsigned topLevelOf(unsigned window) {
    for (int depth = 0; depth < 8; ++depth) {
        ProcessOptions options;
        options.timeoutSeconds = 20;
        const std::string tree = runProcess({"xwininfo", "-tree", "-id", std::to_string(window)}, options).standardOutput;
        const auto rootAt = tree.find("Root window id: "), parentAt = tree.find("Parent window id: ");
        if (rootAt == std::string::npos || parentAt == std::string::npos) return window;
        unsigned root = 0, parent = 0;
        std::sscanf(tree.c_str() + rootAt, "Root window id: %x", &root);
        std::sscanf(tree.c_str() + parentAt, "Parent window id: %x", &parent);
        if (parent == 0 || parent == root) return window;
        window = parent;
    }
    return window;
}

}  // namespace hv::test
