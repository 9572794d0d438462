/*
 * Grabs the screen through an X connection on a thread of its own and turns the shots into pixel
 * buffers. startScreenGrabLoop wakes the parked thread, which asks the view controller for a grab
 * about every 50 ms until it is turned off, power save begins or the object dies. grabScreenShot
 * takes one of two paths: a direct capture of a display, or a window list that is filtered,
 * captured and placed on black. getShareState sets the fields that choose what is shared. Where
 * mOutputArrayLock and mConnectionLock are both held, mOutputArrayLock is taken first; keep that
 * order to avoid a deadlock.
 */
#include "video/screen/ScreenGrabController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SharedInstance.h"
#include "video/compositor/HVPIPSettings.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/SettingsKeys.h"

namespace hv {
namespace {

using Clock = std::chrono::steady_clock;
// Twenty shots a second at most; waitForOn and waitForOff poll with the same step.
constexpr auto kShotPeriod = std::chrono::milliseconds(50);
constexpr size_t kMaxDisplays = 10;

// Copies the rows of `image` into `out` at (x, y), clipped to `out`.
void blit(const media::PixelBuffer& image, media::PixelBuffer& out, int x, int y) {
    // Both buffers need 4 bytes per pixel. With x = -10, an image 120 wide and an output 100 wide,
    // x0 is 0 and x1 is 100, so each row copies 100 pixels starting at image column 10.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(out.width(), x + image.width()), y1 = std::min(out.height(), y + image.height());
    for (int row = y0; row < y1; ++row)
        std::memcpy(out.baseAddress() + size_t(row) * out.bytesPerRow() + size_t(x0) * 4,
                    image.baseAddress() + size_t(row - y) * image.bytesPerRow() + size_t(x0 - x) * 4,
                    size_t(std::max(0, x1 - x0)) * 4);
}

void fillOpaqueBlack(media::PixelBuffer& b) {
    for (int row = 0; row < b.height(); ++row) {
        // Goes row by row because bytesPerRow may be larger than width * 4.
        auto* p = reinterpret_cast<uint32_t*>(b.baseAddress() + size_t(row) * b.bytesPerRow());
        std::fill(p, p + b.width(), 0xFF000000u);
    }
}

// Draws premultiplied BGRA `src` scaled to w x h at (x, y) over `dst`.
void drawScaled(const media::PixelBuffer& src, media::PixelBuffer& dst, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    for (int row = std::max(0, y); row < std::min(dst.height(), y + h); ++row) {
        // Nearest-neighbour sampling: a 16-row source drawn 32 rows high reads source row 5 * 16 /
        // 32 = 2 for row - y = 5.
        const uint8_t* s = src.baseAddress() + size_t((row - y) * src.height() / h) * src.bytesPerRow();
        uint8_t* d = dst.baseAddress() + size_t(row) * dst.bytesPerRow();
        for (int col = std::max(0, x); col < std::min(dst.width(), x + w); ++col) {
            const uint8_t* sp = s + size_t((col - x) * src.width() / w) * 4;
            uint8_t* dp = d + size_t(col) * 4;
            unsigned inv = 255 - sp[3];
            // Premultiplied colour is not multiplied by alpha again: source 128 with alpha 128
            // over 200 gives 128 + 200 * 127 / 255 = 227. The sum fits a byte because a
            // premultiplied colour is at most its alpha; straight alpha could wrap here.
            for (int c = 0; c < 3; ++c) dp[c] = uint8_t(sp[c] + dp[c] * inv / 255);
            dp[3] = 255;
        }
    }
}

// Strokes a circle of radius r around (cx, cy) with the given width and grey level.
void strokeCircle(media::PixelBuffer& dst, double cx, double cy, double r, double width, uint8_t level) {
    int x0 = int(cx - r - width), x1 = int(cx + r + width) + 1;
    int y0 = int(cy - r - width), y1 = int(cy + r + width) + 1;
    for (int row = std::max(0, y0); row < std::min(dst.height(), y1); ++row)
        for (int col = std::max(0, x0); col < std::min(dst.width(), x1); ++col) {
            double d = std::hypot(col + 0.5 - cx, row + 0.5 - cy);
            if (std::fabs(d - r) <= width / 2) {
                uint8_t* p = dst.baseAddress() + size_t(row) * dst.bytesPerRow() + size_t(col) * 4;
                p[0] = p[1] = p[2] = level;
                p[3] = 255;
            }
        }
}

Rect unionOf(const std::vector<screen::DisplayInfo>& displays) {
    if (displays.empty()) return {};
    // Starts from the first display, not from zero, since origins can be negative: 1920x1080 at
    // (0, 0) and 1280x1024 at (-1280, 0) give 3200x1080 at (-1280, 0).
    double x0 = displays[0].bounds.x, y0 = displays[0].bounds.y;
    double x1 = x0 + displays[0].bounds.width, y1 = y0 + displays[0].bounds.height;
    for (const auto& d : displays) {
        x0 = std::min(x0, d.bounds.x);
        y0 = std::min(y0, d.bounds.y);
        x1 = std::max(x1, d.bounds.x + d.bounds.width);
        y1 = std::max(y1, d.bounds.y + d.bounds.height);
    }
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::shared_ptr<ScreenGrabViewController> ScreenGrabViewController::sharedController() {
    return appWideInstance<ScreenGrabViewController>().get();
}
void ScreenGrabViewController::setSharedController(ScreenGrabViewController* c) {
    appWideInstance<ScreenGrabViewController>().set(c);
}
std::shared_ptr<ScreenGrabEngine> ScreenGrabEngine::sharedEngine() { return appWideInstance<ScreenGrabEngine>().get(); }
void ScreenGrabEngine::setSharedEngine(ScreenGrabEngine* e) { appWideInstance<ScreenGrabEngine>().set(e); }

ScreenGrabController::ScreenGrabController(bool forTransition, UserDefaults& defaults)
    : mForTransition(forTransition), mDefaults(defaults) {
    mShowCursor = mDefaults.boolOrDefault(kShowCursorKey);
    mShowDesktop = mDefaults.boolOrDefault(kShowDesktopKey);
    mShowIcons = mDefaults.boolOrDefault(kShowIconsKey);
    mAddMargin = mDefaults.boolOrDefault(kAddMarginKey);
    mShowClicks = mDefaults.boolOrDefault(kShowClicksKey);
    mCursorScale = float(mDefaults.doubleOrDefault(kCursorScaleKey));
    mOptimizeFor = int(mDefaults.integerForKey(kOptimizeForKey));
    mUseDisplayStream = mDefaults.boolForKey(kUseDisplayStreamKey);
    mCallAppOwner = mDefaults.stringForKey(kScreenCallAppOwnerKey);
    setImageOptions();
    mHalvoPid = getpid();
    getShareState();
    setupBlackBuffer();
    char purpose[96];
    std::snprintf(purpose, sizeof purpose, "%s (0x%lx)", "ScreenGrabController",
                  long(reinterpret_cast<intptr_t>(this)));
    mPixelBufferManager = HVPixelBufferPoolManager::newManagerForPurpose(purpose);
    // Started last: the loop may take a shot as soon as it is woken, and a shot uses the share
    // state, the black buffer and the pool manager set up above.
    mLoop = std::thread([this] { screenGrabLoopThread(); });
}

ScreenGrabController::~ScreenGrabController() {
    // mQuit is set before the wake-ups so that the loop finds it whether it is parked or waiting
    // between shots. The pool manager goes after the join, because a shot still in progress may be
    // taking a buffer from it.
    mQuit = true;
    mGrabTheScreen = false;
    mScreenLoopCondLock.lock();
    mScreenLoopCondLock.unlockWithCondition(0);  // wake a parked loop so it can end
    mPaceWake.notify_all();
    if (mLoop.joinable()) mLoop.join();
    mPixelBufferManager.reset();
}

void ScreenGrabController::setupBlackBuffer() {
    media::PixelBufferAttributes attributes;
    // A small picture of nearly 16:9 (1.78) that stands in when the window path has no shot.
    attributes.width = 178;
    attributes.height = 100;
    attributes.pixelFormat = media::kPixelFormat_32BGRA;
    mEmptyBlackBuffer = media::PixelBuffer::create(attributes);
    if (!mEmptyBlackBuffer) return;
    mEmptyBlackBuffer->lockBaseAddress();
    fillOpaqueBlack(*mEmptyBlackBuffer);
    mEmptyBlackBuffer->unlockBaseAddress();
}

void ScreenGrabController::setImageOptions() { mImageOptions = mOptimizeFor == 1 ? 16 : 0; }

// ---- loop ----

void ScreenGrabController::startScreenGrabLoop() {
    if (mGrabTheScreen) return;
    HalvoLog("startScreenGrabLoop for %s", loopName());
    // Cleared before the thread wakes, so that a frame seen by waitForOn belongs to this run.
    mGotFrame = false;
    mGrabTheScreen = true;
    mScreenLoopCondLock.lock();
    // Condition 0 means a wake-up is wanted; the loop thread waits for it and sets 1 as it takes
    // the request.
    mScreenLoopCondLock.unlockWithCondition(0);
    if (auto vc = ScreenGrabViewController::sharedController()) vc->checkCanRecordScreenWithMessage();
}

// Returns without waiting. The loop thread notices the flag, empties the history and clears
// mGotFrame, which is what waitForOff polls.
void ScreenGrabController::turnOffScreenGrabbing() {
    if (!mGrabTheScreen) return;
    HalvoLog("turnOffScreenGrabbing for %s", loopName());
    mGrabTheScreen = false;
    mPaceWake.notify_all();
}

// Waits at most 5 * 50 = 250 ms and returns either way, so a return does not promise a frame.
void ScreenGrabController::waitForOn() {
    startScreenGrabLoop();
    for (int i = 0; i < 5 && !mGotFrame; ++i) std::this_thread::sleep_for(kShotPeriod);
}

// Does not stop the loop itself: without turnOffScreenGrabbing() before it, this waits out its 250
// ms while frames keep arriving.
void ScreenGrabController::waitForOff() {
    for (int i = 0; i < 5 && mGotFrame; ++i) std::this_thread::sleep_for(kShotPeriod);
}

void ScreenGrabController::screenGrabLoopThread() {
    for (;;) {
        mScreenLoopCondLock.lockWhenCondition(0);
        mScreenLoopCondLock.unlockWithCondition(1);
        if (mQuit) return;
        for (;;) {
            auto vc = ScreenGrabViewController::sharedController();
            if (mQuit || !mGrabTheScreen || (vc && vc->powerSaveMode())) {
                // Power save ends the run while the flag is still set. Left set, it would make the
                // next startScreenGrabLoop() return at its first test, and the loop would stay
                // parked.
                mGrabTheScreen = false;
                HalvoLog("stopScreenGrabLoop for %s", loopName());
                {
                    std::lock_guard guard(mOutputArrayLock);
                    clearBuffers();
                }
                stopDisplayStream();
                mGotFrame = false;
                break;
            }
            auto started = Clock::now();
            if (vc) vc->grabScreen(*this);
            std::unique_lock pace(mPaceLock);
            // The period counts from the start of the shot: after a 20 ms shot this waits 30 ms,
            // after a 60 ms shot not at all. Turning off or quitting cuts the wait short.
            mPaceWake.wait_until(pace, started + kShotPeriod, [&] { return mQuit || !mGrabTheScreen; });
        }
        if (mQuit) return;
    }
}

// ---- share state ----

Value ScreenGrabController::sceneSetting(const std::string& key) {
    auto* scenes = CompositorSceneController::sharedController();
    return scenes ? scenes->settingForCurrentScene(key, mForTransition) : Value();
}

void ScreenGrabController::setSceneSetting(const Value& value, const std::string& key) {
    auto* scenes = CompositorSceneController::sharedController();
    if (!scenes) return;
    if (mForTransition)
        scenes->setObjectForTransitionScene(value, key);
    else
        scenes->setObjectForCurrentScene(value, key);
}

screen::ScreenConnection* ScreenGrabController::connection() {
    // Callers already hold this lock when they call, so the mutex has to be recursive. They keep
    // it for as long as they use the returned pointer, since the main thread and the loop share
    // the one connection. After a failed open, later calls return null without trying again.
    std::lock_guard guard(mConnectionLock);
    if (!mConnection && !mConnectionFailed) {
        std::string error;
        mConnection = screen::ScreenConnection::open(&error);
        if (!mConnection) {
            mConnectionFailed = true;  // said once; the screen source stays black
            HalvoLog("ScreenGrabController: %s", error.c_str());
        }
    }
    return mConnection.get();
}

std::vector<screen::DisplayInfo> ScreenGrabController::displays() {
    std::lock_guard guard(mConnectionLock);
    auto* c = connection();
    if (!c) return {};
    auto list = c->activeDisplays();
    if (list.size() > kMaxDisplays) list.resize(kMaxDisplays);
    return list;
}

void ScreenGrabController::setWhichDisplay(uint32_t display) {
    // The id is kept even if no display has it; the shots then fall back to the first display. The
    // scene stores the position in the list instead of the id, and only when the display is found.
    mWhichDisplay = display;
    auto list = displays();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == display) {
            setSceneSetting(Value(int64_t(i)), "WHICH_DISPLAY_INDEX");
            return;
        }
}

// Rebuilds the choice of what to share from the scene's settings and the windows now on screen. It
// also writes settings back: the display index, the number of a window found by title, and the
// default for ZOOM_APPS.
void ScreenGrabController::getShareState() {
    std::lock_guard guard(mOutputArrayLock);
    std::string shareApp = sceneSetting("SHARE_APP").is_string() ? sceneSetting("SHARE_APP").get<std::string>() : "";
    std::string shareWindow =
        sceneSetting("SHARE_WINDOW").is_string() ? sceneSetting("SHARE_WINDOW").get<std::string>() : "";
    Value windowIdValue = sceneSetting("SHARE_WINDOW_ID");
    int64_t shareWindowId = windowIdValue.is_number() ? windowIdValue.get<int64_t>() : 0;
    Value current = sceneSetting("CURRENT_APP");
    bool currentAppSetting = current.is_boolean() ? current.get<bool>() : (current.is_number() && current != 0);
    Value indexValue = sceneSetting("WHICH_DISPLAY_INDEX");
    int64_t index = indexValue.is_number() ? indexValue.get<int64_t>() : 0;

    auto list = displays();
    if (!list.empty()) {
        // The unsigned comparison catches negative indexes too: with two displays, both 2 and -1
        // are above 1 and select the first display, whose index then replaces the bad one in the
        // scene. The test for an empty list keeps size() - 1 from wrapping.
        if (uint64_t(index) > uint64_t(list.size() - 1))
            setWhichDisplay(list.front().id);
        else
            setWhichDisplay(list[size_t(index)].id);
    }

    getUIAppList();
    mWindowID = 0;
    mAppPid = 0;
    mSingleApp = false;
    mCurrentApp = false;
    for (const auto& [pid, name] : mUserApps) {
        if (mCurrentPid == 0 && name == "Finder") mCurrentPid = pid;
        if (!shareApp.empty() && name == shareApp) {
            mAppPid = pid;
            mSingleApp = true;
            const auto& windows = mUserWindows[pid];
            // The saved number wins while that window exists. Otherwise the first window with the
            // saved title is taken and its number saved. If neither matches, mWindowID stays 0
            // while the app remains selected.
            if (shareWindowId && windows.count(uint32_t(shareWindowId))) {
                mWindowID = uint32_t(shareWindowId);
            } else if (!shareWindow.empty()) {
                for (const auto& [number, title] : windows)
                    if (title == shareWindow) {
                        mWindowID = number;
                        setSceneSetting(Value(int64_t(number)), "SHARE_WINDOW_ID");
                        break;
                    }
            }
            break;
        }
    }
    // A named app that is running takes precedence over the current-app setting, so the two modes
    // are not on together.
    if (currentAppSetting && !mSingleApp) mCurrentApp = true;
    Value crop = sceneSetting("CROP_TO_FIT");
    mCropToFit = crop.is_boolean() ? crop.get<bool>() : false;
    Value zoom = sceneSetting("ZOOM_APPS");
    if (zoom.is_null()) {
        setSceneSetting(Value(true), "ZOOM_APPS");
        mZoomToApp = true;
    } else {
        mZoomToApp = zoom.is_boolean() ? zoom.get<bool>() : zoom != 0;
    }
}

std::map<int64_t, std::string> ScreenGrabController::getUIAppList() {
    std::lock_guard guard(mConnectionLock);
    mUserApps.clear();
    mUserWindows.clear();
    auto* c = connection();
    if (!c) return mUserApps;
    for (const auto& w : c->windowList(false)) {
        if (w.ownerName.empty() || isSystemOwner(w.ownerName) || w.layer == screen::layer::kDock ||
            w.layer == screen::layer::kStatus)
            continue;
        // An untitled window is listed under its owner's name. An app is listed only if one of its
        // windows passes these tests; a 200x30 window, for example, is dropped for its height.
        std::string title = w.title.empty() ? w.ownerName : w.title;
        if (w.ownerName == "Halvo Vida" && title == "Halvo Vida") continue;
        if (w.bounds.width < 40 || w.bounds.height < 40) continue;
        mUserApps[w.ownerPid] = w.ownerName;
        mUserWindows[w.ownerPid][w.number] = title;
    }
    return mUserApps;
}

// Returns what the last getUIAppList() gathered, so call that first for an up-to-date list.
std::map<int64_t, std::map<uint32_t, std::string>> ScreenGrabController::getUIWindowList() { return mUserWindows; }

void ScreenGrabController::stopDisplayStream() {
    // Whole-display frames are read on demand through the X server; there is
    // no stream to stop, and nothing is kept between shots.
}

// ---- shots ----

uint32_t ScreenGrabController::topLeftPixelValue(const media::PixelBufferRef& buffer) const {
    if (!buffer || buffer->lockBaseAddress(true) != 0) return 0;
    size_t offset = size_t(mTopEdge) * buffer->bytesPerRow() + size_t(mLeftEdge) * 4;
    uint32_t value = 0;
    // The edges come from the last composed shot and may lie outside this buffer. With 712-byte
    // rows, an edge at row 120 gives offset 85440, past the 71200 bytes of the 100-row black
    // buffer, and the result is 0. The signs are tested separately because a negative edge wraps
    // in size_t.
    if (mTopEdge >= 0 && mLeftEdge >= 0 && offset + 4 <= buffer->dataSize())
        std::memcpy(&value, buffer->baseAddress() + offset, 4);
    buffer->unlockBaseAddress(true);
    return value;
}

void ScreenGrabController::clearBuffers() { mHistory.clear(); }

media::PixelBufferRef ScreenGrabController::grabScreenShot() {
    // The direct capture serves whole displays only; sharing an app goes through the window list
    // even when the stream setting is on.
    bool streamPath = mUseDisplayStream && !mSingleApp && !mCurrentApp;
    media::PixelBufferRef result;
    {
        std::lock_guard guard(mOutputArrayLock);
        auto vc = ScreenGrabViewController::sharedController();
        if (vc && vc->resetZoom()) {
            vc->setResetZoom(false);
            if (auto engine = ScreenGrabEngine::sharedEngine()) engine->resetZoom();
        }
        if (streamPath) {
            if (auto engine = ScreenGrabEngine::sharedEngine()) engine->setScreenDepth(1, mForTransition);
            result = displayStreamShot();
            if (result) result->setAttachment("RELEASE_IT", true, media::AttachmentMode::ShouldPropagate);
            clearBuffers();
        } else {
            stopDisplayStream();
            updateWindowList();
            media::PixelBufferRef shot = updateImageWithSelection();
            // No windows, no connection or a failed capture all arrive here as null and become the
            // black picture; the other path returns null instead.
            if (!shot) shot = mEmptyBlackBuffer;
            result = mHistory.push(shot, topLeftPixelValue(shot));
        }
    }
    if (result && !mGotFrame) mGotFrame = true;
    return result;
}

void ScreenGrabController::updateWindowList() {
    // Emptied before the early returns below, so a failed query leaves no windows of the previous
    // shot behind and the shot turns black.
    mCheckApps.clear();
    mOutputArray.clear();
    std::vector<screen::WindowInfo> windows;
    {
        std::lock_guard guard(mConnectionLock);
        auto* c = connection();
        if (!c) return;
        windows = c->windowList(true);
    }
    if (windows.empty()) return;
    GrabFilterState state{mCurrentApp, mSingleApp,   mCurrentPid, mAppPid,      mWindowID,
                          mHalvoPid,   mShowDesktop, mShowIcons,  mCallAppOwner};
    bool sawMenu = false;
    for (const auto& w : windows) {
        GrabWindow gw{w.ownerPid, w.ownerName, w.title, w.number, w.layer, w.bounds};
        if (w.layer == screen::layer::kPopUpMenu && (w.ownerPid == mAppPid || w.ownerPid == mCurrentPid))
            sawMenu = true;
        auto filtered = filterWindow(gw, state, mThereWasMenus);
        if (filtered.countsAsApp) mCheckApps[w.ownerPid] = w.ownerName;
        if (!filtered.keep) continue;
        filtered.record.windowOrder = mOrder++;
        mOutputArray.push_back(filtered.record);
    }
    // X has no window that says the menus closed: they did when none is left.
    if (!sawMenu) mThereWasMenus = false;
    int count = int(mCheckApps.size());
    // Only growth triggers a new look: going from 3 apps to 4 reads the share state again, going
    // from 4 to 3 just stores the count. createMultiWindowShot also tests the count for 0.
    if (count != mGotApps) {
        if (count > mGotApps) {
            // A new application with windows: look at the share settings again,
            // on the main thread, where the grabber is also destroyed.
            std::weak_ptr<bool> alive = mAlive;
            // A direct call would take mOutputArrayLock a second time on this thread and change
            // the sharing mode in the middle of a shot.
            DispatchQueue::main().async([this, alive] {
                if (alive.lock()) getShareState();
            });
        }
        mGotApps = count;
    }
}

float ScreenGrabController::targetAspect() {
    auto engine = ScreenGrabEngine::sharedEngine();
    float aspect = engine ? engine->aspect() : 16.0f / 9.0f;
    if (auto vc = ScreenGrabViewController::sharedController()) {
        auto pip = mForTransition ? vc->pipSettingsForTransition() : vc->pipSettings();
        // With the screen swapped into a visible picture-in-picture, the shot has to fit that
        // window's shape instead of the output's.
        if (pip && pip->visible() && pip->screenSwapped()) aspect = pip->aspect();
    }
    // The result must be positive because displayStreamShot divides by it.
    return aspect > 0 ? aspect : 16.0f / 9.0f;
}

media::PixelBufferRef ScreenGrabController::updateImageWithSelection() { return createMultiWindowShot(); }

media::PixelBufferRef ScreenGrabController::createMultiWindowShot() {
    std::vector<GrabWindowRecord> sorted = mOutputArray;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.windowOrder < b.windowOrder; });
    std::vector<uint32_t> ids;
    for (const auto& r : sorted)
        if (r.applicationPID != mHalvoPid || mSingleApp) ids.push_back(r.windowID);
    if (ids.empty()) return nullptr;

