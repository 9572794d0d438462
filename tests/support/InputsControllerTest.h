#pragma once
// An input controller of a test's own, cut off from the machine: the user
// defaults in a fresh folder, device discovery over two empty folders (only
// the cameras a test registers exist), no hot-plug watching and no delayed
// first pick. The main window and scene stand-ins are registered while the
// test runs, and the controller ends before them.
//
// A test sets what else it needs (environment, peers, more options) and
// then calls startController(); isolatedInputOptions() serves a test that
// keeps its controller elsewhere.
#include <gtest/gtest.h>

#include <memory>

#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/CompositorFakeSceneController.h"
#include "tests/support/InputsFakeViewController.h"
#include "tests/support/TestEnv.h"
#include "video/inputs/HVVideoInputController.h"

namespace hv::test {

// Options of a controller that finds only what `discovery` is given.
inline HVVideoInputController::Options isolatedInputOptions(avio::CaptureDeviceDiscovery& discovery) {
    HVVideoInputController::Options options;
    options.discovery = &discovery;
    options.monitorDevices = false;
    options.pickAfterDelay = false;
    return options;
}

class InputsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsIsolateDefaults();
        discovery = std::make_unique<avio::CaptureDeviceDiscovery>(devDir.path().string(), sysDir.path().string());
    }
    void TearDown() override {
        controller.reset();
        DispatchQueue::drainMainQueue();
    }

    HVVideoInputController::Options isolatedOptions() { return isolatedInputOptions(*discovery); }
    void startController(const HVVideoInputController::Options& options) {
        controller = std::make_unique<HVVideoInputController>(options);
    }
    void startController() { startController(isolatedOptions()); }

    TempDir devDir, sysDir;
    std::unique_ptr<avio::CaptureDeviceDiscovery> discovery;
    InputsFakeViewController vc;
    CompositorFakeSceneController scenes;
    std::unique_ptr<HVVideoInputController> controller;
};

}  // namespace hv::test
