/*
 * Drives one movie item from three loops: a main-queue timer for position and clip end, a frame
 * timer on a serial queue for bus 1, and an audio thread that decodes in step with the item's time
 * line. A clip is made by playerItemForPath and installed by setItem, in that order, since setItem
 * relies on the audio-only flag the first one sets. Frames then run from doLoop through
 * getAMovieFrame to the view controller, while timeChanged decides on the next scene or the stop.
 * The loops share the item and the video output under the recursive mMonitor, and most other state
 * through atomics.
 */
#include "video/player/HVPlayer.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "foundation/HalvoLogger.h"
#include "video/player/MovieDecoders.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// One lock around every tap's hand-off to the audio engine.
std::mutex& tapLock() {
    static std::mutex lock;
    return lock;
}
// The bus-1 tap prepared last: only it feeds bus 1.
std::atomic<const PlayerAudioTap*> gActiveBus1Tap{nullptr};
// Some movie frame was pulled since launch.
std::atomic<bool> gFramePulledSinceLaunch{false};

// One chunk in seconds, 1024 / 44100, or about 0.023. pumpAudio keeps the decoder this far ahead
// of the item's time.
constexpr double kAudioLead = 1024.0 / HVPlayer::kAudioSampleRate;

// Accepts a setting stored as a boolean, a number or a string. Strings match exactly, so "yes" and
// "true" count as false, as do null, arrays and objects.
bool isYes(const Value& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) return value.get<std::string>() == "YES" || value.get<std::string>() == "1";
    return false;
}