    float aspect = targetAspect();
    auto list = displays();
    if (list.empty()) return nullptr;
    Rect u = unionOf(list);
    Rect mainDisplay = list.front().bounds;
    bool appMode = mSingleApp || mCurrentApp;
    Rect s;
    if (appMode) s = applicationSelection(mOutputArray, u, mainDisplay, mAddMargin, mShowDesktop, aspect);
    auto displayBounds = [&](uint32_t id) {
        for (const auto& d : list)
            if (d.id == id) return d.bounds;
        return mainDisplay;
    };
    // Zooming to an app keeps the selection computed above. Every other case captures a whole
    // display: in app mode the one displayWithLargestOverlap picks for the selection, otherwise,
    // or if it picks none, the chosen display.
    if (!(appMode && mZoomToApp)) {
        if (appMode) {
            std::vector<Rect> rects;
            for (const auto& d : list) rects.push_back(d.bounds);
            auto best = displayWithLargestOverlap(rects, s);
            s = best ? rects[*best] : displayBounds(mWhichDisplay);
        } else {
            s = displayBounds(mWhichDisplay);
        }
    }

    media::PixelBufferRef image;
    {
        std::lock_guard guard(mConnectionLock);
        auto* c = connection();
        if (!c) return nullptr;
        // Kept windows need not count as apps. When none does, the display area is captured as it
        // is instead of window by window.
        if (mGotApps != 0) {
            auto vc = ScreenGrabViewController::sharedController();
            if (vc && !vc->active()) vc->maybeShowTheControls();
            image = c->captureWindows(ids, s);
        } else {
            image = c->captureArea(displayBounds(mWhichDisplay));
        }
    }
    if (!image || image->width() == 0) return nullptr;

