#pragma once
// A recording double of what the capture, movie and shape concerns of the main
// window controller drive: every call noted by name in order, answers the test
// sets, the two grabbers' running states and the frames handed to the engine.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller/CaptureServices.h"

namespace hv::test {

class AppFakeCapture : public CaptureServices {
public:
    // A frame handed to the engine: which entry point, for which picture.
    struct Frame {
        bool inset = false;  // videoPIPPixelBuffer
        bool transition = false;
        media::PixelBufferRef buffer;
    };

    void pauseInputs() override {
        note("pauseInputs");
        inputsPaused = true;
    }
    void unpauseInputs() override {
        note("unpauseInputs");
        inputsPaused = false;
    }
    bool hasInputs() override { return inputs; }
    bool hasTransitionScene() override { return transitionScene; }
    ScreenGrabController* grabber(bool transition) override { return transition ? sgc2 : sgc; }
    void startScreenGrabLoop(bool transition) override {
        note(transition ? "startScreenGrabLoop:sgc2" : "startScreenGrabLoop:sgc");
        (transition ? sgc2On : sgcOn) = true;
    }
    void turnOffScreenGrabbing(bool transition) override {
        note(transition ? "turnOffScreenGrabbing:sgc2" : "turnOffScreenGrabbing:sgc");
        (transition ? sgc2On : sgcOn) = false;
    }
    void getShareState(bool transition) override {
        note(transition ? "getShareState:sgc2" : "getShareState:sgc");
        if (onGetShareState) onGetShareState(transition);
    }
    void populateScreenMenu() override { note("populateScreenMenu"); }
    void getZoomFromPrefs(bool transition) override {
        note(transition ? "getZoomFromPrefs:YES" : "getZoomFromPrefs:NO");
    }
    void videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) override {
        std::lock_guard<std::mutex> guard(mLock);
        frames.push_back({false, transition, frame});
    }
    void videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) override {
        std::lock_guard<std::mutex> guard(mLock);
        frames.push_back({true, transition, frame});
    }
    bool moviePlayerHasItem() override { return movieItem; }
    // Called as a grabber reads what to share (from the scene controller, in the real one).
    std::function<void(bool transition)> onGetShareState;
    void clearMoviePlayer() override {
        note("clearMoviePlayer");
        movieItem = false;
    }
    void fadeOutMovieVolume() override { note("fadeOutMovieVolume"); }
    void swapGrabbers() override {}
    void zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW, double srcH) override {
        (void)step, (void)x, (void)y, (void)srcX, (void)srcY, (void)srcW, (void)srcH;
    }
    void panBy(float dx, float dy) override { (void)dx, (void)dy; }
    float getMeterLevel(int bus, int channel) override {
        (void)bus, (void)channel;
        return -120.0f;
    }
    bool startDisplayStream() override {
        note("startDisplayStream");
        if (displayStream || !displayStreamPossible) return false;
        displayStream = true;
        return true;
    }
    void stopDisplayStream() override {
        if (displayStream) note("stopDisplayStream");
        displayStream = false;
    }
    void showRedRing() override {
        note("showRedRing");
        redRing = true;
    }
    void hideRedRing() override {
        note("hideRedRing");
        redRing = false;
    }
    bool hasRedRing() override { return redRing; }
    bool directOutputScreen() override { return directOutput; }
    // Output shape: the render height follows the stream height at aspects of
    // 1 and more, and the stream width below.
    float engineAspect() override { return aspect; }
    void setEngineAspect(float a) override {
        note("setEngineAspect");
        aspect = a;
        render = a >= 1 ? streamHeight : int(streamHeight / a);
    }
    void setStreamHeight(int height) override {
        note("setStreamHeight");
        streamHeight = height;
    }
    int renderHeight() override { return render; }
    void clearSceneCaches() override { note("clearSceneCaches"); }
    void setCurrentSceneLastAspect(float a) override {
        note("setCurrentSceneLastAspect");
        lastAspect = a;
    }
    void setupOverlayLayers() override { note("setupOverlayLayers"); }
    void fixPIP() override { note("fixPIP"); }
    void updateStreamPrefs() override { note("updateStreamPrefs"); }
    // Movie source.
    void setItemForPath(const std::string& path) override { note("setItemForPath:" + path); }
    void setTransitionItemForPath(const std::string& path) override { note("setTransitionItemForPath:" + path); }
    void clearTransitionPlayer() override { note("clearTransitionPlayer"); }
    void updateScrubBar() override { note("updateScrubBar"); }
    void updatePlayPauseButton() override { note("updatePlayPauseButton"); }
    std::vector<std::string> recentMoviePaths() override { return recents; }
    void addRecentItemAtPath(const std::string& path) override { note("addRecentItemAtPath:" + path); }
    void removeRecentItemAtPath(const std::string& path) override { note("removeRecentItemAtPath:" + path); }
    void setObjectForTransitionScene(const Value& value, const std::string& key) override {
        note("setObjectForTransitionScene:" + key + "=" + value.dump());
    }
    void setObjectForScene(const Value& value, const std::string& key, const std::string& uuid) override {
        note("setObjectForScene:" + uuid + ":" + key + "=" + value.dump());
    }
    void markCurrentSceneAsTarget() override {
        note("markCurrentSceneAsTarget");
        transitionScene = true;
    }
    void setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>&) override {
        note("setEnginePIPSettingsForTransition");
    }
    void pickCamForTransition() override { note("pickCamForTransition"); }
    void videoPIPInputs(const CaptureInputList& list, bool transition) override {
        std::lock_guard<std::mutex> guard(mLock);
        inputLists.push_back({transition, list});
    }
    void popUpMoviesMenu() override { note("popUpMoviesMenu"); }
    std::shared_ptr<HVOutlineItem> sceneWithUUID(const std::string& uuid) override {
        note("sceneWithUUID:" + uuid);
        return nullptr;
    }
    void chooseMovieFile(const std::string& message, std::function<void(std::optional<std::string>)> done) override {
        note("chooseMovieFile:" + message);
        done(chosenFile);
    }
    void displayInlineWelcomeMessage(const std::string& text, const std::string& title) override {
        note("welcome:" + text + "|" + title);
    }

    int count(const std::string& name) {
        std::lock_guard<std::mutex> guard(mLock);
        return int(std::count(calls.begin(), calls.end(), name));
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mLock);
        calls.clear();
        frames.clear();
        inputLists.clear();
    }

    // Answers.
    bool inputs = false, transitionScene = false, movieItem = false;
    bool displayStreamPossible = true, directOutput = false;
    ScreenGrabController* sgc = nullptr;
    ScreenGrabController* sgc2 = nullptr;
    // State.
    bool inputsPaused = false, sgcOn = false, sgc2On = false, displayStream = false, redRing = false;
    float aspect = 16.0f / 9.0f, lastAspect = 0;
    int streamHeight = 720, render = 720;
    std::vector<std::string> recents;
    std::optional<std::string> chosenFile;
    struct InputList {
        bool transition = false;
        CaptureInputList inputs;
    };
    std::vector<InputList> inputLists;
    std::vector<std::string> calls;
    std::vector<Frame> frames;

private:
    void note(const std::string& name) {
        std::lock_guard<std::mutex> guard(mLock);
        calls.push_back(name);
    }
    std::mutex mLock;
};

}  // namespace hv::test
