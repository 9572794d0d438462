#pragma once
// The studio running in a test's own process under the Xvfb of tools/peers,
// on a private home whose settings hold one empty scene and the accepted
// terms. `withStudio` starts it, runs the checks once the main window shows,
// and quits.
#include <gtest/gtest.h>

// Before Qt: a header below it uses a name Qt defines as a macro.
#include "app/controller/ViewController.h"

#include <QApplication>
#include <QColor>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

class StudioInProcess : public ::testing::Test {
protected:
    static constexpr const char* kSceneUUID = "11111111-1111-4111-8111-111111111111";

    // False (the test skipped) without the Xvfb of tools/peers.
    bool prepareHome(const Value& extraDefaults = Value::object()) {
        const auto display = peerVariable("HV_TEST_DISPLAY");
        if (!display) return false;
        namespace fs = std::filesystem;
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        setenv("DISPLAY", display->c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        fs::create_directories(home / "run");
        chmod((home / "run").c_str(), 0700);
        Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES",
             Value::array({{{"UUID", kSceneUUID}, {"title", "Default Scene"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kSceneUUID},
        };
        defaults.update(extraDefaults);
        fs::create_directories(home / ".config/HalvoVida");
        std::ofstream(home / ".config/HalvoVida/defaults.json") << defaults.dump();
        return true;
    }

    // Runs Qt's events until `done` or the deadline.
    static bool pumpUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return done();
            },
            seconds);
    }

    // Starts the studio, runs `checks` once its window shows, then quits.
    void withStudio(const std::function<void(MainWindow&)>& checks) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "halvovida";
        static char* argv[] = {name, nullptr};
        QApplication application(argc, argv);
        SingleInstance instance((home / "run").string());
        instance.acquire();
        StudioApp studio(application, instance);
        QTimer::singleShot(0, &application, [&] {
            MainWindow* window = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* main = dynamic_cast<MainWindow*>(w)) window = main;
            if (window && pumpUntil([&] { return window->isVisible(); }))
                checks(*window);
            else
                ADD_FAILURE() << "no main window";
            QApplication::quit();
        });
        studio.run({});
    }

    // The first top-level widget of that class.
    template <class W>
    static W* topLevel() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<W*>(w)) return found;
        return nullptr;
    }

    // The current scene's saved overlay records.
    static Value sceneOverlays() {
        UserDefaults::standard().synchronize();
        const Value settings = UserDefaults::standard().objectForKey(std::string("SCENE_") + kSceneUUID);
        return settings.is_object() && settings.contains("OVERLAYS") ? settings["OVERLAYS"] : Value::array();
    }

    // Pixels of the picture within `area` for which `match` holds.
    static int countPixels(const QImage& picture, QRect area, const std::function<bool(QColor)>& match) {
        int n = 0;
        area = area.intersected(picture.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (match(picture.pixelColor(x, y))) ++n;
        return n;
    }

    TempDir home;
};

}  // namespace hv::test
