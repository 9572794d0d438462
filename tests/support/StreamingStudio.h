#pragma once
// The whole output side of the studio for end-to-end streaming tests: the
// output engine with its own threads and render clock, composing a camera
// input whose picture moves, and the real audio engine mixing a 440 Hz tone
// played into a PulseAudio null sink and captured from its monitor as the main
// microphone. Mixed blocks reach the engine through EngineAudioForwarder, as
// the main window controller hands them over in the application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/AudioController.h"
#include "engine/encoding/AudioControllerEngineAudio.h"
#include "engine/encoding/RTMPEngine.h"
#include "platform/audio/AudioDevices.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/CompositorFakeInput.h"
#include "tests/support/CompositorPictures.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/FrameCounterPictures.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

class StreamingStudio {
public:
    StreamingStudio() {
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        defaults->setInteger("FPS", 30);
        RTMPEngine::setStartTime(0);
        auto& center = NotificationCenter::defaultCenter();
        for (const char* name : {"RTMPFailed", "AudioFailed", "FrameRateFail"}) {
            observations.emplace_back(center, center.addObserver(name, nullptr, [this, name](const Notification&) {
                std::lock_guard<std::mutex> lock(failuresLock);
                failures.push_back(name);
            }));
        }
    }

    ~StreamingStudio() {
        moving = false;
        if (mover.joinable()) mover.join();
        if (audioController) audioController->stopAudio();
        audioController.reset();  // its render thread calls the forwarder, which calls the engine
        engine.reset();
        forwarder.reset();
        if (EngineAudio::shared().get() == engineAudio.get()) EngineAudio::setShared(nullptr);
        engineAudio.reset();
        tone.reset();
        RTMPEngine::setStartTime(0);
        DispatchQueue::drainMainQueue();
    }

