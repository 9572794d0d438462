// Windows of plain colours that belong to a program other than the studio,
// for the stage's screen-share tests. Each argument is one window,
// "x,y,width,height,RRGGBB,title"; the program prints "window <id>" for each,
// then "ready", and keeps them open until it is ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/ScreenTestWindows.h"

int main(int argc, char** argv) {
    hv::test::ScreenTestWindows windows;
    for (int i = 1; i < argc; ++i) {
        int x = 0, y = 0, w = 0, h = 0, consumed = 0;
        unsigned rgb = 0;
        if (std::sscanf(argv[i], "%d,%d,%d,%d,%x,%n", &x, &y, &w, &h, &rgb, &consumed) < 5 || consumed == 0) {
            std::fprintf(stderr, "StageWindows: a window is x,y,width,height,RRGGBB,title: %s\n", argv[i]);
            return 2;
        }
        const xcb_window_t id = windows.make(x, y, w, h, rgb, std::string(argv[i] + consumed));
        std::printf("window %u\n", unsigned(id));
    }
    windows.settle();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
