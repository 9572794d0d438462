// The running studio's menus under Xvfb: the studio runs in this test's own
// process on a private home; its menus are drawn from the controller's models
// and their items are triggered as a click on them would (QAction::trigger),
// the floating control window's buttons clicked with QTest. What the user
// would see is checked: the scene on air, the ticks, the pop-up's title, a
// sheet, the settings written, an output device coming and going.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/shell/MainWindow.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StudioApp.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "tests/support/RunningStudio.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/controls/HVControlWindowController.h"
#include "ui/controls/HVPopupButtonWidget.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMenuSceneA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kMenuSceneB = "22222222-2222-4222-8222-222222222222";

// The action titled `title` of a drawn menu (none: null).
QAction* item(QMenu* menu, const QString& title) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

QMenu* submenu(QMenu* menu, const QString& title) {
    QAction* action = item(menu, title);
    return action ? action->menu() : nullptr;
}

QStringList titles(QMenu* menu) {
    QStringList all;
    if (menu)
        for (QAction* action : menu->actions()) all << action->text();
    return all;
}

class StudioMenus : public RunningStudio {
protected:
    void SetUp() override {
        if (!usePrivateHome()) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        const Value defaults = {
            {"EULA_AGREED", true},
            {"SCENES", Value::array({{{"UUID", kMenuSceneA}, {"title", "Scene A"}, {"Children", Value::array()}},
                                     {{"UUID", kMenuSceneB}, {"title", "Scene B"}, {"Children", Value::array()}}})},
            {"CURRENT_SCENE", kMenuSceneA},
            // The system-audio question, asked a second after start-up, would
            // come as a sheet between the ones these tests answer.
            {"DONT_ASK_ABOUT_APP_AUDIO_VERSION", 1.08},
        };
        writeSettings(defaults);
    }

    // Keeps a picture of a drawn menu, popped up over the main window.
    void keepMenuPicture(QMenu* menu, MainWindow& window, const std::string& name) {
        menu->popup(window.mapToGlobal(QPoint(40, 40)));
        pumpUntil([&] { return menu->isVisible(); });
        const QImage picture = menu->grab().toImage();
        menu->close();
        ASSERT_FALSE(picture.isNull());
        const fs::path path = fs::path(home.path()) / name;
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
        keepArtifact(path);
    }
};

TEST_F(StudioMenus, PickingASceneInTheDrawnMenuPutsItOnAirAndRedrawsTheMenus) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        QMenu* scenes = window.findChild<QMenu*>("sceneMenu");
        ASSERT_TRUE(scenes);
        ASSERT_TRUE(pumpUntil([&] { return item(scenes, "Scene B") != nullptr; }))
            << titles(scenes).join("|").toStdString();
        EXPECT_TRUE(item(scenes, "Scene A")->isChecked());
        EXPECT_FALSE(item(scenes, "Previous Scene")->isEnabled());  // the first scene
        EXPECT_EQ(item(scenes, "Lock Current Scene")->shortcut(), QKeySequence("Ctrl+Shift+L"));
        auto* popup = window.findChild<HVPopupButtonWidget*>("scenePopup");
        ASSERT_TRUE(popup);
        EXPECT_EQ(popup->label().text, "Scene A");
        keepMenuPicture(scenes, window, "scenes-menu.png");

        item(scenes, "Scene B")->trigger();
        ASSERT_TRUE(pumpUntil([&] {
            return UserDefaults::standard().stringForKey("CURRENT_SCENE") == std::optional<std::string>(kMenuSceneB) &&
                   item(scenes, "Scene B") && item(scenes, "Scene B")->isChecked();
        })) << "the scene did not change";
        EXPECT_FALSE(item(scenes, "Scene A")->isChecked());
        EXPECT_TRUE(item(scenes, "Previous Scene")->isEnabled());
        EXPECT_FALSE(item(scenes, "Next Scene")->isEnabled());  // the last scene
        EXPECT_EQ(popup->label().text, "Scene B");

        // Lock from the drawn menu: the item is renamed, and the pop-up shows the lock.
        item(scenes, "Lock Current Scene")->trigger();
        ASSERT_TRUE(pumpUntil([&] { return item(scenes, "Unlock Current Scene") != nullptr; }));
        EXPECT_EQ(item(scenes, "Unlock Current Scene")->shortcut(), QKeySequence("Ctrl+Shift+U"));
        EXPECT_TRUE(controller.sceneLocked());
        // A locked scene refuses a change of source from the Source menu.
        item(window.findChild<QMenu*>("sourceMenu"), "Share Screen")->trigger();
        pumpUntil([] { return false; }, 0.5);
        EXPECT_NE(controller.currentSource(), 1);
    });
}

