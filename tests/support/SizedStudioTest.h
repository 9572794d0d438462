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
#include <memory>
#include <string>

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
