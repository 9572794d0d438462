// Call guests in the running studio: the stand-in call-recording agent (a
// program of the tests, as the agent inside a video-call program would be)
// finds the studio's two loopback servers, and its guests join the Camera
// menu, show the still image until the call runs, then their own pictures.
#include "tests/support/RunningStudio.h"

#include <QAction>
#include <QMenu>
#include <csignal>

#include "tests/support/ChildProcess.h"
#include "ui/controls/HVSlider.h"
#include "video/preview/HalvoOpenGLView.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;

QStringList cameraItems(MainWindow& window) {
    QStringList titles;
    if (QMenu* menu = window.findChild<QMenu*>("cameraMen"))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isVisible()) titles << action->text();
    return titles;
}

QAction* itemOf(QMenu* menu, const QString& title) {
    if (menu)
        for (QAction* action : menu->actions())
            if (action->text() == title && action->isVisible()) return action;
    return nullptr;
}

QAction* cameraItem(MainWindow& window, const QString& title) {
    return itemOf(window.findChild<QMenu*>("cameraMen"), title);
}

// The Camera menu's "Include In Switcher" entry of an input.
QAction* switcherItem(MainWindow& window, const QString& title) {
    QAction* include = cameraItem(window, "Include In Switcher");
    return include ? itemOf(include->menu(), title) : nullptr;
}

// The still image's slate greys (background, ring and figure), blue over green over red.
bool isStillImage(QColor c) {
    return c.red() > 25 && c.green() > c.red() && c.blue() > c.red() + 20 && c.blue() < 190;
}

class StudioCallGuests : public RunningStudio {
protected:
    // The plug-in marker the studio looks for, of version `version`.
    void installVoxtape(const std::string& version) {
        const fs::path bundle = home / ".local/share/HalvoVida/HalvoVideoPlugins/Voxtape.plugin";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Info.json") << R"({"CFBundleVersion": ")" << version << R"("})";
    }

    // The agent program, started with the studio's environment.
    std::unique_ptr<ChildProcess> startAgent() {
        ChildOptions options;
        options.inputPipe = true;
        return std::make_unique<ChildProcess>(std::vector<std::string>{HV_CALL_AGENT_PROGRAM}, options);
    }
    // Sends a command and waits (running the studio meanwhile) for its answer.
    bool command(ChildProcess& agent, const std::string& line) {
        if (!agent.send(line + "\n")) return false;
        pumpUntil([&] {
            agent.readUntil([&](const std::string& out) { return answered(out, line); }, 0.01);
            return answered(agent.output(), line);
        });
        return agent.output().find("ok " + line + "\n") != std::string::npos;
    }
    static bool answered(const std::string& out, const std::string& line) {
        return out.find("ok " + line + "\n") != std::string::npos ||
               out.find("failed " + line + "\n") != std::string::npos;
    }
    bool heard(ChildProcess& agent, const std::string& event) {
        return pumpUntil([&] {
            agent.readUntil([&](const std::string& out) { return out.find(event + "\n") != std::string::npos; }, 0.01);
            return agent.output().find(event + "\n") != std::string::npos;
        });
    }

    // The middle of the program preview.
    static QColor previewMiddle(MainWindow& window) {
        const QImage frame = window.previewView()->grab().toImage();
        return frame.pixelColor(frame.width() / 2, frame.height() / 2 - frame.height() / 10);
    }
};