unsigned long long playerId(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// What the audio side keeps from one pumpAudio pass to the next. The decoder belongs to `item`,
// `seekCount` is the last seek already applied to it, and `ended` stops further reads until a seek
// or another item. The two sample buffers hold one chunk and are reused, so their contents last
// only until the next pull.
struct HVPlayer::AudioFeed {
    HVPlayerItemRef item;
    std::unique_ptr<MovieAudioDecoder> decoder;
    uint64_t seekCount = 0;
    bool ended = false;
    std::vector<float> left = std::vector<float>(HVPlayer::kAudioChunkFrames);
    std::vector<float> right = std::vector<float>(HVPlayer::kAudioChunkFrames);
};

void HVPlayer::resetFramePulledSinceLaunch() { gFramePulledSinceLaunch = false; }

// Set-up is a second step because setUp calls weak_from_this, which yields nothing until a
// shared_ptr owns the player.
std::shared_ptr<HVPlayer> HVPlayer::initWithBus(int bus, HVPlayerServices services) {
    std::shared_ptr<HVPlayer> player(new HVPlayer(bus, std::move(services)));
    player->setUp();
    return player;
}

// mServices is declared before mClock in the class, so it is already filled when the clock is
// chosen from it. Swapping the two declarations would read an unset member.
HVPlayer::HVPlayer(int bus, HVPlayerServices services)
    : mServices(std::move(services)), mClock(mServices.clock ? mServices.clock : PlayerClock::steady()) {
    mBusNum = bus;
    mAudioFeed = std::make_unique<AudioFeed>();
}

UserDefaults& HVPlayer::defaults() const { return mServices.defaults ? *mServices.defaults : UserDefaults::standard(); }

NotificationCenter& HVPlayer::notifications() const {
    return mServices.notifications ? *mServices.notifications : NotificationCenter::defaultCenter();
}

void HVPlayer::setUp() {
    std::weak_ptr<HVPlayer> weak = weak_from_this();
    // Every player pauses at the end of its item; bus 1 also reports its position.
    mTimeObserver = std::make_unique<DispatchTimer>(DispatchQueue::main(), std::chrono::milliseconds(20),
                                                    std::chrono::milliseconds(2), [this] { periodicTick(); });
    mTimeObserver->start();
    // The bus is tested once, here. A later setBusNum neither adds nor removes these observers.
    if (busNum() != 1) return;
    mAutoPlay = defaults().boolForKey(kAutoPlayKey);
    updateTransitionDuration();
    // Registered with no particular object, so the ends of other players' items arrive here too.
    // playerItemDidReachEnd drops those that are not the current item.
    mEndToken =
        notifications().addObserver(kPlayerItemDidPlayToEndTimeNotification, nullptr, [weak](const Notification& note) {
            if (auto self = weak.lock()) {
                self->playerItemDidReachEnd(std::static_pointer_cast<HVPlayerItem>(note.object));
            }
        });
    mDefaultsTokens.push_back(defaults().addObserver(kAutoPlayKey, [weak](const std::string&, const Value& value) {
        if (auto self = weak.lock()) self->mAutoPlay = isYes(value);
    }));
    mDefaultsTokens.push_back(defaults().addObserver(kTransitionEffectKey, [weak](const std::string&, const Value&) {
        if (auto self = weak.lock()) self->updateTransitionDuration();
    }));
    mDefaultsTokens.push_back(defaults().addObserver(kFadeOutKey, [weak](const std::string&, const Value&) {
        if (auto self = weak.lock()) self->updateEndFadeDuration();
    }));
}

HVPlayer::~HVPlayer() {
    endPlayback();
    if (mEndToken) notifications().removeObserver(mEndToken);
    for (auto token : mDefaultsTokens) defaults().removeObserver(token);
    // Clears the active bus-1 tap only while it is still this player's own. If another player has
    // taken bus 1 since, its tap stays active.
    const PlayerAudioTap* mine = tapRef.get();
    gActiveBus1Tap.compare_exchange_strong(mine, nullptr);
}

void HVPlayer::endPlayback() {
    // Set before anything is stopped, so that startAudioThread and startFrameTimer refuse to begin
    // again. The timer goes before the queue it runs on. Calling this twice is harmless, but it
    // must not run on the audio thread, which would then join itself, nor with mMonitor held,
    // which pumpAudio needs in order to finish.
    mEnded = true;
    stopAudioThread();
    m_render_timer.reset();  // waits for a pull under way
    render_dispatch_queue.reset();
    mMovieVideoThreadRunning = false;
    mTimeObserver.reset();
}

// ---- items ----------------------------------------------------------------------

HVPlayerItemRef HVPlayer::playerItemForPath(const std::optional<std::string>& path) {
    if (!path) return nullptr;
    auto tap = std::make_shared<PlayerAudioTap>(busNum());
    HVPlayerItemRef item = HVPlayerItem::itemWithPath(*path, mClock);
    {
        std::lock_guard<std::recursive_mutex> lock(mMonitor);
        tapRef = tap;
    }
    // Both values take effect as soon as the item is made, before setItem installs it.
    mAudioOnlyMovie = !item->asset().hasVideo();
    mMovieRotation = item->asset().rotation();
    if (item->asset().chosenAudioStream() >= 0) item->setAudioMix(item->asset().chosenAudioStream(), tap);
    // The first bus-1 item starts the timer, which then runs on across later items until
    // endPlayback.
    if (busNum() == 1 && !mMovieVideoThreadRunning) startFrameTimer();
    return item;
}

HVPlayerItemRef HVPlayer::currentItem() const {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    return mItem;
}

void HVPlayer::setTapASBD(const audio::AudioStreamBasicDescription& format) {
    std::lock_guard<std::mutex> lock(mTapFormatLock);
    mTapASBD = format;
}

audio::AudioStreamBasicDescription HVPlayer::tapASBD() const {
    std::lock_guard<std::mutex> lock(mTapFormatLock);
    return mTapASBD;
}

void HVPlayer::setItem(const HVPlayerItemRef& item) {
    if (item) {
        HalvoLog("HVPlayer 0x%llx setItem: %s", playerId(this), item->path().c_str());
    } else {
        HalvoLog("HVPlayer setItem to nil");
    }
    const bool bus1 = busNum() == 1;
    PlayerViewController* vc = mServices.viewController;
    {
        std::lock_guard<std::recursive_mutex> lock(mMonitor);
        // mItem is still the outgoing item here, so this stops the old clip. It also zeroes
        // myRate, so the new clip waits until it is started explicitly or by the auto-play step in
        // getFrame.
        setRate(0);  // removingItem
        // Must come while mItem is still set, as the time is read from it. A clip taken away at
        // 12.0 s is remembered as 12.3, and handleItemStatus resumes from there.
        if (!item && bus1 && vc) vc->setLastMovieTimeIndex(static_cast<float>(currentItemTime() + 0.3));
        if (mItem && videoPlayerOutput) mItem->removeOutput(videoPlayerOutput);
        HalvoLog("HVPlayer 0x%llx clearing videoPlayerOutput", playerId(this));
        // Dropping the output also lets handleItemStatus build a new one, since it returns early
        // when one exists. The flags below are kept per clip and start over with it.
        videoPlayerOutput.reset();
        prerollFinished = false;
        gotFirstFrame = false;
        gotSecondFrame = false;
        startedTransitionToNextScene = false;
        if (item) {
            if (bus1 && vc) vc->setMovieVolume(vc->movieVolume());
            mItem = item;
            item->setRate(0);
            if (auto tap = item->audioTap()) {
                // The tap is prepared: its format is fixed and a bus-1 tap becomes the active one.
                setTapASBD(audio::floatFormat(kAudioSampleRate, 2, false));
                if (tap->bus() == 1) gActiveBus1Tap = tap.get();
            }
        } else if (mItem) {
            // The item goes a moment later, unless another one took its place.
            std::weak_ptr<HVPlayer> weak = weak_from_this();
            // The strong reference keeps the old item alive until the block runs, so the
            // comparison cannot match a new item at the same address. Until then currentItem()
            // still returns the old one.
            HVPlayerItemRef leaving = mItem;
            DispatchQueue::global().asyncAfter(0.01, [weak, leaving] {
                if (auto self = weak.lock()) {
                    std::lock_guard<std::recursive_mutex> lock(self->mMonitor);
                    if (self->mItem == leaving) self->mItem.reset();
                }
            });
        }
    }
    if (item && bus1) {
        // setupMovieTime: the duration and the status, with their present values.
        const double length = item->duration();
        // An undefined duration is stored as 0, which timeChanged takes as unknown: no next scene
        // and no automatic stop. It is set before handleItemStatus, which compares the resume
        // point with it.
        movieTimeLength_ = std::isnan(length) ? 0 : length;
        timeChanged();
        handleItemStatus(item);
    }
    if (item) startAudioThread();
}

void HVPlayer::handleItemStatus(const HVPlayerItemRef& item) {
    // setItem has released the monitor by now, so another thread may have put a different item in
    // place.
    if (item != currentItem()) return;
    if (item->status() == PlayerItemStatus::Failed) {
        itemFailed(item);
        return;
    }
    if (item->status() != PlayerItemStatus::ReadyToPlay) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mMonitor);
        if (videoPlayerOutput) return;
    }
    PlayerViewController* vc = mServices.viewController;
    if (vc) {
        const double index = vc->lastMovieTimeIndex();
        const double length = movieTimeLength_.load();
        // An index of 0 means there is nothing to resume. Index 12.3 is used with a length of 60
        // or an unknown one, but with a length of 10 the clip keeps its own start. The seek comes
        // before the preroll below so that the preroll works at the resumed time.
        if (index != 0 && (std::isnan(length) || length == 0 || length > index)) seekToSeconds(index, false);
    }
    HalvoLog("Clip ready, initializing AVPlayerItemVideoOutput");
    std::shared_ptr<HVPlayerItemVideoOutput> output;
    {
        std::lock_guard<std::recursive_mutex> lock(mMonitor);
        // Arms the one-time auto-play step in getFrame. It is set under the same lock as the
        // output, so a frame pull sees both or neither.
        newMovie = true;
        output = std::make_shared<HVPlayerItemVideoOutput>(mServices.pixelFormat);
        videoPlayerOutput = output;
        HalvoLog("HVPlayer videoPlayerOutput %p", static_cast<void*>(output.get()));
        item->addOutput(output);
    }
    if (item->status() == PlayerItemStatus::Failed) {  // the video track cannot be decoded
        itemFailed(item);
        return;
    }
    // Done outside the monitor so that a slow preroll does not hold up transport calls. The result
    // is only logged: prerollFinished opens the gate in hasAnOutput either way.
    const bool prerolled = mAudioOnlyMovie || output->preroll(item->currentTime());
    HalvoLog("prerolled: %d", prerolled ? 1 : 0);
    prerollFinished = true;
    // An audio-only clip yields no frame, so getAMovieFrame never gets as far as starting its
    // transition. outputIsReady does that instead, on its own thread.
    if (mAudioOnlyMovie) {
        std::weak_ptr<HVPlayer> weak = weak_from_this();
        std::thread([weak] {
            if (auto self = weak.lock()) self->outputIsReady();
        }).detach();
    }
}