    ShotGeometry g = shotGeometry(image->width(), image->height(), aspect, appMode, mZoomToApp, mCropToFit);
    // Remembered for topLeftPixelValue, which grabScreenShot calls on the finished shot.
    mLeftEdge = g.leftEdge;
    mTopEdge = g.topEdge;
    auto out = mPixelBufferManager->pixelBufferFromPoolWithWidth(g.bufferWidth, g.bufferHeight,
                                                                 media::kPixelFormat_32BGRA, false);
    if (!out) return nullptr;
    out->lockBaseAddress();
    image->lockBaseAddress(true);
    // Whatever the picture does not cover stays black, so this has to come before the copy.
    fillOpaqueBlack(*out);
    blit(*image, *out, g.pictureX, g.pictureY);
    image->unlockBaseAddress(true);
    // X reports no pixel scale: one pixel per point.
    if (auto engine = ScreenGrabEngine::sharedEngine()) engine->setScreenDepth(1, mForTransition);
    auto vc = ScreenGrabViewController::sharedController();
    // While the view controller is active the pointer is left out, unless the shared app is this
    // program itself.
    if (mShowCursor && (!vc || !vc->active() || mAppPid == mHalvoPid)) drawPointer(*out, s, g.pictureX, g.pictureY);
    out->unlockBaseAddress();
    return out;
}