TEST_F(StudioCallGuests, AnAgentsGuestsJoinTheCameraMenuAndShowTheStillImageUntilTheCallRuns) {
    if (!prepareHome({{"last_source", "camera"}, {"SHOW_LEVELS", true}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    HV_REQUIRE_PEER("HV_TEST_PULSE_SERVER");
    setenv("PULSE_SERVER", peerVariable("HV_TEST_PULSE_SERVER")->c_str(), 1);
    installVoxtape("2.8.9");
    // A camera besides the guests, for picking another source at the end.
    useOneColourCamera(QColor(20, 200, 20));
    withStudio([&](MainWindow& window, ViewController& controller) {
        ASSERT_TRUE(controller.hasCompatibleVX());
        auto agent = startAgent();
        ASSERT_TRUE(command(*agent, "connect")) << agent->output() << studioLog();
        ASSERT_TRUE(command(*agent, "participants 3"));
        ASSERT_TRUE(pumpUntil([&] { return cameraItem(window, "Skype Guest 2") != nullptr; }))
            << cameraItems(window).join(", ").toStdString();
        EXPECT_TRUE(cameraItem(window, "Skype Guest"));
        EXPECT_FALSE(cameraItem(window, "Skype Guest 3"));
        ASSERT_TRUE(command(*agent, "participants 2"));
        ASSERT_TRUE(pumpUntil([&] { return cameraItem(window, "Skype Guest 2") == nullptr; }));
        EXPECT_TRUE(cameraItem(window, "Skype Guest"));

        // Picked: the still image while the agent sends nothing and no call runs.
        cameraItem(window, "Skype Guest")->trigger();
        QColor seen;
        EXPECT_TRUE(pumpUntil([&] { return isStillImage(seen = previewMiddle(window)); }))
            << qPrintable(seen.name());
        EXPECT_TRUE(heard(*agent, "video recordingWillStart"));
        EXPECT_TRUE(heard(*agent, "audio recordingWillStart"));

        // The call runs: the guest's own picture, and the still image does not come back.
        ASSERT_TRUE(command(*agent, "callRunning 1"));
        ASSERT_TRUE(command(*agent, "frames 0 230 20 20"));
        ASSERT_TRUE(command(*agent, "frames 1 20 20 230"));
        EXPECT_TRUE(pumpUntil([&] { return near(seen = previewMiddle(window), QColor(230, 20, 20)); }))
            << qPrintable(seen.name());
        int stills = 0;
        for (int i = 0; i < 20; ++i) {
            pumpUntil([] { return false; }, 0.05);
            stills += isStillImage(previewMiddle(window)) ? 1 : 0;
        }
        EXPECT_EQ(stills, 0);

        // The call's sound: the mixer shows the call guests' strip and its meter moves.
        QWidget* strip = nullptr;
        HVSlider* meter = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (QWidget* w : QApplication::allWidgets()) {
                if (w->objectName() == "skypeControls") strip = w;
                if (w->objectName() == "slider_3") meter = dynamic_cast<HVSlider*>(w);
            }
            return strip && meter;
        })) << "no mixer";
        EXPECT_TRUE(pumpUntil([&] { return strip->isVisible(); })) << "the call guests' strip stays hidden";
        ASSERT_TRUE(command(*agent, "ring"));
        ASSERT_TRUE(command(*agent, "tone 1"));
        EXPECT_TRUE(pumpUntil([&] { return controller.getMeterLevel(3, 0) > -30.0f; }))
            << controller.getMeterLevel(3, 0);
        EXPECT_TRUE(pumpUntil([&] { return meter->vuMeterLevel() > -30; })) << meter->vuMeterLevel();

        // The agent is killed: both servers see it go, the guest stays and
        // shows the still image again.
        agent->kill(SIGKILL);
        agent->wait(kGenerousSeconds);
        EXPECT_TRUE(pumpUntil([&] {
            const std::string log = studioLog();
            return log.find("HVVideoFrameReceiver connection died.") != std::string::npos &&
                   log.find("AV HELPER  connection died.") != std::string::npos;
        }));
        EXPECT_TRUE(pumpUntil([&] { return isStillImage(seen = previewMiddle(window)); })) << qPrintable(seen.name());
        EXPECT_TRUE(cameraItem(window, "Skype Guest"));

        // A new agent while the guest input runs is asked to record at once.
        auto next = startAgent();
        ASSERT_TRUE(command(*next, "connect"));
        EXPECT_TRUE(heard(*next, "video recordingWillStart"));
        EXPECT_TRUE(heard(*next, "audio recordingWillStart"));

        // Out of the switcher (where inputs keep running to show their tiles),
        // the guest stops once the user picks another source, and the agent is
        // told to stop recording by both servers.
        QAction* inSwitcher = switcherItem(window, "Skype Guest");
        ASSERT_TRUE(inSwitcher) << "no switcher entry for the guest";
        inSwitcher->trigger();
        ASSERT_TRUE(pumpUntil([&] { return cameraItem(window, "One Colour") != nullptr; }))
            << cameraItems(window).join(", ").toStdString();
        cameraItem(window, "One Colour")->trigger();
        EXPECT_TRUE(pumpUntil([&] { return near(seen = previewMiddle(window), QColor(20, 200, 20)); }))
            << qPrintable(seen.name());
        EXPECT_TRUE(heard(*next, "video recordingWillStop")) << next->output();
        EXPECT_TRUE(heard(*next, "audio recordingWillStop")) << next->output();
        EXPECT_TRUE(pumpUntil([&] { return studioLog().find("Turning off cam Skype Guest") != std::string::npos; }));
        command(*next, "quit");
    });
}

TEST_F(StudioCallGuests, WithoutThePlugInMarkerTheAgentChangesNothing) {
    if (!prepareHome({{"last_source", "camera"}})) GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        EXPECT_FALSE(controller.hasCompatibleVX());
        auto agent = startAgent();
        ASSERT_TRUE(command(*agent, "connect")) << agent->output();
        ASSERT_TRUE(command(*agent, "participants 3"));
        EXPECT_TRUE(pumpUntil([&] { return studioLog().find("!hasCompatibleVX") != std::string::npos; }));
        pumpUntil([] { return false; }, 0.5);
        EXPECT_FALSE(cameraItem(window, "Skype Guest")) << cameraItems(window).join(", ").toStdString();
        command(*agent, "quit");
    });
}

}  // namespace
}  // namespace hv::test