TEST_F(StudioMenus, TheSourceMenuAndTheControlWindowsButtonsSwitchTheSource) {
    withStudio([&](MainWindow& window, ViewController& controller) {
        QMenu* source = window.findChild<QMenu*>("sourceMenu");
        ASSERT_TRUE(source);
        auto lastSource = [] { return UserDefaults::standard().stringForKey("last_source"); };
        item(source, "Blank")->trigger();
        ASSERT_TRUE(pumpUntil([&] { return lastSource() == "none"; }));
        EXPECT_EQ(controller.currentSource(), -1);
        EXPECT_TRUE(item(source, "Blank")->isChecked());
        EXPECT_FALSE(item(source, "Camera")->isChecked());

        // The floating control window, as going live shows it.
        HVControlWindow* controls = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<HVControlWindow*>(w)) controls = c;
        ASSERT_TRUE(controls);
        controls->show();
        controls->findChild<QWidget*>("grayThing")->show();
        auto* screen = controls->findChild<QPushButton*>("screenButton");
        auto* camera = controls->findChild<QPushButton*>("camButton");
        ASSERT_TRUE(screen && camera);
        QTest::mouseClick(screen, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] { return lastSource() == "screen"; })) << "the screen button reached nothing";
        EXPECT_EQ(controller.currentSource(), 1);
        EXPECT_TRUE(item(source, "Share Screen")->isChecked());
        EXPECT_FALSE(item(source, "Blank")->isChecked());
        // No camera here: the camera button says so on the main window.
        QTest::mouseClick(camera, Qt::LeftButton);
        QMessageBox* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (sheet = window.findChild<QMessageBox*>("sheet")) != nullptr; }));
        EXPECT_EQ(sheet->text(), "No Camera Connected");
        EXPECT_EQ(controller.currentSource(), 1);
        sheet->accept();
        // The control window's scene menu lists the scenes; a pick changes the scene.
        // Clicked again when no menu stays open: the window manager's focus
        // moving back from the closed sheet can close a pop-up opened meanwhile.
        QMenu* scenes = nullptr;
        for (int click = 0; click < 3 && !scenes; ++click) {
            QTest::mouseClick(controls->findChild<QPushButton*>("sceneButton"), Qt::LeftButton);
            pumpUntil([&] { return (scenes = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10);
        }
        ASSERT_TRUE(scenes) << "the control window's scene menu never stayed open";
        EXPECT_EQ(titles(scenes), QStringList({"Scene A", "Scene B"}));
        // The scenes described again as they are (as after a source switch) leave the open menu open.
        controller.setupScenePopup();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activePopupWidget(), scenes) << "a refresh that changed nothing closed the scene menu";
        EXPECT_TRUE(item(scenes, "Scene A")->isChecked());
        item(scenes, "Scene B")->trigger();
        EXPECT_TRUE(pumpUntil([&] {
            return UserDefaults::standard().stringForKey("CURRENT_SCENE") == std::string(kMenuSceneB);
        })) << "the control window's scene menu reached nothing";
        // The Camera menu says the same.
        QMenu* cameraMenu = window.findChild<QMenu*>("cameraMen");
        ASSERT_TRUE(cameraMenu);
        ASSERT_TRUE(item(cameraMenu, "No Camera Found"));
        EXPECT_FALSE(item(cameraMenu, "No Camera Found")->isEnabled());
    });
}