    // Starts the tone, the audio engine, the output engine and the moving
    // picture. Empty on success, else what failed.
    std::string start(const std::string& pulseServer, const std::string& sink) {
        setenv("PULSE_SERVER", pulseServer.c_str(), 1);
        std::int32_t status = 0;
        tone = audio::AudioPlaybackStream::open(
            sink, 44100, 2, 4096,
            [this](float* out, std::uint32_t frames) {
                for (std::uint32_t i = 0; i < frames; ++i, ++toneFrame)
                    out[2 * i] = out[2 * i + 1] =
                        0.3f * float(std::sin(2 * M_PI * 440.0 * double(toneFrame) / 44100.0));
            },
            &status);
        if (!tone) return "could not play to " + sink + " (" + std::to_string(status) + ")";

        engineAudio = std::make_unique<AudioControllerEngineAudio>(nullptr, defaults.get());
        EngineAudio::setShared(engineAudio.get());
        engine = std::make_unique<RTMPEngine>(defaults.get());
        engine->setMaxEncoderWidth(3840);
        engine->setMaxEncoderHeight(3840);
        engine->setupScreenView(view);
        engine->setAspect(16.0f / 9.0f);
        engine->setSourceMode(0);

        forwarder = std::make_unique<EngineAudioForwarder>(engine.get());
        audioController = std::make_unique<AudioController>(forwarder.get(), defaults.get());
        audioController->setMicID(sink + ".monitor", nullptr, 0);
        audioController->startAudio();
        for (int i = 0; i < 100 && forwarder->blocksForwarded() < 22; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (forwarder->blocksForwarded() < 22) return "the audio engine mixed nothing";

        // A grey picture with a white bar moving right, a new position every frame.
        for (int i = 0; i < 15; ++i) {
            const int bar = i * 80;
            frames.push_back(compositorPicture(1280, 720, [bar](int x, int) {
                return x >= bar && x < bar + 40 ? kCompositorWhite : CompositorColour{128, 128, 128, 255};
            }));
        }
        input = std::make_shared<CompositorFakeInput>(countFrames ? frameCounterPicture(1280, 720, 0) : frames[0]);
        engine->videoPixelBuffer({input}, true);
        moving = true;
        mover = std::thread([this] {
            for (size_t i = 1; moving; ++i) {
                const int number = int(i % (1u << kFrameCounterBits));
                media::PixelBufferRef next =
                    countFrames ? frameCounterPicture(1280, 720, number) : frames[i % frames.size()];
                {
                    std::lock_guard<std::recursive_mutex> lock(input->lock);
                    input->buffer = std::move(next);
                }
                if (countFrames) {
                    // Handed over as a camera hands over each new frame.
                    engine->videoPixelBuffer({input}, true);
                    std::lock_guard<std::mutex> lock(countersLock);
                    countersShown.emplace_back(number, streamTime());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        engine->start();
        return {};
    }

    // Streams `seconds` of program sound (and on until the engine sends), then
    // stops with the drain as the main window controller does. Empty on success, else what failed;
    // `streamed` then holds the stream's length.
    std::string streamFor(const std::string& url, const std::string& key, double seconds) {
        const std::string started = startStreaming(url, key, std::nullopt);
        if (!started.empty()) return started;
        std::string made = waitForSound(seconds);
        if (made.empty()) made = waitUntilSending();
        const std::string stopped = stopWithDrain();
        return made.empty() ? stopped : made;
    }

    // A run is measured on the audio engine's sample clock, not on the wall
    // clock: a busy machine mixes less sound than wall time passes, and the
    // stream holds what was mixed. The stream's audio starts with the first
    // block mixed once it started and ends with the last one before its stop.
    static double soundClock() { return RTMPEngine::audioTime(); }
    // Seconds of sound mixed since the stream started.
    double soundSinceStart() const { return soundClock() - soundAtStart; }
    // The engine's stream time (its video clock): it starts with the first
    // encoded frame and stands still while a recording is paused.
    static double streamTime() { return RTMPEngine::timeElapsedDontStart(); }

    // Starts the stream; empty on success.
    std::string startStreaming(const std::string& url, const std::string& key,
                               const std::optional<std::string>& loginPass) {
        streamStartedAt = std::chrono::steady_clock::now();
        streamed = 0;
        {
            std::lock_guard<std::mutex> lock(countersLock);
            countersShown.clear();
        }
        const int started = engine->startStream(url, key, loginPass, true, false);
        soundAtStart = soundClock();
        if (started != 0) return "startStream answered " + std::to_string(started);
        return {};
    }

    // Waits until `seconds` of sound were mixed since the stream started;
    // empty when they were. The deadline only keeps a stalled audio engine
    // from hanging the test.
    std::string waitForSound(double seconds) {
        if (waitUntil([&] { return soundSinceStart() >= seconds; }, seconds * kSanitizerSlowdown + kGenerousSeconds))
            return {};
        return "the audio engine mixed " + std::to_string(soundSinceStart()) + " s of sound, not " +
               std::to_string(seconds) + " s";
    }

    // Waits until the engine sends: nothing leaves it, sound included, before
    // its first frame has come out of the encoder, and a busy machine may mix
    // seconds of sound before then (the encoder holds a few dozen frames and
    // the frames come slowly). Empty once it sends.
    std::string waitUntilSending() {
        if (waitUntil([&] { return engine->totalDurPlayedOut() > 0; })) return {};
        return "the engine sent nothing in " + std::to_string(soundSinceStart()) + " s of sound";
    }

    // Stops with the drain; `streamed` is the sound mixed from the stream's
    // start to the stop's cut-off, a second after the stop: the length of
    // what the stream and its recording hold (less any time a recording was
    // paused). Empty on success.
    std::string stopWithDrain() {
        streamed = soundSinceStart() + 1.0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - streamStartedAt).count();
        std::atomic<int> completion{-1};
        engine->stop(true, [&completion](bool drained) { completion = drained ? 1 : 0; });
        if (engine->waitForFinish()) return "the stop did not finish within 15 s";
        if (completion != 1) return "the stop did not report a drained stream";
        // The sample clock may fall behind real time on a busy machine. It
        // runs ahead of it only by captured sound held back: up to 1.5 s in the
        // microphone's ring (it clears more), and what the sound server kept
        // while the machine was too busy to read it, a fraction of the run. A
        // clock running fast, say twice the rate, is far beyond that.
        if (streamed - 1.0 > wall * 1.25 + 1.5)
            return "the sample clock ran ahead of real time: " + std::to_string(streamed) + " s of sound in " +
                   std::to_string(wall) + " s";
        return {};
    }

    // With `countFrames`: the number of the last picture the camera showed at
    // or before `streamSeconds` of the current stream; -1 when none.
    int counterShownBy(double streamSeconds) {
        std::lock_guard<std::mutex> lock(countersLock);
        int last = -1;
        for (const auto& [number, shownAt] : countersShown)
            if (shownAt <= streamSeconds) last = number;
        return last;
    }

    std::vector<std::string> failuresPosted() {
        std::lock_guard<std::mutex> lock(failuresLock);
        return failures;
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    EngineFakeViewController controller;
    std::shared_ptr<EngineFakeFrameView> view = std::make_shared<EngineFakeFrameView>();
    std::unique_ptr<audio::AudioPlaybackStream> tone;
    std::uint64_t toneFrame = 0;
    std::unique_ptr<AudioControllerEngineAudio> engineAudio;
    std::unique_ptr<RTMPEngine> engine;
    std::unique_ptr<EngineAudioForwarder> forwarder;
    std::unique_ptr<AudioController> audioController;
    std::vector<media::PixelBufferRef> frames;
    std::shared_ptr<CompositorFakeInput> input;
    // Set before start: the camera shows numbered pictures (FrameCounterPictures.h),
    // a new number every 33 ms, instead of the moving bar.
    bool countFrames = false;
    std::mutex countersLock;
    // Each number put up since the last stream started, with its stream time.
    std::vector<std::pair<int, double>> countersShown;
    std::atomic<bool> moving{false};
    std::thread mover;
    // When the last stream started (wall clock and sample clock), and the
    // sound it took in up to its stop.
    std::chrono::steady_clock::time_point streamStartedAt{};
    double soundAtStart = 0;
    double streamed = 0;
    std::vector<NotificationObservation> observations;
    std::mutex failuresLock;
    std::vector<std::string> failures;
};

}  // namespace hv::test
