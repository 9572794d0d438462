// The hand-over of mixed audio to the app-wide output engine, from the audio
// engine's render thread, while the engine is being destroyed.
#include "engine/encoding/AudioControllerEngineAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/AudioController.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// An encoder that keeps the first block handed to it inside addSampleBuffer
// until the test lets it go, and notes whether the engine that called it had
// already been destroyed by then.
class HoldingEncoder : public test::EngineFakeAACEncoder {
public:
    void addSampleBuffer(const media::SampleBufferRef& block) override {
        std::unique_lock<std::mutex> lock(mLock);
        if (mHeldOne) return;
        mHeldOne = true;
        mInside = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mLetGo; });
        engineGoneWhileInside = engineDestroyed->load();
        (void)block;
    }
    bool waitUntilInside() {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, 10s, [this] { return mInside; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mLock);
        mLetGo = true;
        mChanged.notify_all();
    }

    std::atomic<bool>* engineDestroyed = nullptr;
    std::atomic<bool> engineGoneWhileInside{false};

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeldOne = false;
    bool mInside = false;
    bool mLetGo = false;
};

class HoldingAudio : public test::EngineFakeAudio {
public:
    std::shared_ptr<EngineAACEncoder> makeAACEncoder() override { return encoder; }
    std::shared_ptr<HoldingEncoder> encoder = std::make_shared<HoldingEncoder>();
};

TEST(EngineAudioForwarder, TheEngineIsNotDestroyedUnderABlockBeingHandedOver) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    defaults.setInteger("FPS", 30);
    HoldingAudio audio;
    std::atomic<bool> destroyed{false};
    audio.encoder->engineDestroyed = &destroyed;

    auto engine = std::make_unique<RTMPEngine>(&defaults);
    engine->setRunsOwnThreads(false);
    ASSERT_EQ(engine->startStream("nowhere", "", std::nullopt, false, false), 0);

    EngineAudioForwarder forwarder;  // hands blocks to the app-wide engine
    std::vector<float> silence(2 * 1024, 0.0f);
    const auto format = AudioController::outputFormat();
    std::thread renderThread([&] { forwarder.outputAudioData(silence.data(), 1024, format, 23219954); });
    ASSERT_TRUE(audio.encoder->waitUntilInside());

    std::thread mainThread([&] {
        engine.reset();
        destroyed = true;
    });
    // Give a destructor that does not wait every chance to finish first.
    for (int i = 0; i < 100 && !destroyed; ++i) std::this_thread::sleep_for(10ms);
    audio.encoder->letGo();
    renderThread.join();
    mainThread.join();
    EXPECT_FALSE(audio.encoder->engineGoneWhileInside) << "the engine was destroyed while a block was inside it";
    EXPECT_EQ(forwarder.blocksForwarded(), 1u);

    // Once the engine is gone, blocks go nowhere.
    forwarder.outputAudioData(silence.data(), 1024, format, 46439909);
    EXPECT_EQ(forwarder.blocksForwarded(), 1u);
}

}  // namespace
}  // namespace hv
