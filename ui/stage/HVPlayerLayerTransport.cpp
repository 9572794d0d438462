// The stage's movie source: its two players, their exchange at a completed
// transition, the transport's buttons, scrub bar, volume bar and time texts.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QUrl>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "foundation/HalvoLogger.h"
#include "scenes/model/HVOverlay.h"
#include "platform/foundation/Dispatch.h"
#include "ui/stage/HVPlayerLayer.h"

namespace hv {

// Plays the stage's movie with two players, mPlayer for the current one and mPlayer2 for the
// transition, which completeTransition exchanges. setupPlayer has to run first; until then the
// transport finds no player to act on. mStageLock guards the two pointers and is recursive, since
// some methods call others while holding it. Calls that could wait on another thread, such as
// ending playback or telling the listener, work on copies after the lock is released. Updates that
// may come from other threads reach the stage's texts and images through the main queue.
void HVPlayerLayer::setupPlayer() {
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        // A second call leaves here, so existing players are kept and the listener isn't told
        // again.
        if (mPlayer) return;
        HalvoLog("setupPlayer");
        // A copy is filled in, so the stored services stay without the stage view.
        HVPlayerServices services = mPlayerServices;
        services.stageView = this;
        mPlayer = HVPlayer::initWithBus(1, services);
        mPlayer2 = HVPlayer::initWithBus(1, services);
        if (mPlayer2) mPlayer2->setForTransition(true);
    }
    // Called with the lock released, so a listener that waits for another thread can't block one
    // that needs the stage.
    if (onPlayersChanged) onPlayersChanged(mPlayer, mPlayer2);
    (void)updateOutline();
    updateSettingsButtons();
}

void HVPlayerLayer::endPlayers() {
    // The copies keep both players alive until they have ended, even if the members change
    // meanwhile.
    std::shared_ptr<HVPlayer> current, transition;
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        current = mPlayer;
        transition = mPlayer2;
    }
    // Outside the stage's lock: a pull under way may be waiting for it.
    if (current) current->endPlayback();
    if (transition) transition->endPlayback();
}

void HVPlayerLayer::completeTransition() {
    std::shared_ptr<HVPlayer> current, transition;
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        // The roles belong to the player objects, so both flags are set again after the swap: the
        // old transition player goes from true to false, the old current one from false to true.
        std::swap(mPlayer, mPlayer2);
        if (mPlayer) mPlayer->setForTransition(false);
        if (mPlayer2) mPlayer2->setForTransition(true);
        current = mPlayer;
        transition = mPlayer2;
    }
    if (onPlayersChanged) onPlayersChanged(current, transition);
}

// Returns a shared reference taken under the lock, so the caller's player stays alive through a
// later swap.
std::shared_ptr<HVPlayer> HVPlayerLayer::player() {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    return mPlayer;
}

std::shared_ptr<HVPlayer> HVPlayerLayer::player2() {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    return mPlayer2;
}

void HVPlayerLayer::setItemForPath(const std::optional<std::string>& path) {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    if (!mPlayer) return;
    // A path that gives no item leaves the present movie and the timers as they are.
    if (HVPlayerItemRef item = mPlayer->playerItemForPath(path)) {
        updatePlayPauseButton();
        mPlayer->setItem(item);
        mPipShowTimer.stop();
        mPipHideTimer.stop();
    }
}

void HVPlayerLayer::setTransitionItemForPath(const std::optional<std::string>& path) {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    if (!mPlayer2) return;
    // Unlike setItemForPath, this clears the item when there is no path or when no item can be
    // made for it.
    mPlayer2->setItem(path ? mPlayer2->playerItemForPath(path) : nullptr);
}

void HVPlayerLayer::clearMovieItem() {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    // Only the current player is emptied; the transition player keeps its item.
    if (mPlayer) mPlayer->setItem(nullptr);
    mItems["pipOutlineLayer"].hidden = true;
    update();
}

void HVPlayerLayer::forceFrame() {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    if (mPlayer) mPlayer->getAMovieFrame(false);
}

