#pragma once
// The QApplication of a widget test program: made on first use, on the
// offscreen platform unless QT_QPA_PLATFORM names another, and kept for the
// whole program.
#include <QApplication>
#include <cstdlib>

namespace hv::test {

inline QApplication& offscreenQtApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "widget_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace hv::test