void HVPlayer::itemFailed(const HVPlayerItemRef& item) {
    const int code = item->errorCode();
    PlayerViewController* vc = mServices.viewController;
    std::optional<std::string> transitionScene;
    if (CompositorSceneController* scenes = mServices.sceneController) {
        // With transition scene B and current scene A, the error is flagged and B goes on to the
        // locate message. With both A, nothing is flagged and the id is dropped. With no
        // transition scene, the error is flagged and there is no id to pass.
        transitionScene = scenes->transitionSceneUUID();
        if (!transitionScene || scenes->currentSceneUUID() != transitionScene) {
            if (vc) vc->setTransitionError(true);
        } else {
            transitionScene.reset();
        }
    } else if (vc) {
        vc->setTransitionError(true);
    }
    HalvoLog("************* failed status %d", code);
    std::string path = item->path();
    if (vc) {
        vc->setAnimatingPip(false);
        // Read before it is cleared below. When present it takes the place of the item's own path
        // in the recent list and the locate message.
        const std::string last = vc->lastMoviePath();
        if (!last.empty()) path = last;
        vc->setLastMoviePath("");
    }
    PlayerStageView* stage = mServices.stageView;
    // The block copies its values and does not hold the player, so it still runs if the player
    // goes first. The view controller and the stage view must outlive it.
    DispatchQueue::main().async([vc, stage, code, path, transitionScene] {
        if (stage) {
            stage->clearMovieItem();
            stage->hideMovieControls();
        }
        if (!vc) return;
        vc->removeRecentVideo(path);
        if (code != kMovieErrorNoPermission && code != kMovieErrorFileNotFound) {
            vc->generalErrorHappened(kUnableToPlayTitle, kUnableToPlayDetails);
        } else {
            vc->showLocateMessage(path, transitionScene);
        }
    });
}

