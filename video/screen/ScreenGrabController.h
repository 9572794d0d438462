#pragma once
// Captures the screen for the "screen" source: a whole display, one
// application (all its windows or one chosen window) or whichever application
// is in front. A capture-loop thread of its own takes a shot at most every
// 50 ms and hands the grabber to the main window controller, which asks for
// the newest frame with grabScreenShot().
//
// Two grabbers exist for the run: the program's and the transition target's
// (forTransition). Shots are taken through the X server (platform/screen).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HVPixelBufferPoolManager.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelBuffer.h"
#include "platform/screen/ScreenConnection.h"
#include "video/screen/ScreenGrabGeometry.h"

namespace hv {

class HVPIPSettings;
class ScreenGrabController;

// What the grabber needs of the main window controller.
class ScreenGrabViewController {
public:
    virtual ~ScreenGrabViewController() = default;
    virtual void grabScreen(ScreenGrabController& grabber) = 0;
    virtual bool checkCanRecordScreenWithMessage() = 0;
    virtual bool resetZoom() = 0;
    virtual void setResetZoom(bool reset) = 0;
    virtual bool active() = 0;
    virtual bool adjustingCursorSize() = 0;
    virtual bool powerSaveMode() = 0;
    virtual void maybeShowTheControls() = 0;
    virtual std::shared_ptr<HVPIPSettings> pipSettings() = 0;
    virtual std::shared_ptr<HVPIPSettings> pipSettingsForTransition() = 0;

    // The app-wide instance (not owned), pinned for the call while the reference
    // is held; setSharedController(nullptr) waits until none is.
    static std::shared_ptr<ScreenGrabViewController> sharedController();
    static void setSharedController(ScreenGrabViewController* controller);
};

// What the grabber needs of the output engine.
class ScreenGrabEngine {
public:
    virtual ~ScreenGrabEngine() = default;
    virtual void setScreenDepth(int depth, bool forTransition) = 0;
    virtual void resetZoom() = 0;
    virtual float aspect() = 0;  // width / height of the program

    static std::shared_ptr<ScreenGrabEngine> sharedEngine();
    static void setSharedEngine(ScreenGrabEngine* engine);
};

class ScreenGrabController {
public:
    // Reads the capture settings from `defaults` and starts the (parked) capture loop.
    explicit ScreenGrabController(bool forTransition, UserDefaults& defaults = UserDefaults::standard());
    ~ScreenGrabController();
    ScreenGrabController(const ScreenGrabController&) = delete;
    ScreenGrabController& operator=(const ScreenGrabController&) = delete;

    // Loop control.
    void startScreenGrabLoop();
    void turnOffScreenGrabbing();
    void waitForOn();
    void waitForOff();

    // The newest frame, or nothing. Frames with the attachment "RELEASE_IT"
    // were made for the caller alone; others are also kept in the history.
    media::PixelBufferRef grabScreenShot();
    const media::PixelBufferRef& emptyBlackBuffer() const { return mEmptyBlackBuffer; }

    // Share state.
    void getShareState();
    void setWhichDisplay(uint32_t display);
    std::map<int64_t, std::string> getUIAppList();
    std::map<int64_t, std::map<uint32_t, std::string>> getUIWindowList();
    void stopDisplayStream();
    void setImageOptions();
    // The monitor under which the share state is read and changed (pickers take it).
    std::recursive_mutex& outputArrayLock() { return mOutputArrayLock; }

