#pragma once
// The studio program on a display of its own of screenSize() (SizedDisplay:
// Xvfb with the peers' window manager), with a private home, the peers'
// sound server and keyring; a studio still running at the end is ended
// before its display. OnDesktopScreens runs a test at each common desktop
// size: derive the fixture from it and instantiate it with
// INSTANTIATE_ON_DESKTOP_SCREENS(Fixture).
#include <gtest/gtest.h>

#include <QRect>
#include <QSize>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SizedDisplay.h"
#include "tests/support/StudioDriving.h"

namespace hv::test {

class SizedStudioTest : public StudioDriving {
protected:
    virtual QSize screenSize() const = 0;
    void SetUp() override {
        StudioDriving::SetUp();
        if (IsSkipped()) return;
        display = std::make_unique<SizedDisplay>(screenSize().width(), screenSize().height());
        ASSERT_FALSE(display->name().empty()) << display->error();
        useDisplay(display->name());
        // useDisplay made the environment anew: the sound server and keyring again.
        ASSERT_TRUE(usePeersSoundAndKeyring());
        screen = QRect(QPoint(0, 0), screenSize());
    }
    void TearDown() override {
        if (studio && !studio->wait(0)) quit();
        studio.reset();
        display.reset();
    }

    // The window's frame as the X server has it: its inside and the
    // decorations the window manager says it drew around it.
    QRect frameOf(const std::string& id) {
        const QRect inside = geometryOf(id);
        const std::string extents = run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).standardOutput;
        int left = 0, right = 0, top = 0, bottom = 0;
        if (const auto equals = extents.find('='); equals != std::string::npos) {
            std::istringstream numbers(extents.substr(equals + 1));
            char comma = 0;
            numbers >> left >> comma >> right >> comma >> top >> comma >> bottom;
        }
        return inside.adjusted(-left, -top, right, bottom);
    }
    // The studio's windows of a fair size on the display with their frames,
    // by title ("<title> <id>" `withIds`, where two may share a title).
    std::map<std::string, QRect> studioWindows(bool withIds = false) {
        std::map<std::string, QRect> found;
        std::istringstream ids(
            run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(studio->pid())}).standardOutput);
        for (std::string id; std::getline(ids, id);) {
            const QRect inside = geometryOf(id);
            if (inside.width() < 50 || inside.height() < 50) continue;
            std::string title = run({"xdotool", "getwindowname", id}).standardOutput;
            if (!title.empty() && title.back() == '\n') title.pop_back();
            found[withIds ? title + " " + id : title] = frameOf(id);
        }
        return found;
    }
    // studioWindows once the windows titled `titles` show and all hold still
    // for three looks in a row.
    std::map<std::string, QRect> settledWindows(const std::vector<std::string>& titles, bool withIds = false) {
        std::map<std::string, QRect> last, now;
        int still = 0;
        const auto shown = [&](const std::string& title) {
            for (const auto& [name, frame] : now)
                if (name == title || (withIds && name.rfind(title + " ", 0) == 0)) return true;
            return false;
        };
        waitUntil([&] {
            now = studioWindows(withIds);
            for (const std::string& title : titles)
                if (!shown(title)) return still = 0, last = now, false;
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        });
        return now;
    }

    std::unique_ptr<SizedDisplay> display;
    QRect screen;  // the display's whole area
};

class OnDesktopScreens : public SizedStudioTest, public ::testing::WithParamInterface<QSize> {
protected:
    QSize screenSize() const override { return GetParam(); }
};

// "1920x1080": a test's name on that screen.
inline std::string screenName(const ::testing::TestParamInfo<QSize>& info) {
    return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
}

}  // namespace hv::test

#define INSTANTIATE_ON_DESKTOP_SCREENS(Fixture)                                                        \
    INSTANTIATE_TEST_SUITE_P(Screens, Fixture, ::testing::Values(QSize(1920, 1080), QSize(1366, 768)), \
                             ::hv::test::screenName)
