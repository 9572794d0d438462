// The application menu's broadcast items in the running studio: they act as
// the main button and the pause button do, each only while it is enabled;
// its Show Recordings Folder item opens the recordings folder on the desktop.
#include <gtest/gtest.h>

#include "app/controller/ViewController.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/MainMessages.h"
#include "app/shell/MainWindow.h"
#include "tests/support/RunningStudio.h"
#include "ui/controls/HalvoVidaButton.h"

namespace hv::test {
namespace {

class StudioBroadcastMenu : public RunningStudio {};

QAction* halvoItem(MainWindow& window, const QString& title) {
    for (QAction* menu : window.menuBar()->actions())
        if (menu->text() == "Halvo Vida" && menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == title) return action;
    return nullptr;
}

TEST_F(StudioBroadcastMenu, BeginPauseResumeAndEndARecordingFromTheApplicationMenu) {
    if (!prepareHome({{"SHOW_LEVELS", false}, {"SHOW_EFFECTS", false}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    withStudio([&](MainWindow& window, ViewController& controller) {
        auto* pause = window.findChild<HalvoVidaButton*>("pauseRecordingButton");
        ASSERT_TRUE(pumpUntil([&] { return halvoItem(window, "Begin Recording") && halvoItem(window, "Begin Recording")->isEnabled(); }));
        halvoItem(window, "Begin Recording")->trigger();
        ASSERT_TRUE(pumpUntil([&] { return controller.running(); }));
        QAction* pauseItem = halvoItem(window, "Pause Recording");
        ASSERT_TRUE(pumpUntil([&] { return pauseItem && pauseItem->isEnabled() && pause->isVisible(); }));
        pauseItem->trigger();
        EXPECT_TRUE(pumpUntil([&] { return halvoItem(window, "Resume Recording") && pause->title() == "Resume"; }));
        halvoItem(window, "Resume Recording")->trigger();
        EXPECT_TRUE(pumpUntil([&] { return pause->title() == "Pause"; }));
        // End from the menu ends at once (only the button asks first).
        QAction* end = halvoItem(window, "End Recording");
        ASSERT_TRUE(end && end->isEnabled());
        end->trigger();
        EXPECT_FALSE(window.findChild<HalvoVidaButton*>("cancelEndButton")->isVisible());
        EXPECT_TRUE(pumpUntil([&] { return !controller.running() && !controller.stopping(); }, 60));
        // Begin is disabled while the end message shows, so a trigger does nothing.
        ASSERT_TRUE(pumpUntil([&] { return window.endMessage()->showing(); }));
        EXPECT_TRUE(pumpUntil([&] { return !halvoItem(window, "Begin Recording")->isEnabled(); }));
        EXPECT_TRUE(window.endMessage()->showing());
    });
}

// Halvo Vida ▸ Show Recordings Folder, by the pointer: the desktop's opener
// (a stand-in xdg-open first on the PATH, noting what it is handed) gets the
// recordings folder.
TEST_F(StudioBroadcastMenu, ShowRecordingsFolderOpensTheFolderOnTheDesktop) {
    if (!prepareHome({{"SHOW_LEVELS", false}, {"SHOW_EFFECTS", false}}))
        GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
    namespace fs = std::filesystem;
    const fs::path bin = home / "bin", opened = home / "opened.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    withStudio([&](MainWindow& window) {
        ASSERT_NO_FATAL_FAILURE(pickFromMenuBar(window, "Halvo Vida", "Show Recordings Folder"));
        const std::string folder = (home / "Videos/Halvo Vida Recordings").string();
        std::string said;
        EXPECT_TRUE(pumpUntil([&] {
            std::ifstream in(opened);
            std::getline(in, said);
            return QUrl(QString::fromStdString(said)).toLocalFile().toStdString() == folder;
        })) << "the opener was handed: " << said;
    });
    if (path) setenv("PATH", path, 1);
}

}  // namespace
}  // namespace hv::test