media::PixelBufferRef ScreenGrabController::displayStreamShot() {
    auto list = displays();
    Rect display;
    for (const auto& d : list)
        if (d.id == mWhichDisplay) display = d.bounds;
    // A width of 0 means that the chosen display is no longer in the list.
    if (display.width == 0 && !list.empty()) display = list.front().bounds;
    if (display.width == 0) return nullptr;
    float aspect = targetAspect();
    Rect source = display;
    if (mCropToFit) {
        float r = float(display.width / display.height);
        // Cuts the display to the target shape around its centre. For 16:9, 1920x1200 (1.6)
        // becomes 1920x1080 starting 60 lower, and 2560x1080 (2.37) becomes 1920x1080 starting 320
        // further right. The float aspect puts the first height just under 1080, so truncating
        // instead of rounding would give 1079.
        if (aspect > r) {
            double h2 = std::round(display.width / aspect);
            source = Rect{display.x, display.y + std::trunc((display.height - h2) / 2), display.width, h2};
        } else {
            double w2 = std::trunc(aspect * display.height);
            source = Rect{display.x + std::trunc((display.width - w2) / 2), display.y, w2, display.height};
        }
    }
    media::PixelBufferRef frame;
    {
        std::lock_guard guard(mConnectionLock);
        auto* c = connection();
        if (c) frame = c->captureArea(source);
    }
    if (frame && mShowCursor) {
        frame->lockBaseAddress();
        drawPointer(*frame, source, 0, 0);
        frame->unlockBaseAddress();
    }
    return frame;
}