void HVPlayer::outputIsReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < deadline && !mEnded) {
        {
            std::lock_guard<std::recursive_mutex> lock(mMonitor);
            // The output went away because the item was replaced or removed, so the wait ends
            // without an error message.
            if (!videoPlayerOutput) return;
        }
        if (mAudioOnlyMovie) {
            if (forTransition()) startTransition();
            return;
        }
        HalvoLog("movie wasn't ready for scene change");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (mServices.viewController && !mEnded)
        mServices.viewController->generalErrorHappened(kUnableToPlayTitle, kUnableToPlayDetails);
}

// ---- transport ----------------------------------------------------------------

void HVPlayer::setRate(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    // myRate is the rate asked for, while rate() reports what the item is doing. They part when
    // periodicTick stops an item at its end, and looping depends on that difference. A rate set
    // without an item is only reported back, since setItem starts each new item at 0.
    myRate = rate;
    if (mItem) {
        mItem->setRate(rate);
    } else {
        mRateWithoutItem = rate;
    }
}

float HVPlayer::rate() const {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    return mItem ? static_cast<float>(mItem->rate()) : mRateWithoutItem;
}

void HVPlayer::startPlaying() {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    setRate(1);
    HalvoLog("playing it!");
}

void HVPlayer::startPlayback(float rate) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    setRate(rate);
}

