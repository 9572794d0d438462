#pragma once
// For tests of the bandwidth window: the one QApplication of the test program
// (offscreen platform unless the environment chose another), a pump of the Qt
// event loop and the main queue, and a main window controller that records the
// keys handed to its hot-key handler.
//
// Header only: the shared test-support library stays free of Qt.
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

#include "ui/windows/BandwidthViewController.h"
#include "platform/foundation/Dispatch.h"

namespace hv::test {

inline QApplication& bandwidthQtApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "bandwidth_window_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);  // lives for the whole test program
    }();
    return *app;
}

// Runs Qt events and main-queue blocks until `done` answers true or `seconds`
// have passed; answers `done()`. Without a condition it pumps for `seconds`.
inline bool pumpBandwidthUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    auto finished = [&] { return done && done(); };
    while (!finished() && timer.elapsed() < static_cast<qint64>(seconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DispatchQueue::drainMainQueue();
    }
    return finished();
}

class RecordingBandwidthViewController : public BandwidthViewController {
public:
    bool answer = true;
    std::vector<int> keys;

    bool handleHotKeys(const QKeyEvent& event) override {
        keys.push_back(event.key());
        return answer;
    }
};

}  // namespace hv::test