void HVPlayerLayer::setOutputDevice(const std::optional<std::string>& uid) {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    // Both players get the device, otherwise the sound could move to another one when a transition
    // swaps them.
    if (mPlayer) mPlayer->setAudioOutputDeviceUniqueID(uid);
    if (mPlayer2) mPlayer2->setAudioOutputDeviceUniqueID(uid);
}

void HVPlayerLayer::playPause(bool dontRewind) {
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        if (mPlayer) mPlayer->playPause(dontRewind);
    }
    updatePlayPauseButton();
}

void HVPlayerLayer::ff() {
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        if (!mPlayer) return;
        // A stopped or rewinding player is started first, and the rate is read again afterwards,
        // so fastForwardRate works from the rate that start left.
        if (mPlayer->rate() <= 0) mPlayer->startPlaying();
        mPlayer->startPlayback(stage::fastForwardRate(mPlayer->rate()));
    }
    updatePlayPauseButton();
}

void HVPlayerLayer::rw() {
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        if (!mPlayer) return;
        // A stopped or forward player goes to -1 first: from 1 the next rate is rewindRate(-1),
        // while a player already at -2 goes straight to rewindRate(-2).
        if (mPlayer->rate() >= 0) mPlayer->setRate(-1);
        mPlayer->setRate(stage::rewindRate(mPlayer->rate()));
    }
    updatePlayPauseButton();
}

void HVPlayerLayer::updatePlayPauseButton() {
    float rate = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        if (mPlayer) rate = mPlayer->myRateValue();
    }
    // mPlaying remembers which picture is up, so the image changes only between zero and non-zero.
    // A rewind at -2 counts as playing; no player counts as stopped.
    if (rate == 0 && mPlaying) {
        mItems["playButton"].image = "play";
        mPlaying = false;
    } else if (rate != 0 && !mPlaying) {
        mItems["playButton"].image = "pause";
        mPlaying = true;
    }
    update();
}

void HVPlayerLayer::updateCounterWithTime(float position, float remaining) {
    // The layer may be destroyed before the queue gets to this; the QPointer is then null and the
    // update is dropped.
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this), position, remaining] {
        if (!self) return;
        // The casts cut off fractions, so 61.9 seconds is formatted as 61.
        self->mItems["timeTextLayer"].text = stage::formatTime(int(position), false);
        self->mItems["timeTextLayer2"].text = stage::formatTime(int(remaining), true);
        self->update();
    });
}

void HVPlayerLayer::updateScrubBar() {
    std::shared_ptr<HVPlayer> current = player();
    // Runs outside the stage's lock, on the reference that player() returned.
    if (current) current->timeChanged();
}

void HVPlayerLayer::scrubStep(image::Point p) {
    std::lock_guard<std::recursive_mutex> guard(mStageLock);
    if (!mPlayer) return;
    const image::Rect bar = stageFrame("scrubBarLayer");
    const std::optional<double> t = stage::scrubTime(p.x - bar.x, bar.width, mPlayer->movieTimeLength());
    // Leaves before the pause, so a point that gives no time doesn't interrupt the movie.
    if (!t) return;
    // Paused before the seek so the movie doesn't run on from the chosen place. Playing isn't
    // resumed here.
    mPlayer->pausePlayback();
    mPlayer->seekToSeconds(float(*t), true);
    update();
}

void HVPlayerLayer::volumeStep(image::Point p) {
    const image::Rect bar = stageFrame("volumeLayer");
    const stage::LevelStep step = stage::levelStep(p.x - bar.x, p.x - bar.x, bar.width);
    if (mController) mController->setMovieVolume(step.value);
    updateSpeakerButton();
    update();
}

void HVPlayerLayer::loopOptionsNothingPicked() {
    if (!mController) return;
    mController->setLoopVideo(false);
    mController->setAutoNextScene(false);
    mController->setAutoStop(false);
    updateSettingsButtons();
}

