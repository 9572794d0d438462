#pragma once
// The capture services over the studio's real objects: the output engine's
// frame entry points, the video input and scene controllers, the two screen
// grabbers (made here, program and transition target), the stage view's
// current movie player, and the live demo's whole-screen capture of the X
// server's main display with its red outline window.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/controller/CaptureServices.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/screen/ScreenConnection.h"

class QWidget;

namespace hv {

class AppRecentsMenu;
class HVPlayer;
class HVSceneController;
class HVVideoInputController;
class RTMPEngine;
class ScreenGrabController;

class EngineCapture : public CaptureServices {
public:
    struct Objects {
        RTMPEngine* engine = nullptr;
        std::shared_ptr<HVVideoInputController> inputs;
        HVSceneController* scenes = nullptr;
        UserDefaults* defaults = nullptr;
    };
    explicit EngineCapture(Objects objects);
    ~EngineCapture() override;
    EngineCapture(const EngineCapture&) = delete;
    EngineCapture& operator=(const EngineCapture&) = delete;

    // Makes the two grabbers (start-up's createScreenGrabbers); without an X
    // display they exist and give no frames.
    void createScreenGrabbers();
    // Exchanges the grabbers and their transition flags (a transition to the screen completed).
    void swapGrabbers() override;
    // Start-up makes the objects one by one on the main thread and hands each
    // over once made (the end takes them back), while the engine's, the
    // devices' and the scene queue's threads may already ask for them.
    void setEngine(RTMPEngine* engine) { mEngine.store(engine); }
    void setScenes(HVSceneController* scenes) { mScenes.store(scenes); }
    void setInputs(std::shared_ptr<HVVideoInputController> inputs);
    // Ends the grabbers and the demo capture (before the engine goes).
    void shutDown();
    // The recent movies' list ("recent_videos"); without it there are none.
    void setRecentVideos(AppRecentsMenu* recents) { mRecentVideos = recents; }
    // The stage view's current player and its transition player (either may
    // be none). The stage swaps them from the render queue at the end of a
    // transition; the capture services use them on the main thread.
    void setMoviePlayers(std::shared_ptr<HVPlayer> current, std::shared_ptr<HVPlayer> transition);

    void pauseInputs() override;
    void unpauseInputs() override;
    bool hasInputs() override;
    bool hasTransitionScene() override;
    ScreenGrabController* grabber(bool transition) override;
    void startScreenGrabLoop(bool transition) override;
    void turnOffScreenGrabbing(bool transition) override;
    void getShareState(bool transition) override;
    void getZoomFromPrefs(bool transition) override;
    void videoPixelBuffer(const media::PixelBufferRef& frame, bool transition) override;
    void videoPIPPixelBuffer(const media::PixelBufferRef& frame, bool transition) override;
    bool moviePlayerHasItem() override;
    void clearMoviePlayer() override;
    bool startDisplayStream() override;
    void stopDisplayStream() override;
    void showRedRing() override;
    void hideRedRing() override;
    bool hasRedRing() override { return mRedRing != nullptr; }
    float engineAspect() override;
    void setEngineAspect(float aspect) override;
    void setStreamHeight(int height) override;
    int renderHeight() override;
    void clearSceneCaches() override;
    void setCurrentSceneLastAspect(float aspect) override;
    void zoomPixelBuffer(float step, double x, double y, double srcX, double srcY, double srcW, double srcH) override;
    void panBy(float dx, float dy) override;
    void setItemForPath(const std::string& path) override;
    void setTransitionItemForPath(const std::string& path) override;
    void clearTransitionPlayer() override;
    std::vector<std::string> recentMoviePaths() override;
    void addRecentItemAtPath(const std::string& path) override;
    void removeRecentItemAtPath(const std::string& path) override;
    void setObjectForTransitionScene(const Value& value, const std::string& key) override;
    void setObjectForScene(const Value& value, const std::string& key, const std::string& sceneUUID) override;
    void markCurrentSceneAsTarget() override;
    void setEnginePIPSettingsForTransition(const std::shared_ptr<HVPIPSettings>& settings) override;
    void pickCamForTransition() override;
    void videoPIPInputs(const CaptureInputList& inputs, bool transition) override;
    std::shared_ptr<HVOutlineItem> sceneWithUUID(const std::string& uuid) override;

private:
    // One picture of `area` to the engine's demo picture; false when none was taken.
    bool captureDisplay(screen::ScreenConnection& connection, const screen::Rect& area);
    void displayStreamLoop(screen::ScreenConnection& connection, const screen::Rect& area, double period);

    std::shared_ptr<HVPlayer> moviePlayer(bool transition) const;
    std::shared_ptr<HVVideoInputController> videoInputs() const;

    std::atomic<RTMPEngine*> mEngine;
    std::atomic<HVSceneController*> mScenes;
    mutable std::mutex mInputsLock;
    std::shared_ptr<HVVideoInputController> mInputs;
    UserDefaults* mDefaults;
    mutable std::mutex mPlayersLock;
    std::shared_ptr<HVPlayer> mMoviePlayer, mTransitionPlayer;
    AppRecentsMenu* mRecentVideos = nullptr;
    std::mutex mGrabbersLock;
    std::unique_ptr<ScreenGrabController> mSgc, mSgc2;
    std::mutex mStreamLock;
    std::condition_variable mStreamWake;
    bool mStreamStop = false;
    std::thread mStream;
    std::unique_ptr<QWidget> mRedRing;
};

}  // namespace hv
