#pragma once
// A main window controller on fakes: its own user defaults in a temporary
// folder, the recording services and view, and a manual main run loop.
#include <gtest/gtest.h>

#include <memory>

#include "app/controller/ViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/AppFakeCapture.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/LiveFakes.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class AppControllerFixture : public ::testing::Test {
protected:
    AppControllerFixture() : defaults(std::make_unique<UserDefaults>(dir / "defaults.json")), services(*defaults) {
        defaults->setWritesCoalesced(true);
    }
    ~AppControllerFixture() override { controller.reset(); }

    ViewController& make() {
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.capture = &capture;
        env.live = &liveDouble;
        env.session = &sessionDouble;
        env.engine = engine;
        controller = std::make_unique<ViewController>(env);
        return *controller;
    }
    // Start-up as the window does it: loading, first appearance, the one-shots.
    ViewController& startUp() {
        make();
        controller->viewDidLoad();
        controller->viewWillAppear();
        loop.advance(0.25);
        return *controller;
    }
    AppFakeDestination* fakeDestination(DestinationKind kind) { return services.destinations[kind]; }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    AppFakeServices services;
    AppFakeView view;
    ManualRunLoop loop;
    NotificationCenter center;
    AppFakeCapture capture;  // capture sessions, movie source, output shape
    RecordingLiveServices liveDouble;
    RecordingSessionServices sessionDouble;
    LiveEngine* engine = nullptr;  // null: one that never streams
    std::unique_ptr<ViewController> controller;
};

}  // namespace hv::test
