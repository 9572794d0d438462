#pragma once
// The one QApplication of a destination test program, made on first use on the
// offscreen platform (unless the environment chose another), and a pump that
// runs the Qt event loop and the main queue until a condition holds
// (pumpUntil, from WidgetPump.h).
//
// Header only: the shared test-support library stays free of Qt.
#include <chrono>
#include <cstdlib>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WidgetPump.h"

namespace hv::test {

// Deletes the application when the test program ends, before exit: the web
// engine shuts its Chromium down then and its renderers end; its zygotes end
// as this program exits. (The test launcher fails a test whose processes
// outlive it.)
class DestinationQtAppEnd : public ::testing::Environment {
public:
    explicit DestinationQtAppEnd(QApplication* app) : mApp(app) {}
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete mApp;
        mApp = nullptr;
    }

private:
    QApplication* mApp;
};

inline QApplication& destinationQtApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "destination_test";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new DestinationQtAppEnd(made));
        return made;
    }();
    return *app;
}

// The application of a test program whose pages run in the web engine: the
// pages' storage goes to a folder of this run, never the user's own.
inline QApplication& webEngineQtApp() {
    static TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    return destinationQtApp();
}

}  // namespace hv::test

// Use at the top of a test whose pages run in the web engine: the peers are
// there, and a test run as root has the engine's sandbox switched off.
#define HV_REQUIRE_WEB_ENGINE()                                                                              \
    do {                                                                                                     \
        HV_REQUIRE_PEER("HV_TEST_PEERS");                                                                    \
        if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))                                   \
            FAIL() << "as root the web engine needs QTWEBENGINE_DISABLE_SANDBOX=1 (tools/peers exports it)"; \
    } while (0)