void HVPlayer::pausePlayback() {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    HalvoLog("pausePlayback");
    setRate(0);
}

// Leaves the item's own rate alone. With myRate at 0 a clip no longer loops at its end, and a
// transition clip starts its transition on the first frame.
void HVPlayer::clearMyRate() { myRate = 0; }

void HVPlayer::playPause(bool flag) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    if (rate() != 0) {
        setRate(0);
        return;
    }
    // Play pressed within 0.1 s of the end starts over: at 59.95 of 60 s it seeks to 0 first. A
    // true `flag` skips this, and an undefined duration fails the first test.
    if (!flag && mItem && mItem->duration() > 0 && mItem->duration() - mItem->currentTime() <= 0.1) {
        seekToSeconds(0, false);
    }
    startPlaying();
}

void HVPlayer::frame(int count) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    if (mItem) mItem->stepByCount(count);
}

void HVPlayer::seekToSeconds(double seconds, bool async) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    if (!mItem) return;
    // Cut to whole milliseconds, towards zero: 12.3456 becomes 12.345.
    mItem->seekToTime(std::trunc(seconds * 1000) / 1000);
    // The seek itself is already done. `async` only adds a position report on the main queue,
    // without waiting for the next tick.
    if (async) {
        std::weak_ptr<HVPlayer> weak = weak_from_this();
        DispatchQueue::main().async([weak] {
            if (auto self = weak.lock()) {
                self->currentPlayLocation = self->currentItemTime();
                self->timeChanged();
            }
        });
    }
}

double HVPlayer::currentItemTime() const {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    return mItem ? mItem->currentTime() : 0;
}

// Any condition but 0 stops only the frame pull. The timer keeps firing, and audio and position
// reports carry on.
void HVPlayer::unlockWithCondition(int condition) { playing_ = condition == 0; }

void HVPlayer::setAudioOutputDeviceUniqueID(const std::optional<std::string>& uid) {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    mOutputDeviceUID = uid;
}

void HVPlayer::updateTransitionDuration() {
    if (PlayerViewController* vc = mServices.viewController) {
        mFadeTransitionDuration = vc->speedForTransition(vc->transitionForScene());
    }
}

void HVPlayer::updateEndFadeDuration() {
    PlayerViewController* vc = mServices.viewController;
    // Zero when the setting is off or there is no controller. timeChanged then stops at the very
    // end of the clip.
    mEndFadeDuration = (vc && defaults().boolForKey(kFadeOutKey)) ? vc->currentDestinationFadeOutDuration() : 0.0f;
}

// ---- frame pull -----------------------------------------------------------------

void HVPlayer::startFrameTimer() {
    if (mEnded) return;
    mMovieVideoThreadRunning = true;
    // Read once, when the timer is made, so a later change of the engine's rate does not reach it.
    // Without a usable rate it is 30, a tick about every 33.3 ms.
    const double fps = mServices.engine && mServices.engine->fps() > 0 ? mServices.engine->fps() : 30;
    render_dispatch_queue =
        std::make_unique<DispatchQueue>("com.halvo.videoplayback", QualityOfService::UserInteractive);
    const auto interval =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / fps));
    m_render_timer =
        std::make_unique<DispatchTimer>(*render_dispatch_queue, interval, std::chrono::microseconds(333), [this] {
            if (playing_) doLoop();
        });
    m_render_timer->start();
}

bool HVPlayer::hasAnOutput() {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    return videoPlayerOutput && mItem && prerollFinished &&
           videoPlayerOutput->hasNewPixelBufferForItemTime(mItem->currentTime());
}

