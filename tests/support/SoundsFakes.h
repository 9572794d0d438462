#pragma once
// Doubles for the sound library's tests: the main window controller's sound
// slice (effects level and mute, bus gains, errors), the sounds window (the
// list window double plus playing), a shortcut binder and an alert presenter
// that record what they are asked, and tone files.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scenes/sounds/GlobalShortcuts.h"
#include "scenes/sounds/ScenesSoundWindow.h"
#include "scenes/sounds/SoundAlerts.h"
#include "scenes/sounds/SoundsViewController.h"
#include "tests/support/ScenesFakeOutlineWindow.h"

namespace hv::test {

class SoundsFakeViewController : public SoundsViewController {
public:
    SoundsFakeViewController() { SoundsViewController::setSharedController(this); }
    ~SoundsFakeViewController() override {
        if (SoundsViewController::sharedController() == this) SoundsViewController::setSharedController(nullptr);
    }

    float effectsVolume() override { return effects.load(); }
    bool muteEffects() override { return muted.load(); }
    void setAudioControllerVolume(float gain, int bus) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            gains[bus].push_back(gain);
        }
        if (forward) forward(gain, bus);
    }
    // The controller's effects level follows bus 6's.
    void doSetVolume(float level, int bus) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            levels[bus].push_back(level);
        }
        if (bus == 6) effects = level;
    }
    bool soundEffectGotPlayed() override { return gotPlayed.load(); }
    void setSoundEffectGotPlayed(bool played) override { gotPlayed = played; }
    void updateAudioWarnings() override { ++audioWarningUpdates; }
    void generalErrorHappened(const std::string& title, const std::string& details) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(title + " / " + details);
    }

    std::vector<float> gainsOf(int bus) {
        std::lock_guard<std::mutex> guard(lock);
        return gains[bus];
    }
    float lastGain(int bus) {
        std::lock_guard<std::mutex> guard(lock);
        return gains[bus].empty() ? -1.0f : gains[bus].back();
    }
    std::vector<float> levelsOf(int bus) {
        std::lock_guard<std::mutex> guard(lock);
        return levels[bus];
    }
    std::vector<std::string> errorList() {
        std::lock_guard<std::mutex> guard(lock);
        return errors;
    }

    std::atomic<float> effects{1.0f};
    std::atomic<bool> muted{false};
    std::atomic<bool> gotPlayed{false};
    std::atomic<int> audioWarningUpdates{0};
    // Called with every bus gain (the real engine's setVolume in the audio tests).
    std::function<void(float, int)> forward;

private:
    std::mutex lock;
    std::map<int, std::vector<float>> gains, levels;
    std::vector<std::string> errors;
};

class ScenesFakeSoundWindow : public ScenesFakeOutlineWindow<ScenesSoundWindow> {
public:
    void playSound(const HVOutlineItemRef& sound) override {
        {
            std::lock_guard<std::mutex> guard(playLock);
            played.push_back(sound);
        }
        if (onPlay) onPlay(sound);
    }
    QWidget* window() override { return nullptr; }

    std::vector<HVOutlineItemRef> playedSounds() {
        std::lock_guard<std::mutex> guard(playLock);
        return played;
    }

    std::function<void(const HVOutlineItemRef&)> onPlay;

private:
    std::mutex playLock;
    std::vector<HVOutlineItemRef> played;
};

class RecordingShortcutBinder : public GlobalShortcutBinder {
public:
    bool bindShortcutWithDefaultsKey(const std::string& key, const Value& stored,
                                     std::function<void()> action) override {
        std::lock_guard<std::mutex> guard(lock);
        bound[key] = {stored, std::move(action)};
        ++binds;
        return true;
    }
    void breakBindingWithDefaultsKey(const std::string& key) override {
        std::lock_guard<std::mutex> guard(lock);
        bound.erase(key);
        ++breaks;
    }
    std::vector<std::string> boundKeys() override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> keys;
        for (const auto& [key, binding] : bound) keys.push_back(key);
        return keys;
    }
    // Presses the shortcut bound under `key`; false when none is.
    bool press(const std::string& key) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto it = bound.find(key);
            if (it == bound.end()) return false;
            action = it->second.action;
        }
        action();
        return true;
    }

    struct Binding {
        Value stored;
        std::function<void()> action;
    };
    std::mutex lock;
    std::map<std::string, Binding> bound;
    int binds = 0;
    int breaks = 0;
};

class RecordingSoundAlerts : public SoundAlerts {
public:
    void showAlert(QWidget*, const SoundAlert& alert, std::function<void(bool)> finished) override {
        shown.push_back(alert);
        pending.push_back(std::move(finished));
    }
    // Ends the oldest alert on screen, the suppression box ticked or not.
    void finish(bool suppressed) {
        if (pending.empty()) return;
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(suppressed);
    }
    std::vector<SoundAlert> shown;
    std::vector<std::function<void(bool)>> pending;
};

// A 16-bit stereo 44.1 kHz WAV of sine tones played one after another
// (frequency, seconds) at `amplitude`; 0 Hz is silence.
inline void writeToneWav(const std::filesystem::path& file, const std::vector<std::pair<double, double>>& tones,
                         double amplitude = 0.5) {
    std::vector<std::int16_t> samples;
    for (const auto& [frequency, seconds] : tones) {
        const auto frames = static_cast<std::size_t>(seconds * 44100);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = amplitude * std::sin(2 * M_PI * frequency * double(i) / 44100.0);
            const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
            samples.push_back(s);
            samples.push_back(s);
        }
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

inline void writeToneWav(const std::filesystem::path& file, double frequency, double seconds, double amplitude = 0.5) {
    writeToneWav(file, {{frequency, seconds}}, amplitude);
}

// `size` bytes that are no media file.
inline void writeRandomBytes(const std::filesystem::path& file, std::size_t size = 65536, unsigned seed = 1) {
    std::ofstream out(file, std::ios::binary);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.put(static_cast<char>(x & 0xFF));
    }
}

}  // namespace hv::test