// The caller must have locked the buffer. s is the captured area in screen coordinates, and (px,
// py) is where its corner lies in the buffer.
void ScreenGrabController::drawPointer(media::PixelBuffer& buffer, const Rect& s, int px, int py) {
    screen::PointerState pointer;
    {
        std::lock_guard guard(mConnectionLock);
        auto* c = connection();
        if (!c) return;
        auto vc = ScreenGrabViewController::sharedController();
        bool adjusting = vc && vc->adjustingCursorSize();
        // Reads the cursor image again on every eleventh call, about twice a second at one call
        // per 50 ms shot. In between, a changed cursor shape shows late, though the position is
        // read each time. While the size is being adjusted, or with no image yet, each call reads
        // it.
        if (mCursx > 10 || !mCursor || adjusting) {
            mCursor = c->cursorImage();
            mCursx = 1;
        } else {
            ++mCursx;
        }
        pointer = c->pointer();
    }
    const float scale = mCursorScale;
    const double d = 1.0;
    if (mCursor && mCursor->picture) {
        auto& picture = *mCursor->picture;
        // The hot spot grows with the image, so the tip stays on the pointer position: pointer
        // 500, hot spot 4, scale 2 and area start 100 give 500 - 8 - 100 = 392, plus px.
        int x = int((pointer.x - mCursor->hotX * scale - s.x) * d + px);
        int y = int((pointer.y - mCursor->hotY * scale - s.y) * d + py);
        picture.lockBaseAddress(true);
        drawScaled(picture, buffer, x, y, int(picture.width() * d * scale), int(picture.height() * d * scale));
        picture.unlockBaseAddress(true);
    }
    if (pointer.anyButtonDown && mShowClicks) {
        int r = int(19 * scale);
        double cx = (pointer.x - s.x) * d + px, cy = (pointer.y - s.y) * d + py;
        // White first, then a thinner black line on top. At scale 1 the white covers radius 17.5
        // to 20.5 and the black 18.5 to 19.5, so the ring shows on dark and light pictures; the
        // other order would hide the black.
        strokeCircle(buffer, cx, cy, r, 3 * scale, 255);
        strokeCircle(buffer, cx, cy, r, scale, 0);
    }
}

}  // namespace hv
