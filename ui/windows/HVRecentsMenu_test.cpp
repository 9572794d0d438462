/*
 * Exercises the recents menus against real files in a temporary directory and a real QMenu,
 * comparing the menu's titles with the expected order. The fixture supplies a lock flag and a
 * clock that the menus read through their hooks, so a test changes the state and then triggers a
 * rebuild to see the effect.
 */
#include "ui/windows/HVRecentsMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <fstream>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/OffscreenQtApp.h"
#include "tests/support/TestEnv.h"

namespace hv::test {
namespace {

class RecentsMenu : public ::testing::Test {
protected:
    // Qt needs its application object before the fixture's QMenu member is constructed, and the
    // suite setup runs before the first fixture.
    static void SetUpTestSuite() { offscreenQtApp(); }
    // The file holds just its own name as text. That satisfies the existence check, but an image
    // made this way does not load.
    std::string file(const std::string& name) {
        const std::string path = (home / name).string();
        std::ofstream(path) << name;
        return path;
    }
    QStringList titles() const {
        QStringList out;
        for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
    HVRecentsMenu::Hooks hooks() {
        // Each call advances the clock by one second, so successive additions get strictly rising
        // dates and the order never rests on ties.
        return {[this] { return locked; }, [this] { return clock += 1; }};
    }

    // Declared before defaults, which builds its path from it and is destroyed first.
    TempDir home;
    UserDefaults defaults{home / "defaults.json"};
    QMenu menu;
    bool locked = false;
    double clock = 1.8e9;
};

TEST_F(RecentsMenu, AddingMovesAFileToTheTopAndStoresTheList) {
    HVRecentsMenu recents(defaults, "recent_chroma_images", hooks());
    recents.setMenu(&menu);
    const std::string a = file("a.png"), b = file("b.png");
    // The three additions get dates 1, 2 and 3 seconds past the start. The second addition of a
    // replaces the first, leaving a at 3 and b at 2.
    recents.addRecentItemAtPath(a);
    recents.addRecentItemAtPath(b, file("thumb.png"));
    recents.addRecentItemAtPath(a);
    EXPECT_EQ(titles(), (QStringList{"a.png", " b.png", "---", "Clear Recent Items"})) << "a thumbnail adds a blank";
    const Value stored = defaults.objectForKey("recent_chroma_images");
    ASSERT_EQ(stored.size(), 2u);
    // A second instance with neither menu nor hooks reads the same default, which shows that the
    // list was stored and not just held in memory.
    EXPECT_EQ(HVRecentsMenu(defaults, "recent_chroma_images").recentsArray(),
              Value::parse(R"([{"UUID":"","title":"-Select an item-"},{"UUID":")" + a +
                           R"(","title":"a.png"},{"UUID":")" + b + R"(","title":"b.png"}])"));
    // Picking an entry hands its record over.
    std::string picked;
    recents.setItemPicked([&](const Value& entry) { picked = entry["path"]; });
    // Index 1 is b: a comes first, and the separator and the clear entry follow.
    menu.actions().at(1)->trigger();
    EXPECT_EQ(picked, b);
    recents.removeItem(a);
    EXPECT_EQ(titles(), (QStringList{" b.png", "---", "Clear Recent Items"}));
    menu.actions().back()->trigger();
    EXPECT_TRUE(titles().isEmpty()) << "no separator and no clear entry without files";
    EXPECT_EQ(recents.recentsArray(), Value::parse(R"([{"UUID":"","title":"-No recent items-"}])"));
}

TEST_F(RecentsMenu, GoneFilesLeaveAtTheNextRebuildAndALockedSceneDisablesEverything) {
    HVRecentsMenu recents(defaults, "recent_chroma_images", hooks());
    recents.setMenu(&menu);
    const std::string a = file("a.png"), b = file("b.png");
    recents.addRecentItemAtPath(a);
    recents.addRecentItemAtPath(b);
    std::filesystem::remove(b);
    locked = true;
    // The deletion and the lock take effect here, as both are looked at during a rebuild.
    recents.setupMenu();
    EXPECT_EQ(titles(), (QStringList{"a.png", "---", "Clear Recent Items"}));
    for (QAction* item : menu.actions())
        if (!item->isSeparator()) {
            EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
        }
}

TEST_F(RecentsMenu, MovieRecentsKeepThePlayingMovie) {
    bool movieIsSource = true;
    int completed = 0;
    std::vector<std::optional<std::string>> lastMoviePaths;
    const std::string a = file("a.mov"), b = file("b.mov");
    HVVideoRecentsMenu recents(
        defaults, hooks(),
        {[&] { return movieIsSource; }, [&] { ++completed; }, [&] { return std::optional<std::string>(b); },
         [&](const std::optional<std::string>& p) { lastMoviePaths.push_back(p); }});
    recents.setMenu(&menu);
    recents.addRecentItemAtPath(a);
    recents.addRecentItemAtPath(b);
    EXPECT_EQ(completed, 2) << "the controller completes the movie menu after each rebuild";
    // The newest movie's file went away while it plays: it stays.
    std::filesystem::remove(b);
    // b has the later date, so it is first after the sort and is spared the file check.
    recents.setupMenu();
    EXPECT_EQ(titles(), (QStringList{"b.mov", "a.mov", "---", "Clear Recent Items"}));
    // Clearing while it plays keeps it.
    recents.clearRecents();
    EXPECT_EQ(titles(), (QStringList{"b.mov", "---", "Clear Recent Items"}));
    EXPECT_TRUE(lastMoviePaths.empty());
    // Not playing: gone at the next rebuild, and clearing forgets the last movie.
    movieIsSource = false;
    // With the movie no longer the source, the first record loses its exemption, and b is dropped
    // because its file is gone.
    recents.addRecentItemAtPath(a);
    EXPECT_EQ(titles(), (QStringList{"a.mov", "---", "Clear Recent Items"}));
    recents.clearRecents();
    EXPECT_TRUE(titles().isEmpty());
    // Exactly one reset is recorded: the earlier clear, made while the movie played, added none.
    EXPECT_EQ(lastMoviePaths, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(defaults.objectForKey("recent_videos"), Value::array());
}

}  // namespace
}  // namespace hv::test
