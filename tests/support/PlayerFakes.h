/*
 * Stands in for the objects the movie player calls, so a test can steer it through public fields
 * and read back what it asked for. Overrides that answer a question return the field the test set;
 * those that report an event count it, store its arguments or ignore it. Pictures collect in the
 * controller until takeFrames empties it, while sound is pulled through the audio engine into one
 * growing list per bus, which sampleCount and frequency measure. The doubles never call one
 * another, so a test that wants two of them to agree sets both.
 */
#pragma once
// Test doubles for the movie player: a clock the test moves, a recording main
// window controller, stage view, output engine and scene controller, and an
// audio engine that keeps what the player's tap hands it.
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "video/player/PlayerAudioEngine.h"
#include "video/player/PlayerClock.h"
#include "video/player/PlayerEngine.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/player/PlayerStageView.h"
#include "video/player/PlayerViewController.h"

namespace hv::test {

class PlayerFakeClock : public PlayerClock {
public:
    // Time stands still between calls to advance, so reading it twice gives the same value.
    double now() const override { return mNow.load(); }
    // The load and the store are two separate steps, so only one thread may move the clock, though
    // others may read it meanwhile.
    void advance(double seconds) { mNow = mNow.load() + seconds; }

private:
    std::atomic<double> mNow{1000};
};

class PlayerRecordingController : public PlayerViewController {
public:
    struct Frame {
        media::PixelBufferRef buffer;
        bool forTransition;
    };
    // Guards frames only. takeFrames and frameCount lock it themselves and a std::mutex is not
    // recursive, so don't call them while holding it. The plain fields below have no guard: set
    // and read them when no other thread is using them.
    std::mutex lock;
    std::vector<Frame> frames;
    std::atomic<int> currentSourceValue{2}, transitionSourceValue{-1};
    PlayerPIPState pip;
    bool inputs = false;
    int transitionStyle = 0;
    float transitionSpeed = 0;
    bool autoNext = false, autoStopValue = false, runningValue = false;
    std::atomic<int> nextScenes{0}, startStops{0}, turnOffs{0};
    bool transitionError = false;
    float destinationFade = 0;
    std::string lastPath;
    float lastIndex = 0;
    float volume = 1;
    std::vector<std::string> removedRecents;
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<std::pair<std::string, std::optional<std::string>>> locates;

    std::atomic<int> sourceQueries{0};  // one per frame pull (and per other question)
    int currentSource() override {
        ++sourceQueries;
        return currentSourceValue;
    }
    int transitionSource() override { return transitionSourceValue; }
    void moviePixelBuffer(const media::PixelBufferRef& frame, bool forTransition) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back({frame, forTransition});
    }
    PlayerPIPState pipSettings(bool) override { return pip; }
    bool hasInputs() override { return inputs; }
    int transitionForScene() override { return transitionStyle; }
    float speedForTransition(int) override { return transitionSpeed; }
    bool autoNextScene() override { return autoNext; }
    bool autoStop() override { return autoStopValue; }
    void nextSceneWithinFolder() override { ++nextScenes; }
    bool running() override { return runningValue; }
    bool starting() override { return false; }
    bool stopping() override { return false; }
    // Only counts the request. runningValue stays as the test set it, so running() does not follow
    // by itself.
    void doStartStop(bool) override { ++startStops; }
    void turnOffMoviePlaying() override { ++turnOffs; }
    void setTransitionError(bool failed) override { transitionError = failed; }
    void setAnimatingPip(bool) override {}
    float currentDestinationFadeOutDuration() override { return destinationFade; }
    std::string lastMoviePath() override { return lastPath; }
    // Stored where lastMoviePath reads it, so what the player saves is what it gets back; the time
    // index and the volume work the same way.
    void setLastMoviePath(const std::string& path) override { lastPath = path; }
    float lastMovieTimeIndex() override { return lastIndex; }
    void setLastMovieTimeIndex(float seconds) override { lastIndex = seconds; }
    float movieVolume() override { return volume; }
    void setMovieVolume(float gain) override { volume = gain; }
    void removeRecentVideo(const std::string& path) override { removedRecents.push_back(path); }
    void generalErrorHappened(const std::string& title, const std::string& details) override {
        errors.emplace_back(title, details);
    }
    void showLocateMessage(const std::string& path, const std::optional<std::string>& scene) override {
        locates.emplace_back(path, scene);
    }

