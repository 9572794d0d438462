// SHOW_ACTIVE_SPEAKER changed while the studio runs, in the studio in the
// test's process on the NDI runtime's stand-in: with a call's two guest feeds
// and its active-speaker feed on the network, the active speaker joins the
// Camera menu the moment the setting goes on, and leaves when it goes off.
#include "tests/support/RunningStudio.h"

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "tests/support/FakeNdiNetwork.h"
#include "video/SettingsKeys.h"

namespace hv::test {
namespace {

class StudioActiveSpeaker : public RunningStudio {
protected:
    void SetUp() override {
        if (!prepareHome({{"last_source", "camera"}}))
            GTEST_SKIP() << "needs the Xvfb of tools/peers (run through ./test)";
        fake.install();
        Value sources = {FakeNdiNetwork::source("MACBOOK (Skype - Active Speaker)", "10.0.0.2:9")};
        for (int i = 1; i <= 2; ++i)
            sources.push_back(FakeNdiNetwork::source("MACBOOK (Skype - live Guest " + std::to_string(i) + ")",
                                                     "10.0.0.2:" + std::to_string(i)));
        fake.setScript({{"sources", sources}});
    }
    void TearDown() override {
        for (const char* name : {"NDI_RUNTIME_DIR_V4", "HV_FAKENDI_DIR"}) ::unsetenv(name);
    }
    static std::vector<std::string> titles(QMenu* menu) {
        std::vector<std::string> all;
        if (menu)
            for (QAction* action : menu->actions())
                if (!action->isSeparator() && action->isVisible()) all.push_back(action->text().toStdString());
        return all;
    }
    static bool lists(QMenu* menu, const std::string& title) {
        const std::vector<std::string> all = titles(menu);
        return std::find(all.begin(), all.end(), title) != all.end();
    }
    static std::string shown(QMenu* menu) {
        std::string text;
        for (const std::string& title : titles(menu)) text += title + ", ";
        return text;
    }

    FakeNdiNetwork fake;
};

TEST_F(StudioActiveSpeaker, TheSettingShowsAndHidesTheActiveSpeakerAtOnce) {
    withStudio([&](MainWindow& window) {
        QMenu* menu = window.findChild<QMenu*>("cameraMen");
        ASSERT_TRUE(menu);
        ASSERT_TRUE(pumpUntil([&] { return lists(menu, "Guest 2"); })) << "the guests are not listed: " << shown(menu);
        EXPECT_FALSE(lists(menu, "Active Speaker")) << shown(menu);

        UserDefaults::standard().setBool(kShowActiveSpeakerDefault, true);
        EXPECT_TRUE(pumpUntil([&] { return lists(menu, "Active Speaker"); })) << shown(menu);
        UserDefaults::standard().setBool(kShowActiveSpeakerDefault, false);
        EXPECT_TRUE(pumpUntil([&] { return !lists(menu, "Active Speaker"); })) << shown(menu);
        EXPECT_TRUE(lists(menu, "Guest 2")) << shown(menu);
    });
}

}  // namespace
}  // namespace hv::test