void HVPlayer::doLoop() {
    PlayerViewController* vc = mServices.viewController;
    if (!vc) return;
    const bool transition = forTransition();
    const int source = transition ? vc->transitionSource() : vc->currentSource();
    if (source != 2) return;
    // An audio-only clip goes on without an output, so that getAMovieFrame can hand over the black
    // buffer in place of a picture.
    if (!hasAnOutput() && !mAudioOnlyMovie) return;
    const PlayerPIPState pip = vc->pipSettings(transition);
    PlayerEngine* engine = mServices.engine;
    const bool ready = engine ? (transition ? engine->previewPipIsReady() : engine->pipIsReady()) : true;
    // Waiting applies only when the movie sits unswapped in the picture-in-picture, there are
    // inputs and the engine is not ready. The frame is not pulled then, and a later tick tries
    // again.
    if (ready || pip.swapped || !pip.moviePIP || !vc->hasInputs()) {
        getAMovieFrame(transition);
    } else {
        HalvoLog("don't getAMovieFrame yet");
    }
}

media::PixelBufferRef HVPlayer::getFrame() {
    std::lock_guard<std::recursive_mutex> lock(mMonitor);
    media::PixelBufferRef frame;
    if (videoPlayerOutput && mItem) frame = videoPlayerOutput->copyPixelBufferForItemTime(mItem->currentTime());
    // Runs once per clip, after the copy above, so the first frame is taken at the paused
    // position. With auto-play on and current source 2, the first clip since launch stays paused
    // because no frame was pulled before it, and the next clip starts by itself. newMovie is
    // cleared even when nothing was started or no frame came.
    if (newMovie) {
        PlayerViewController* vc = mServices.viewController;
        if (mAutoPlay && (gFramePulledSinceLaunch || (vc && vc->currentSource() != 2))) {
            HalvoLog("getFrame self startPlaying");
            startPlaying();
        }
        newMovie = false;
        gFramePulledSinceLaunch = true;
    }
    return frame;
}

void HVPlayer::getAMovieFrame(bool transition) {
    PlayerViewController* vc = mServices.viewController;
    media::PixelBufferRef frame = getFrame();
    if (!frame) {
        if (vc && mServices.engine) vc->moviePixelBuffer(mServices.engine->emptyBlackBuffer(), transition);
        return;
    }
    // The pixels are not turned here. The angle travels with the frame, and ShouldNotPropagate
    // keeps it from being copied to buffers derived from this one.
    const int rotation = mMovieRotation;
    if (rotation != 0)
        frame->setAttachment(kMovieRotationDegreesAttachment, rotation, media::AttachmentMode::ShouldNotPropagate);
    if (vc) vc->moviePixelBuffer(frame, transition);
    // A playing clip starts its transition on the second frame: with a length of 10 s the first
    // pull only sets gotFirstFrame and the second one starts it. A clip under 1 s, or of unknown
    // length, starts on the first. So does a paused clip, which may never give a second frame.
    if (transition) {
        if (myRate > 0) {
            if (!gotSecondFrame) {
                if (gotFirstFrame || movieTimeLength_ < 1) {
                    gotSecondFrame = true;
                    HalvoLog("got 2nd frame");
                    startTransition();
                } else {
                    HalvoLog("got 1st frame");
                }
            }
        } else if (!gotFirstFrame) {
            HalvoLog("got 1st frame rate 0");
            startTransition();
        }
        gotFirstFrame = true;
    }
}

void HVPlayer::startTransition() {
    PlayerViewController* vc = mServices.viewController;
    std::weak_ptr<HVPlayer> weak = weak_from_this();
    // The source and the transition flag are tested when the block runs, as they may have changed
    // since it was queued. The engine's own transition starts on the calling thread and does not
    // wait for this block.
    DispatchQueue::main().async([weak, vc] {
        auto self = weak.lock();
        if (!self || !vc) return;
        if (vc->currentSource() == 2 && self->forTransition()) {
            HalvoLog("stop current movie!!");
            vc->turnOffMoviePlaying();
        }
    });
    if (mServices.engine) mServices.engine->startTransition();
}

// ---- position and clip end ----------------------------------------------------