    std::vector<Frame> takeFrames() {
        std::lock_guard<std::mutex> guard(lock);
        // Moving out leaves the vector empty, so each call returns only the frames that came since
        // the last one. The result is built before the guard lets go.
        return std::move(frames);
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
};

class PlayerRecordingStage : public PlayerStageView {
public:
    std::atomic<int> counterUpdates{0}, playPauseUpdates{0}, cleared{0}, hidden{0};
    // −1 marks that no update has come yet, since 0 is a real position. The count goes up before
    // these two are stored, so another thread may see the new count with the old times.
    std::atomic<float> lastPosition{-1}, lastRemaining{-1};
    void updateCounterWithTime(float position, float remaining) override {
        ++counterUpdates;
        lastPosition = position;
        lastRemaining = remaining;
    }
    void updatePlayPauseButton() override { ++playPauseUpdates; }
    void clearMovieItem() override { ++cleared; }
    void hideMovieControls() override { ++hidden; }
};

class PlayerFakeEngine : public PlayerEngine {
public:
    double fpsValue = 30;
    bool pipReady = false, previewPipReady = false;
    std::atomic<int> transitionsStarted{0};
    // Made once with the engine and handed out on every call, so a test can recognise this very
    // buffer among the recorded frames.
    media::PixelBufferRef black = media::PixelBuffer::create(16, 16, media::kPixelFormat_32BGRA);
    double fps() override { return fpsValue; }
    bool pipIsReady() override { return pipReady; }
    bool previewPipIsReady() override { return previewPipReady; }
    void startTransition() override { ++transitionsStarted; }
    media::PixelBufferRef emptyBlackBuffer() override { return black; }
};

class PlayerFakeScenes : public CompositorSceneController {
public:
    // One map whatever `current` names: changing the scene does not change the settings.
    std::map<std::string, Value> settings;
    std::optional<std::string> current = std::string("scene-A");
    std::optional<std::string> transition;
    Value settingForCurrentScene(const std::string& key, bool) override {
        auto it = settings.find(key);
        // A key never set gives a default Value, not an error.
        return it == settings.end() ? Value() : it->second;
    }
    void setObjectForCurrentScene(const Value& value, const std::string& key) override { settings[key] = value; }
    // Dropped, so that settings holds only what was written for the current scene.
    void setObjectForTransitionScene(const Value&, const std::string&) override {}
    std::optional<std::string> currentSceneUUID() override { return current; }
    std::optional<std::string> transitionSceneUUID() override { return transition; }
};

// Keeps the left channel of what reaches each bus, with the time ranges.
class PlayerRecordingAudioEngine : public PlayerAudioEngine {
public:
    std::atomic<bool> runningValue{true};
    std::mutex lock;
    std::map<int, std::vector<float>> samples;
    std::vector<PlayerTapTimeRange> ranges;
    audio::AudioStreamBasicDescription format{};

    bool running() const override { return runningValue; }
    std::int32_t processMovieTapAudio(const PlayerTapSourcePull& pull, std::uint32_t frames,
                                      audio::AudioBufferList* list, std::uint32_t* framesOut, int bus,
                                      const audio::AudioStreamBasicDescription& processingFormat) override {
        PlayerTapTimeRange range;
        // Pulled before the lock is taken, so the source's callback never runs under it. On an
        // error nothing is recorded and the code goes back unchanged.
        const std::int32_t error = pull(frames, list, framesOut, &range);
        if (error) return error;
        std::lock_guard<std::mutex> guard(lock);
        format = processingFormat;
        ranges.push_back(range);
        // Takes the first buffer as floats of one channel, so the processing format must be float
        // with a separate buffer for each channel.
        const auto* left = static_cast<const float*>(list->mBuffers[0].mData);
        // Uses the count the pull reported, which may be smaller than the `frames` asked for.
        samples[bus].insert(samples[bus].end(), left, left + *framesOut);
        return 0;
    }
    size_t sampleCount(int bus) {
        std::lock_guard<std::mutex> guard(lock);
        // A bus that got no sound gains an empty entry here and counts 0.
        return samples[bus].size();
    }
    // The frequency of a sine from its rising zero crossings.
    double frequency(int bus, double sampleRate) {
        std::lock_guard<std::mutex> guard(lock);
        const auto& s = samples[bus];
        int crossings = 0;
        for (size_t i = 1; i < s.size(); ++i) {
            // A sample of exactly 0 counts as risen, so −0.1, 0, 0.1 is one crossing, not two.
            if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
        }
        // A sine starting at 0 has no crossing at its first sample: 48000 samples of 440 Hz at
        // 48000 a second give 439 crossings, so 439 Hz. Compare with a tolerance, wider for short
        // recordings, as one crossing is worth sampleRate / size. No samples gives 0 rather than a
        // division by zero.
        return s.empty() ? 0 : crossings * sampleRate / static_cast<double>(s.size());
    }
};

}  // namespace hv::test