// The three end-of-movie settings exclude each other. The other two are cleared before this one is
// set, so no two are on even between the calls.
void HVPlayerLayer::loopOptionsLoopPicked() {
    if (!mController) return;
    mController->setAutoNextScene(false);
    mController->setAutoStop(false);
    mController->setLoopVideo(true);
    updateSettingsButtons();
}

void HVPlayerLayer::loopOptionsNextScenePicked() {
    if (!mController) return;
    mController->setLoopVideo(false);
    mController->setAutoStop(false);
    mController->setAutoNextScene(true);
    updateSettingsButtons();
}

void HVPlayerLayer::loopOptionsStopPicked() {
    if (!mController) return;
    mController->setLoopVideo(false);
    mController->setAutoNextScene(false);
    mController->setAutoStop(true);
    updateSettingsButtons();
}

// ---- Movie and countdown overlays ----

void HVPlayerLayer::movieOverlayPlayPause(bool dontRewind, const std::shared_ptr<HVOverlay>& overlay) {
    if (!overlay) return;
    {
        std::lock_guard<std::recursive_mutex> guard(mStageLock);
        const double now = HVOverlay::timeIntervalSinceReferenceDate();
        // Resuming moves the start time by the whole seconds of the pause: start 100, paused at
        // 130, now 150.7 gives 100 + 20 = 120, so about 30 seconds have run, as before. A pause
        // time later than now adds 0, so the start never moves back.
        if (overlay->movieIsPlaying()) {
            overlay->setPausedTime(now);
        } else {
            // Clocks and countdowns go on from where they stopped.
            overlay->setStartTime(overlay->startTime() + std::max(0.0, std::trunc(now - overlay->pausedTime())));
            if (!dontRewind) {
                // A tenth of a second counts as the end: in a 60 second movie 59.95 goes back to
                // the start, while 59.8 plays on.
                if (overlay->isMovie() && overlay->movieCurrentTime() + 0.1 >= overlay->movieDuration())
                    overlay->movieSeekToSeconds(0);
                if (overlay->isCountdown() && overlay->countdownExpired()) {
                    // An expired countdown starts over: both times get the same whole second, so
                    // nothing of it has run yet.
                    overlay->setPausedTime(std::trunc(now));
                    overlay->setStartTime(std::trunc(now));
                }
            }
        }
        // Turned over last, because the branches above need the old state to tell a pause from a
        // resume.
        overlay->setMovieIsPlaying(!overlay->movieIsPlaying());
    }
    // The lock is released before the controller and the buttons are told.
    if (mController) mController->overlaysChanged();
    updateMovieOverlayPlayPauseButton(overlay);
    updateCountdownPlayPauseButton(overlay);
}

// Either may come from the overlays' threads: the images change on the main queue.
void HVPlayerLayer::updateCountdownPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) {
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this), overlay] {
        // The action overlay may have changed while this waited in the queue; a late answer for
        // another overlay must not alter the button.
        if (!self || !overlay || overlay != self->mActionOverlay) return;
        self->mItems["countdownPlayButton"].image = overlay->movieIsPlaying() ? "pause" : "play";
        self->update();
    });
}

void HVPlayerLayer::updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) {
    // The handler holds the overlay and reads its state when it runs, so after several quick
    // toggles the button shows the latest one.
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this), overlay] {
        if (!self || !overlay || overlay != self->mActionOverlay) return;
        self->mItems["movieOverlayPlayButton"].image = overlay->movieIsPlaying() ? "pause" : "play";
        self->update();
    });
}

void HVPlayerLayer::updateMovieOverlayScrubBar() {
    // Carries no position; it only asks for a repaint on the main queue.
    DispatchQueue::main().async([self = QPointer<HVPlayerLayer>(this)] {
        if (self) self->update();
    });
}

// ---- The file manager ----

void HVPlayerLayer::showInFolder(const std::string& path) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of file URLs and a startup id, which is left empty.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
    // Doesn't wait for the reply and drops it, so the stage isn't held up and a desktop without
    // this service gives no message here.
    QDBusConnection::sessionBus().asyncCall(call);
}

}  // namespace hv
