#pragma once
// The fixture of the compositor's rendering tests: a renderer making the
// 1280 × 720 program with the usual picture-in-picture settings (bottom left, a
// quarter of the width, 16:9), a main window controller at that size, and the
// rendered program read back from the test program's OpenGL ES context.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/CompositorFakeViewController.h"
#include "tests/support/CompositorPictures.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/HVRenderer.h"

namespace hv::test {

class CompositorRendererTest : public ::testing::Test {
protected:
    static constexpr int kW = 1280;
    static constexpr int kH = 720;

    void SetUp() override {
        compositorContext();
        renderer = std::make_shared<HVRenderer>();
        renderer->setRenderWidth(kW, kH);
        settings = std::make_shared<HVPIPSettings>();
        settings->setLocation({0.025, 0.71});
        settings->setAspect(1.7777778f);
        settings->setPercentage(0.25f);
        renderer->setPipSettings(settings);
    }

    CompositorPixels renderPixels() {
        renderer->render();
        return compositorRender(compositorContext(), renderer->outputImage(), kW, kH);
    }

    CompositorFakeViewController main{{double(kW), double(kH)}};
    std::shared_ptr<HVRenderer> renderer;
    std::shared_ptr<HVPIPSettings> settings;
};

}  // namespace hv::test