TEST_F(StudioMenus, AnOutputDeviceAppearsInTheDrawnAudioMonitorMenuCanBePickedAndGoes) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    // A null sink of this test's own, told by its description.
    const std::string name = "hv_menus_" + std::to_string(getpid());
    withStudio([&](MainWindow& window, ViewController&) {
        QMenu* outputs = nullptr;
        for (QAction* action : window.menuBar()->actions())
            if (action->text() == "Outputs") outputs = action->menu();
        ASSERT_TRUE(outputs);
        QMenu* monitor = submenu(outputs, "Audio Monitor");
        ASSERT_TRUE(monitor);
        const QString title = QString::fromStdString(name);
        EXPECT_FALSE(item(monitor, title));

        auto& system = audio::AudioSystem::shared();
        const auto module = system.loadModule(
            "module-null-sink", "sink_name=" + name + " sink_properties=device.description=" + name + " rate=48000");
        ASSERT_TRUE(module);
        const bool appeared = pumpUntil([&] { return item(monitor, title) != nullptr; });
        if (appeared) {
            keepMenuPicture(monitor, window, "audio-monitor-menu.png");
            item(monitor, title)->trigger();
            EXPECT_TRUE(pumpUntil([&] {
                return UserDefaults::standard().stringForKey("directOutputAudio") == std::optional<std::string>(name);
            }));
            EXPECT_TRUE(item(monitor, title)->isChecked());
        }
        system.unloadModule(*module);
        ASSERT_TRUE(appeared) << titles(monitor).join("|").toStdString();
        EXPECT_TRUE(pumpUntil([&] { return item(monitor, title) == nullptr; })) << "the sink stayed in the menu";
        // The monitor device is gone: "Off" is ticked, the choice kept for its return.
        EXPECT_TRUE(item(monitor, "Off")->isChecked());
        EXPECT_EQ(UserDefaults::standard().stringForKey("directOutputAudio"), std::optional<std::string>(name));
    });
}

TEST_F(StudioMenus, TheDrawnMicrophoneMenuPicksAndRemembersTheMicrophone) {
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    // A microphone of this test's own, picked instead of the one the studio starts with.
    const std::string name = "hv_menus_mic_" + std::to_string(getpid());
    const QString source = QString::fromStdString(name);
    auto& system = audio::AudioSystem::shared();
    const auto module = system.loadModule("module-null-source", "source_name=" + name + " rate=48000");
    ASSERT_TRUE(module);
    withStudio([&](MainWindow& window, ViewController& controller) {
        QMenu* audio = window.findChild<QMenu*>("audioMenu");
        QMenu* mic = window.findChild<QMenu*>("micMen");
        ASSERT_TRUE(audio && mic);
        // Drawn as the Audio menu opens.
        auto find = [&]() -> QAction* {
            emit audio->aboutToShow();
            for (QAction* action : mic->actions())
                if (action->data().toString() == source) return action;
            return nullptr;
        };
        ASSERT_TRUE(pumpUntil([&] { return find() != nullptr; })) << titles(mic).join("|").toStdString();
        ASSERT_NE(controller.selectedAudioDeviceID(), std::optional<std::string>(name));
        ASSERT_TRUE(item(mic, "Mute Microphone"));
        find()->trigger();
        EXPECT_EQ(controller.selectedAudioDeviceID(), std::optional<std::string>(name));
        EXPECT_EQ(UserDefaults::standard().stringForKey("last_mic"), name);
        EXPECT_TRUE(find()->isChecked());
        // The bound mute item sets the controller's mute and shows it.
        item(mic, "Mute Microphone")->trigger();
        EXPECT_TRUE(controller.muteMic());
        emit audio->aboutToShow();
        EXPECT_TRUE(item(mic, "Mute Microphone")->isChecked());
    });
    system.unloadModule(*module);
}

}  // namespace
}  // namespace hv::test
