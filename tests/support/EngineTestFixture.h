#pragma once
// An output engine with its neighbours replaced by doubles: user defaults in a
// temporary file, the main window, input and scene controllers, the audio side
// (a clock the test moves) and a program preview view. Inputs are solid or
// painted frames handed to the program or the preview renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

class RTMPEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        defaults->setInteger("FPS", 30);
        RTMPEngine::setStartTime(0);  // the process-wide clock starts stopped
    }
    void TearDown() override {
        engine.reset();
        RTMPEngine::setStartTime(0);
        DispatchQueue::drainMainQueue();
    }

    // The engine, with the program preview view set up (render size and pools).
    RTMPEngine& makeEngine(float aspect = 16.0f / 9.0f) {
        engine = std::make_unique<RTMPEngine>(defaults.get());
        // These tests run the engine's passes by hand; streaming tests turn the threads back on.
        engine->setRunsOwnThreads(runsOwnThreads);
        engine->setMaxEncoderWidth(3840);
        engine->setMaxEncoderHeight(3840);
        engine->setupScreenView(view);
        engine->setAspect(aspect);
        return *engine;
    }

    // A camera input showing `frame`, made the program's (or the preview's) only input.
    std::shared_ptr<CompositorFakeInput> show(media::PixelBufferRef frame, bool preview = false) {
        auto input = std::make_shared<CompositorFakeInput>(std::move(frame));
        if (preview)
            engine->videoPixelBufferPreview({input}, true);
        else
            engine->videoPixelBuffer({input}, true);
        return input;
    }

    // Pixels of the frame the program view was given last.
    CompositorPixels lastShown() {
        CompositorPixels pixels;
        auto sample = view->lastSample();
        if (!sample || !sample->imageBuffer()) return pixels;
        return bufferPixels(*sample->imageBuffer());
    }

    static CompositorPixels bufferPixels(media::PixelBuffer& buffer) {
        CompositorPixels pixels;
        pixels.width = buffer.width();
        pixels.height = buffer.height();
        pixels.bgra.resize(size_t(pixels.width) * pixels.height * 4);
        buffer.lockBaseAddress(true);
        for (int y = 0; y < pixels.height; ++y) {
            std::memcpy(&pixels.bgra[size_t(y) * pixels.width * 4], buffer.baseAddress() + y * buffer.bytesPerRow(),
                        size_t(pixels.width) * 4);
        }
        buffer.unlockBaseAddress(true);
        return pixels;
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    EngineFakeViewController controller;
    EngineFakeInputController inputs;
    EngineFakeSceneController scenes;
    EngineFakeAudio audio;
    std::shared_ptr<EngineFakeFrameView> view = std::make_shared<EngineFakeFrameView>();
    std::unique_ptr<RTMPEngine> engine;
    bool runsOwnThreads = false;
};

}  // namespace hv::test
