#pragma once
// The one QApplication of a destination test program, made on first use on the
// offscreen platform (unless the environment chose another), and a pump that
// runs the Qt event loop and the main queue until a condition holds.
//
// Header only: the shared test-support library stays free of Qt.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>

#include "platform/foundation/Dispatch.h"

namespace hv::test {

inline QApplication& destinationQtApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "destination_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives for the whole test program
    }();
    return *app;
}

// Runs Qt events and main-queue blocks until `done` answers true or `seconds`
// have passed; answers `done()`.
inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < static_cast<qint64>(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        DispatchQueue::drainMainQueue();
    }
    return done();
}

}  // namespace hv::test

// Fontconfig keeps what Qt's font set-up asked of it until the process ends,
// and the web engine's Chromium keeps some of its objects until exit; those are
// the libraries', not leaks of the code under test.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6WebEngineCore.so\n";
}