    // Properties.
    bool forTransition() const { return mForTransition; }
    void setForTransition(bool v) { mForTransition = v; }
    bool cropToFit() const { return mCropToFit; }
    void setCropToFit(bool v) { mCropToFit = v; }
    bool singleApp() const { return mSingleApp; }
    void setSingleApp(bool v) { mSingleApp = v; }
    bool currentApp() const { return mCurrentApp; }
    void setCurrentApp(bool v) { mCurrentApp = v; }
    bool zoomToApp() const { return mZoomToApp; }
    void setZoomToApp(bool v) { mZoomToApp = v; }
    bool grabTheScreen() const { return mGrabTheScreen; }
    bool showDesktop() const { return mShowDesktop; }
    void setShowDesktop(bool v) { mShowDesktop = v; }
    bool showIcons() const { return mShowIcons; }
    void setShowIcons(bool v) { mShowIcons = v; }
    bool addMargin() const { return mAddMargin; }
    void setAddMargin(bool v) { mAddMargin = v; }
    bool showCursor() const { return mShowCursor; }
    void setShowCursor(bool v) { mShowCursor = v; }
    bool showClicks() const { return mShowClicks; }
    void setShowClicks(bool v) { mShowClicks = v; }
    bool useDisplayStream() const { return mUseDisplayStream; }
    void setUseDisplayStream(bool v) { mUseDisplayStream = v; }
    bool gotFrame() const { return mGotFrame; }
    int gotApps() const { return mGotApps; }
    float cursorScale() const { return mCursorScale; }
    void setCursorScale(float v) { mCursorScale = v; }
    int optimizeFor() const { return mOptimizeFor; }
    void setOptimizeFor(int v) { mOptimizeFor = v; }
    uint32_t whichDisplay() const { return mWhichDisplay; }
    int64_t appPid() const { return mAppPid; }
    void setAppPid(int64_t v) { mAppPid = v; }
    uint32_t windowID() const { return mWindowID; }
    void setWindowID(uint32_t v) { mWindowID = v; }
    int64_t currentPid() const { return mCurrentPid; }
    void setCurrentPid(int64_t v) { mCurrentPid = v; }
    int64_t halvoPid() const { return mHalvoPid; }
    int leftEdge() const { return mLeftEdge; }
    int topEdge() const { return mTopEdge; }
    const std::vector<GrabWindowRecord>& outputArray() const { return mOutputArray; }

    // The pixel value the flicker filter compares: the pixel at (leftEdge,
    // topEdge), 0 for no buffer or one too small.
    uint32_t topLeftPixelValue(const media::PixelBufferRef& buffer) const;

private:
    const char* loopName() const { return mForTransition ? "transition loop" : "normal loop"; }
    Value sceneSetting(const std::string& key);
    void setSceneSetting(const Value& value, const std::string& key);
    screen::ScreenConnection* connection();
    std::vector<screen::DisplayInfo> displays();
    void updateWindowList();
    media::PixelBufferRef updateImageWithSelection();
    media::PixelBufferRef createMultiWindowShot();
    media::PixelBufferRef displayStreamShot();
    float targetAspect();
    void drawPointer(media::PixelBuffer& buffer, const Rect& selection, int pictureX, int pictureY);
    void clearBuffers();
    void screenGrabLoopThread();
    void setupBlackBuffer();

    std::atomic<bool> mForTransition;
    UserDefaults& mDefaults;

    std::recursive_mutex mOutputArrayLock;
    std::vector<GrabWindowRecord> mOutputArray;
    std::map<int64_t, std::string> mUserApps;
    std::map<int64_t, std::map<uint32_t, std::string>> mUserWindows;
    std::map<int64_t, std::string> mCheckApps;
    int32_t mOrder = 0;
    bool mThereWasMenus = false;

    // The X connection is used by the loop and by the main thread's menus.
    std::recursive_mutex mConnectionLock;
    std::unique_ptr<screen::ScreenConnection> mConnection;
    bool mConnectionFailed = false;

    // Cursor cache.
    int mCursx = 0;
    std::optional<screen::CursorImage> mCursor;

    ShotHistory<media::PixelBufferRef> mHistory;
    media::PixelBufferRef mEmptyBlackBuffer;
    std::shared_ptr<HVPixelBufferPoolManager> mPixelBufferManager;

    std::atomic<bool> mCropToFit{false}, mSingleApp{false}, mCurrentApp{false}, mZoomToApp{true}, mGrabTheScreen{false},
        mShowDesktop{true}, mShowIcons{true}, mAddMargin{true}, mShowCursor{true}, mShowClicks{true},
        mUseDisplayStream{false}, mGotFrame{false};
    std::atomic<int> mGotApps{0};
    std::atomic<float> mCursorScale{1.0f};
    std::atomic<int> mOptimizeFor{0};
    std::atomic<uint32_t> mWhichDisplay{0};
    std::atomic<int64_t> mAppPid{0}, mCurrentPid{0}, mHalvoPid{0};
    std::atomic<uint32_t> mWindowID{0};
    std::atomic<int> mLeftEdge{0}, mTopEdge{0};
    uint32_t mImageOptions = 0;
    std::string mCallAppOwner;

    // Loop: condition 1 parked, 0 start requested.
    ConditionLock mScreenLoopCondLock{1};
    std::mutex mPaceLock;
    std::condition_variable mPaceWake;
    std::atomic<bool> mQuit{false};
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);  // for blocks queued on the main thread
    std::thread mLoop;
};

}  // namespace hv