void HVPlayer::periodicTick() {
    HVPlayerItemRef item = currentItem();
    if (!item) return;
    const double length = item->duration();
    const double now = item->currentTime();
    // The rate test makes the end count once: the item is at 0 afterwards, so later ticks pass
    // over it until it is started again.
    if (item->rate() != 0 && length > 0 && now >= length) {
        // The item's end: the time line stops there (the asked-for rate is kept).
        item->setRate(0);
        notifications().post(kPlayerItemDidPlayToEndTimeNotification, item);
    }
    // A paused item reports nothing new. The last time starts at -1, so that position 0 is
    // reported too.
    if (busNum() == 1 && now != mLastReportedTime) {
        mLastReportedTime = now;
        currentPlayLocation = now;
        timeChanged();
    }
}

void HVPlayer::timeChanged() {
    double length = movieTimeLength_;
    if (std::isnan(length)) {
        length = 0;
        movieTimeLength_ = 0;
    }
    const double position = currentPlayLocation;
    const double remaining = length - position;
    if (!forTransition() && mServices.stageView) {
        mServices.stageView->updateCounterWithTime(static_cast<float>(position), static_cast<float>(remaining));
    }
    if (length == 0) return;
    PlayerViewController* vc = mServices.viewController;
    if (!vc) return;
    if (vc->autoNextScene()) {
        const double fade = mFadeTransitionDuration;
        // The 0.1 s is added so that the fade can finish before the clip does. A fade of 1.0 gives
        // d = 1.1, so a 10 s clip moves on at 8.9 s. With no fade it moves on at the end. A clip
        // of 1 + d seconds or less never triggers this, and the flag allows one trigger per
        // setItem.
        const double d = fade > 0 ? fade + 0.1 : 0;
        if (length > 1 + d && remaining <= d && !startedTransitionToNextScene) {
            startedTransitionToNextScene = true;
            DispatchQueue::main().async([vc] { vc->nextSceneWithinFolder(); });
            HalvoLog("nextScene!");
        }
    } else if (vc->autoStop() && vc->running() && !vc->starting() && !vc->stopping() && !forTransition()) {
        const double fade = mEndFadeDuration;
        if (length > 1 + fade && remaining <= fade) {
            DispatchQueue::main().async([vc] {
                // There is no flag for the stop, so several ticks may queue this block before the
                // first one runs. Testing again here keeps a later one from toggling a broadcast
                // that is already stopping.
                if (vc->running() && !vc->starting() && !vc->stopping()) {
                    HalvoLog("autostop!");
                    vc->doStartStop(false);
                }
            });
        }
    }
}

void HVPlayer::playerItemDidReachEnd(const HVPlayerItemRef& item) {
    if (!item || item != currentItem()) return;
    const bool loop =
        mServices.sceneController && isYes(mServices.sceneController->settingForCurrentScene("LOOP_VIDEO"));
    // Compares the asked-for rate, as the item itself is already at 0. Only normal speed loops: a
    // clip played at 0.5 or 2 pauses at its end even with the setting on.
    if (loop && myRate == 1.0f) {
        seekToSeconds(0, false);
        startPlaying();
    } else {
        pausePlayback();
        if (mServices.stageView) mServices.stageView->updatePlayPauseButton();
    }
}

// ---- audio ----------------------------------------------------------------------

