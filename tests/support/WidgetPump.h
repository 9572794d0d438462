#pragma once
// Runs a widget test's two main loops at once: Qt's events (timers, clicks)
// and the main dispatch queue, until `done` holds or the deadline passes.
#include <chrono>
#include <functional>
#include <thread>

#include <filesystem>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "platform/foundation/Dispatch.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

inline bool pumpUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        QApplication::processEvents();
        DispatchQueue::drainMainQueue();
        if (done && done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done && done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline void pumpFor(double seconds) { pumpUntil(nullptr, seconds); }

// A picture of the window among the test's artifacts.
inline void keepScreenshot(QWidget* window, const std::string& name) {
    const auto file = std::filesystem::temp_directory_path() / name;
    window->grab().toImage().save(QString::fromStdString(file.string()));
    keepArtifact(file);
}

}  // namespace hv::test