void HVPlayer::startAudioThread() {
    // One thread serves all items of the player, so later setItem calls find it joinable and
    // return. Its 10 ms sleep is shorter than the 23 ms of one chunk, which lets it keep the lead.
    if (mEnded || mAudioThread.joinable()) return;
    mAudioThreadStop = false;
    mAudioThread = std::thread([this] {
        while (!mAudioThreadStop) {
            pumpAudio();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void HVPlayer::stopAudioThread() {
    mAudioThreadStop = true;
    if (mAudioThread.joinable()) mAudioThread.join();
}

void HVPlayer::pumpAudio() {
    std::lock_guard<std::mutex> pumping(mAudioMutex);
    AudioFeed& feed = *mAudioFeed;
    HVPlayerItemRef item = currentItem();
    if (!item || item->audioMixTrack() < 0 || item->status() == PlayerItemStatus::Failed) {
        feed.item.reset();
        feed.decoder.reset();
        return;
    }
    // feed.item is set even when the decoder fails to open, so a bad track is not opened again on
    // each pass. The seek count is read before the current time, so a seek in between shows up as
    // a changed count later.
    if (feed.item != item) {
        feed.item = item;
        int error = 0;
        feed.decoder = MovieAudioDecoder::open(item->path(), item->audioMixTrack(), kAudioSampleRate, &error);
        feed.seekCount = item->seekCount();
        feed.ended = false;
        if (feed.decoder) feed.decoder->seek(item->currentTime());
    }
    if (!feed.decoder || item->rate() == 0) return;
    const double now = item->currentTime();
    // With the item at 10.0 s, a decoder at 9.4 is moved by a seek, while one at 9.8 catches up by
    // reading.
    if (item->seekCount() != feed.seekCount || std::fabs(feed.decoder->position() - now) > 0.5) {
        // A seek, or the audio fell behind (or ran ahead of) the time line.
        feed.seekCount = item->seekCount();
        feed.decoder->seek(now);
        feed.ended = false;
    }
    // At most 16 chunks, about 0.37 s of sound, are read in one pass, so catching up stays
    // bounded.
    for (int chunks = 0; chunks < 16 && !feed.ended && feed.decoder->position() < now + kAudioLead; ++chunks) {
        processTap(kAudioChunkFrames);
    }
}

void HVPlayer::processTap(uint32_t frames) {
    AudioFeed& feed = *mAudioFeed;
    std::shared_ptr<PlayerAudioTap> tap = feed.item ? feed.item->audioTap() : nullptr;
    // Source callback for the tap, run either by the audio engine or directly below. It hands out
    // pointers into the feed's buffers, so the samples must be used before the next pull.
    // pumpAudio has already made sure there is a decoder and holds mAudioMutex.
    auto pull = [&feed](uint32_t count, audio::AudioBufferList* ioData, uint32_t* framesOut,
                        PlayerTapTimeRange* range) -> int32_t {
        // The buffers hold one chunk, so a larger request is cut down to it.
        count = std::min<uint32_t>(count, kAudioChunkFrames);
        double start = 0;
        const uint32_t got = feed.decoder->read(feed.left.data(), feed.right.data(), count, &start);
        if (got == 0) feed.ended = true;
        // One buffer per channel rather than interleaved samples. A full chunk is 1024 * 4 = 4096
        // bytes in each.
        ioData->mNumberBuffers = 2;
        float* channels[2] = {feed.left.data(), feed.right.data()};
        for (int i = 0; i < 2; ++i) {
            ioData->mBuffers[i].mNumberChannels = 1;
            ioData->mBuffers[i].mData = channels[i];
            ioData->mBuffers[i].mDataByteSize = got * sizeof(float);
        }
        if (framesOut) *framesOut = got;
        if (range) *range = PlayerTapTimeRange{start, got / kAudioSampleRate, got > 0};
        return 0;
    };
    audio::AudioBufferList list;
    uint32_t framesOut = 0;
    if (busNum() == 1 && tap.get() != gActiveBus1Tap.load()) {
        // Not the bus-1 tap: the audio plays on without reaching the bus.
        pull(frames, &list, &framesOut, nullptr);
        return;
    }
    std::lock_guard<std::mutex> lock(tapLock());
    PlayerAudioEngine* engine = mServices.audioEngine;
    if (engine && engine->running()) {
        engine->processMovieTapAudio(pull, frames, &list, &framesOut, busNum(), tapASBD());
    } else {
        // The samples are dropped, but reading them keeps the decoder in step with the item, so
        // sound resumes at the right place once the engine runs.
        const int32_t error = pull(frames, &list, &framesOut, nullptr);
        if (error != 0) HalvoLog("MTAudioProcessingTapGetSourceAudio: %d", error);
    }
}

}  // namespace hv
