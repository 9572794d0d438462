// Go Vida and End: the start through the current destination, the engine's
// start and the recording, the immediate and the buffered stop, the end
// message, the counter and the comment-polling thread.
#include "app/controller/ViewController.h"

#include <cassert>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include <QDateTime>
#include <QLocale>

#include "app/controller/NoLiveEngine.h"
#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "destinations/SettingsKeys.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// The format must contain one %s and no other conversion, since a single string is passed. Results
// longer than 1023 characters are cut off.
std::string printf1(const char* format, const std::string& a) {
    char text[1024];
    std::snprintf(text, sizeof text, format, a.c_str());
    return text;
}

}  // namespace

// ---- Predicates ----

bool ViewController::running() { return mGoLive.get().runningWith(liveEngine().isStreaming()); }

// Either side can be stopping first, so both the controller's flag and the engine are asked.
bool ViewController::stopping() { return mGoLive.get().mStoppingNow || liveEngine().stopping(); }

bool ViewController::streamingCanStart() {
    return !showingWelcomeMessage() && !showingEndMessage() && !displayingEULA() && hasAMic();
}

// Works on one copy of the state, so the flags belong to the same moment. Logging out is refused
// not only while live but also during a start, during a stop and while a stop waits for YouTube.
bool ViewController::dontAllowLogout() {
    const GoLiveState s = mGoLive.get();
    return s.runningWith(liveEngine().isStreaming()) || s.mStarting || liveEngine().stopping() || s.mStopping ||
           s.stopAfterWaitingForYouTube;
}

// ---- Texts ----

std::string ViewController::earlyText(long seconds) {
    // Negative values count as 0, and minutes are rounded down: 59 gives "59 seconds", 119 "1
    // minute" and 150 "2 minutes".
    if (seconds < 0) seconds = 0;
    if (seconds < 60) return std::to_string(seconds) + " seconds";
    if (seconds < 120) return "1 minute";
    return std::to_string(seconds / 60) + " minutes";
}

// Takes seconds since the Unix epoch, the unit of now() and of the scheduled start times, and
// formats them in local time with the system's locale.
std::string ViewController::longDateShortTime(double seconds) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0));
    const QLocale locale = QLocale::system();
    return (locale.toString(when.date(), QLocale::LongFormat) + " " +
            locale.toString(when.time(), QLocale::ShortFormat))
        .toStdString();
}

std::string ViewController::shortTime(double seconds) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0));
    return QLocale::system().toString(when.time(), QLocale::ShortFormat).toStdString();
}

// Splits at the last slash: "server/app/abc" gives the server "server/app" and the key "abc". When
// the address ends in a slash both outputs have been written although the result is false, so use
// them only after true.
bool ViewController::splitStreamURL(const std::string& url, std::string& server, std::string& key) {
    const auto slash = url.rfind('/');
    if (slash == std::string::npos) return false;
    key = url.substr(slash + 1);
    server = url.substr(0, slash);
    // An address ending in "/" names no stream: refused like one without "/".
    return !key.empty();
}

Value ViewController::maskedStreamDict(const Value& dict) {
    if (!dict.is_object()) return dict;
    Value masked = dict;
    for (const char* name : {"stream_url", "secure_stream_url"}) {
        if (!masked.contains(name) || !masked[name].is_string()) continue;
        const std::string url = masked[name].get<std::string>();
        const auto slash = url.rfind('/');
        if (slash != std::string::npos) rememberSecret(url.substr(slash + 1));
        masked[name] = slash == std::string::npos ? std::string("(no stream key)") : url.substr(0, slash + 1) + "****";
    }
    if (masked.contains("loginPass")) {
        if (masked["loginPass"].is_string()) rememberSecret(masked["loginPass"].get<std::string>());
        masked["loginPass"] = "****";
    }
    return masked;
}

// ---- The button ----

void ViewController::loginLogout(Sender sender) {
    // A press does nothing while a sheet is attached to the main window. After that, a destination
    // that needs a login gets it first, and only then does the press count as start or end. Only
    // the main button is passed on as a real press, which is what brings in the confirmation
    // before ending.
    if (view().hasAttachedSheet(AlertHost::MainWindow)) return;
    HalvoLog("the button got pressed");
    messageOkClicked(false);
    HVDestination* d = currentDestination();
    if (!d) return;
    if (d->hasLogin() && !d->loggedIn()) {
        doLogin();
        return;
    }
    doStartStop(sender == Sender::MainButton);
}

// Withdraws the first press of End, so the next press asks for confirmation again.
void ViewController::cancelEnding() {
    mGoLive.set(&GoLiveState::mDoubleCheckedStop, false);
    setupButtonUI();
}

// One entry for both directions: the state decides whether this starts or ends. The argument tells
// a press of the main button from a call by other code; only a press needs confirming, clears the
// saved broadcast and resets the retry count.
void ViewController::doStartStop(bool pressed) {
    HalvoLog("doStartStop");
    // mStopping stays set until the buffered stop has completed, so calls arriving during the fade
    // or the drain are ignored.
    if (liveEngine().stopping() || mGoLive.get().mStopping) return;
    HalvoLog("actualDoStartStop");
    HVDestination* d = currentDestination();
    if (!d) return;
    const std::optional<double> startTime = d->vidaStartTime();
    // Seconds until the scheduled start, negative when it has passed and 0 when no time is set.
    const double interval = startTime ? *startTime - now() : 0.0;

    // 1200 s is the 20 minutes named in the message. A start 1500 s away is refused here; one 900
    // s away goes on to the early-start question if a scheduled broadcast is picked.
    if (!running() && startTime && interval > 1200) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "This live video is scheduled for %s.\n\nOnce the countdown reaches %d minutes you'll be able "
                      "to click this button to go live early.",
                      longDateShortTime(*startTime).c_str(), 20);
        generalErrorHappened("It's Not Time Yet", text);
        return;
    }
    // A preview in the middle of a YouTube transition is not stopped now. The wish is remembered
    // and acted on after the wait.
    if (d->isPreviewing() && waitingForYouTube()) {
        HalvoLog("not ending the preview, because we're busy transitioning");
        setStopAfterWaitingForYouTube(true);
        setupButtonUI();
        return;
    }

    const GoLiveState state = mGoLive.get();
    if (state.mStarting || state.runningWith(liveEngine().isStreaming())) {
        // End.
        if (pressed) {
            // The first press only sets the flag and redraws the button; the second one finds it
            // set and ends the broadcast. Previews end without this step.
            if (!state.mDoubleCheckedStop && !d->isPreviewing()) {
                HalvoLog("double checking");
                mGoLive.set(&GoLiveState::mDoubleCheckedStop, true);
                live().hideJoinNote();
                setupButtonUI();
                return;
            }
            d->clearSavedBroadcastInfo();
        }
        mGoLive.change([pressed](GoLiveState& s) {
            if (pressed) s.mRetriesAfterRTMPFailure = 0;
            s.mStarting = false;
            s.mStopping = true;
            s.mDoubleCheckedStop = false;
        });
        setupButtonUI();
        hideWebViewWithError(0);
        // mStopping has already been set, so the button shows the ending while the actual stop
        // waits for the transition.
        if (waitingForYouTube()) {
            HalvoLog("not ending the live, because we're busy transitioning");
            setStopAfterWaitingForYouTube(true);
            return;
        }
        const bool previewing = d->isPreviewing();
        const float fade = previewing ? 0.0f : d->fadeOutDuration();
        const float wait = previewing ? 0.0f : d->waitSecondsAtEnd();
        // The end is a chain: the engine fades out and waits, then the buffered stop runs, and its
        // handler finally clears mStopping. If the handler were not called, doStartStop() would
        // keep returning at its top.
        liveEngine().fadeOut(true, fade, wait, [this] {
            stopFinishingBufferWithAsyncCompletionHandler([this](bool) {
                if (recordOnly() || usingStreamKey()) updateCopyLinkMenus();
                hideTheControls();
                mGoLive.set(&GoLiveState::mStopping, false);
                setupButtonUI();
            });
        });
        return;
    }

    // Start.
    if (pressed) {
        d->clearSavedBroadcastInfo();
        mGoLive.set(&GoLiveState::mRetriesAfterRTMPFailure, 0);
    }
    const bool scheduled = d->scheduledPicked();
    mGoLive.set(&GoLiveState::earlyStart, false);
    // From 5 s before the scheduled time the broadcast starts without a question, and its start
    // time is moved to now. Earlier than that the user is asked first.
    if (interval >= 5 && scheduled) {
        // The fraction is dropped, so 150.7 s becomes 150 and reads "2 minutes". Because of the
        // check at the top, the value is at most 1200 here.
        const long s = std::max(0L, long(interval));
        char text[512];
        std::snprintf(text, sizeof text,
                      "This broadcast is scheduled for %s. Would you like to go live now (%s early)?",
                      shortTime(*startTime).c_str(), earlyText(s).c_str());
        view().beginSheet(AlertHost::MainWindow, {"Go Vida Early?", text, {"Go Vida Now", "Cancel"}},
                          [this](int answer, bool) {
                              // Any answer but the first button leaves everything as it was;
                              // mStarting has not been set yet.
                              if (answer != 1) return;
                              // Asked for again, because the destination may have changed while
                              // the sheet was open.
                              HVDestination* current = currentDestination();
                              if (current) current->setVidaStartTime(now());
                              mGoLive.change([](GoLiveState& s) {
                                  s.mStarting = true;
                                  s.earlyStart = true;
                              });
                              setupButtonUI();
                              start();
                          });
        return;
    }
    const bool nearOrPast = interval < 5 && scheduled;
    if (nearOrPast) d->setVidaStartTime(now());
    mGoLive.change([nearOrPast](GoLiveState& s) {
        s.mStarting = true;
        if (nearOrPast) s.earlyStart = true;
    });
    setupButtonUI();
    start();
}

// ---- Starting ----

void ViewController::start() {
    HalvoLog("start");
    HVDestination* d = currentDestination();
    if (!d) return;
    if (d->hasLogin() && !d->loggedIn())
        doLogin();
    else
        startStreamSheet();
}

// Starts directly unless there is a broadcast to resume. The question is asked only when no
// scheduled broadcast is picked, the destination supports resuming, no broadcast ID is saved, a
// broadcast is in progress and the aspect matches.
void ViewController::startStreamSheet() {
    saveDescContents();
    live().saveSponsorID();
    HVDestination* d = currentDestination();
    if (!d) return;
    if (d->scheduledPicked() || !d->hasResuming() || d->savedBroadcastID() || d->theresAVidaInProgress().is_null() ||
        !d->savedBroadcastIDAspectMatchedCurrentAspect()) {
        startWith(false);
        return;
    }
    // Nothing is starting while the question is open, so the flag is taken back first.
    mGoLive.set(&GoLiveState::mStarting, false);
    askAboutResuming(true, true);
}

void ViewController::startWith(bool seamless) {
    HVDestination* d = currentDestination();
    if (!d) return;
    if (d->hasLogin() && !d->loggedIn()) {
        HalvoLog("can't start because not logged in.");
        return;
    }
    // A recording has no service to ask for an address. The fixed text contains a slash so that
    // splitStreamURL() accepts it: server and key both become "nowhere".
    if (d->recordOnly()) {
        d->clearComments();
        startStreamWithDict(Value{{"stream_url", "nowhere/nowhere"}}, false, false);
        return;
    }
    // Clears what an earlier run left behind. An old mRTMPErrorHappened in particular would make
    // the next stop skip telling the service that the broadcast has ended.
    mGoLive.change([](GoLiveState& s) {
        s.mDoubleCheckedStop = false;
        s.mStopping = false;
        s.mStarting = true;
        s.mRTMPErrorHappened = false;
    });
    // Other destinations prepare the broadcast themselves and later call startStreamWithDict()
    // with the address, possibly from another thread.
    if (!usingStreamKey()) {
        d->startWithTitle(vidaTitle(), vidaDesc(), seamless);
        return;
    }
    startWithStreamKey(seamless);
}

// A source set in streamKeyAddressSource takes precedence over the window. The result is empty
// when the destination, its window or a complete address is missing, and startWithStreamKey()
// turns that into an error message.
std::optional<ViewController::StreamKeyAddress> ViewController::streamKeyAddress() {
    if (streamKeyAddressSource) return streamKeyAddressSource();
    auto* d = dynamic_cast<HLStreamKeyDestination*>(destination(DestinationKind::StreamKey));
    auto window = d ? d->streamKeyWindow() : nullptr;
    if (!window) return std::nullopt;
    std::optional<std::string> url = window->fullPathForURL();
    if (!url) return std::nullopt;
    return StreamKeyAddress{*url, window->loginPass()};
}

void ViewController::startWithStreamKey(bool seamless) {
    if (HVDestination* d = currentDestination()) d->clearComments();
    const std::optional<StreamKeyAddress> address = streamKeyAddress();
    if (!address) {
        // Stopping first clears mStarting, so the button is back to its idle state when the
        // message appears.
        stop();
        generalErrorHappened("Unable to Use Stream Key", "Check the stream url and key.");
        return;
    }
    Value dict{{"stream_url", address->url}};
    if (address->loginPass) dict["loginPass"] = *address->loginPass;
    // A seamless start also counts as resuming, so the same flag is passed for both.
    startStreamWithDict(dict, seamless, seamless);
}

int ViewController::startStreamWithDict(const Value& dict, bool resuming, bool seamless) {
    return startStreamWithDict(dict, resuming, false, seamless);
}

// Prefers the secure address when it is forced or set in the preferences, and falls back to the
// plain one when no secure address is given. The result is empty when neither is a string, and
// splitStreamURL() then refuses it.
std::string ViewController::streamURLForObject(const Value& dict, bool forceSSL) {
    if ((forceSSL || useSSL()) && dict.contains("secure_stream_url") && dict["secure_stream_url"].is_string()) {
        HalvoLog("getting secure stream URL");
        return dict["secure_stream_url"].get<std::string>();
    }
    HalvoLog("getting plain stream URL");
    return dict.contains("stream_url") && dict["stream_url"].is_string() ? dict["stream_url"].get<std::string>() : "";
}

// Off the main thread the call is queued and returns 0, which only means that it was accepted.
// Failures are therefore shown from here and from failedStart(), not left to the caller.
int ViewController::startStreamWithDict(const Value& dict, bool resuming, bool forceSSL, bool seamless) {
    // The start reaches the windows (the streaming change, the buttons): it
    // runs on the main thread whichever thread a destination answered on.
    if (!DispatchQueue::main().isCurrent()) {
        onMain([this, dict, resuming, forceSSL, seamless] { startStreamWithDict(dict, resuming, forceSSL, seamless); });
        return 0;
    }
    // A seamless start continues the earlier run, so it keeps the note that this run began as a
    // preview.
    if (!seamless) mGoLive.set(&GoLiveState::mWasPreviewing, false);
    setWaitingForYouTube(false);
    HalvoLog("startStreamWithDict resuming: %d seamless: %d", resuming ? 1 : 0, seamless ? 1 : 0);
    const std::string url = streamURLForObject(dict, forceSSL);
    setShouldShowEndMessage(false);
    std::string server, key;
    if (!splitStreamURL(url, server, key)) {
        HalvoLog("dict was %s", maskedStreamDict(dict).dump().c_str());
        generalErrorHappened("Unable To Start Streaming", "An unknown error occurred.");
        hideWebViewWithError(345);
        stop();
        return 1;
    }
    HVDestination* d = currentDestination();
    const bool previewing = d && d->isPreviewing();
    if (previewing) {
        HalvoLog("Starting a preview");
        mGoLive.set(&GoLiveState::mWasPreviewing, true);
    } else if (d) {
        // Saved so that the broadcast can be found again for resuming; previews are not kept.
        d->saveBroadcastID();
    }
    hideWebViewWithError(0);
    // Must be read before startStream(), which sets the count back to 0 on both success and
    // failure.
    const bool wasReconnecting = mGoLive.get().mRetriesAfterRTMPFailure != 0;
    std::optional<std::string> loginPass;
    if (dict.contains("loginPass") && dict["loginPass"].is_string()) loginPass = dict["loginPass"].get<std::string>();
    const int err = startStream(server, key, loginPass, !resuming, seamless);
    if (err != 0) {
        failedStart(err, resuming, wasReconnecting);
        return err;
    }
    if (!seamless && d) d->updateVideo(false);
    const bool recordOnlyRun = d && d->recordOnly();
    // A preview is not recorded, and a seamless start does not begin a second recording.
    if ((liveEngine().recordIt() || recordOnlyRun) && !previewing && !seamless)
        liveEngine().startRecording();
    else
        HalvoLog("not doing startRecording, recordIt: %d, previewing: %d, seamles %d", liveEngine().recordIt() ? 1 : 0,
                 previewing ? 1 : 0, seamless ? 1 : 0);
    // The broadcast ID is copied, because the transitions run a second later. They check again by
    // then whether the stream is still running.
    if (d) {
        const std::string broadcast = d->broadcastID().value_or("");
        if (previewing)
            after(1.0, [this, broadcast] { transitionToTesting(broadcast); });
        else if (!resuming && d->isTesting())
            after(1.0, [this, broadcast] { transitionToVida(broadcast); });
        if (!previewing) d->setLastCommentCheck();
        d->checkViews();
        d->checkComments(true);
    }
    return 0;
}

// Cleans up and chooses the message. A failed reconnection offers another try and keeps the saved
// broadcast; a failed resume and a failed first start clear it.
void ViewController::failedStart(int err, bool resuming, bool wasReconnecting) {
    (void)err;
    // set() returns the previous value. It has to be taken before stop(), which clears the flag,
    // and it keeps the last message silent when the user had already ended the start.
    const bool wasStarting = mGoLive.set(&GoLiveState::mStarting, false);
    stop();
    HVDestination* d = currentDestination();
    if (resuming) {
        videoErrors();
        if (wasReconnecting) {
            retryErrorHappened("Streaming Error",
                               "Streaming stopped because of an error. Would you like to try resuming the broadcast?");
            return;
        }
        if (d) d->clearSavedBroadcastInfo();
        generalErrorHappened("Unable To Resume Vida Stream",
                             "Sorry, Halvo Vida was not able to resume the previous live stream.");
        return;
    }
    if (d) d->clearSavedBroadcastInfo();
    if (wasStarting) generalErrorHappened("Unable To Start Streaming", "An unknown error occurred.");
}

int ViewController::startStream(const std::string& server, const std::string& key,
                                const std::optional<std::string>& loginPass, bool retry, bool seamless) {
    (void)retry;
    // Checking and resetting happen in one change, so an end that arrives at the same time is seen
    // either before or after both. A reconnection counts as wanted through its retry count, even
    // though mStarting is false.
    const bool ended = mGoLive.change([](GoLiveState& s) {
        if (!s.mStarting && s.mRetriesAfterRTMPFailure == 0) return true;
        s.mViewCount = 0;
        s.mShowedLoweredNote = false;
        return false;
    });
    if (ended) return 1;  // the start was ended meanwhile
    HalvoLog(recordOnly() ? "start Recording Only" : "start RTMP Stream");
    setStreamName();
    // Announced before the engine starts and taken back below if it fails, so each early return
    // after this line has to undo it too.
    setStreaming(true);
    // Vida Demo Mode: the screen is captured before the stream's first frame.
    if (demonstrateHalvoVidaConfirmed()) figureOutCaptureSessions();
    onMain([this] { live().autoPlayOverlays(); });
    const int err = liveEngine().startStream(server, key, loginPass, true, seamless);
    if (err != 0) {
        mGoLive.set(&GoLiveState::mRetriesAfterRTMPFailure, 0);
        setStreaming(false);
        if (demonstrateHalvoVidaConfirmed()) figureOutCaptureSessions();
        return err;
    }
    afterEngineStarted();
    return 0;
}

void ViewController::afterEngineStarted() {
    // A reconnection that succeeded gives the next failure its own attempt.
    const bool freshStart = mGoLive.change([](GoLiveState& s) {
        // exchange() returns the old retry count while setting it to 0. A count of 1 therefore
        // means a reconnection, for which the levels thread and the counter are not started again.
        s.mStarting = false;
        return std::exchange(s.mRetriesAfterRTMPFailure, 0) == 0;
    });
    if (freshStart) {
        live().startLevelsThread();
        startCounterTimer();
        figureOutCaptureSessions();
    }
    setupButtonUI();
    if (mDefaults->boolForKey(kAutoPlayKey) && currentSource() == 2) live().playMovieSource();
    onMain([this] { live().playSceneSound(); });
    // Held until stopCompleted() releases it.
    preventIdleSleep(true);
}

// Without a destination, or with one that gives no name, the stream is called "Halvo Vida".
void ViewController::setStreamName() {
    HVDestination* d = currentDestination();
    std::string name = d ? d->streamName() : "";
    liveEngine().setStreamName(name.empty() ? "Halvo Vida" : name);
}

// Called a second after the start, so it checks again that the stream runs and that the
// destination is still previewing.
void ViewController::transitionToTesting(const std::string& broadcastID) {
    HVDestination* d = currentDestination();
    if (running() && d && d->isPreviewing()) d->transitionToTestingOnceActive(broadcastID);
}

void ViewController::transitionToVida(const std::string& broadcastID) {
    HVDestination* d = currentDestination();
    if (running() && d) d->transitionToVidaOnceActive(broadcastID);
}

void ViewController::videoErrors() {
    if (HVDestination* d = currentDestination()) d->videoErrors(false);
}

// ---- Stopping ----

void ViewController::stop() { stopAndEnd(false); }

// The immediate stop, which does not drain the buffer. With endAtService the destination is told
// that the broadcast is over, unless the connection had failed; otherwise it only checks its
// broadcasts again.
void ViewController::stopAndEnd(bool endAtService) {
    mGoLive.set(&GoLiveState::mStarting, false);
    onMain([this] {
        live().closeHint();
        live().hideJoinNote();
    });
    HVDestination* d = currentDestination();
    // Even with nothing running the completion is carried out, so a start that failed early still
    // resets the button, the streaming state and the sleep setting.
    if (!running()) {
        HalvoLog("stop called while not running");
        stopCompleted();
        if (d) d->checkLives();
        mGoLive.set(&GoLiveState::mStarting, false);
        return;
    }
    if (liveEngine().stopping()) {
        HalvoLog("stop called while already stopping");
        return;
    }
    mGoLive.change([](GoLiveState& s) {
        s.mRetriesAfterRTMPFailure = 0;
        s.mStarting = false;
    });
    liveEngine().stop(false);
    // The error flag is read in the same change that ends the run, because stopCompleted() resets
    // it.
    const bool failed = mGoLive.change([](GoLiveState& s) {
        s.mRunning = false;
        return s.mRTMPErrorHappened;
    });
    HalvoLog("stop finished");
    if (d) {
        if (endAtService && !failed)
            d->updateVideo(true);
        else
            d->checkLives();
    }
    stopCompleted();
}

// The handler is called in each of the three cases: after the drain when a stop begins here, and
// at once when a stop is already under way or nothing is running. An immediate call therefore does
// not mean that the stream has finished.
void ViewController::stopFinishingBufferWithAsyncCompletionHandler(std::function<void(bool)> handler) {
    onMain([this] { live().closeHint(); });
    if (running() && !liveEngine().stopping()) {
        HalvoLog("stopFinishingBufferWithAsyncCompletionHandler");
        // The queue is created at the first buffered stop and reused. waitForFinish() blocks, so
        // it has to run away from the main thread.
        if (!mAsyncStopQueue) mAsyncStopQueue = std::make_unique<DispatchQueue>("asyncStop");
        mAsyncStopQueue->async([this, handler = std::move(handler)] { stopOnAsyncQueue(handler); });
        return;
    }
    if (running()) {
        HalvoLog("stopFinishingBufferWithAsyncCompletionHandler called while already stopping");
        liveEngine().fadeBackUp();
        if (handler) handler(true);
        return;
    }
    HalvoLog("stopFinishingBufferWithAsyncCompletionHandler called while not running");
    stopCompleted();
    mGoLive.set(&GoLiveState::finishingBeforeQuitting, false);
    liveEngine().fadeBackUp();
    if (handler) handler(true);
}

// On the "asyncStop" queue: the engine keeps sending for a moment, drains its
// ring, and is stopped at once when it has not finished within its wait.
void ViewController::stopOnAsyncQueue(std::function<void(bool)> handler) {
    mGoLive.set(&GoLiveState::mStarting, false);
    liveEngine().stop(true, [this](bool) {
        // After a connection error the service is not told that the broadcast ended; the
        // completion below only checks the broadcasts again.
        if (mGoLive.get().mRTMPErrorHappened) return;
        HalvoLog("rtmpEngine called our completion handler. stop destination");
        onMain([this] {
            if (HVDestination* d = currentDestination()) d->updateVideo(true);
        });
    });
    setupButtonUI();
    // A true result means that the wait ran out with the engine still busy, so it is stopped
    // without draining.
    if (liveEngine().waitForFinish()) {
        HalvoLog("rtmpEngine did not finish stopping stream. isStreaming: %d", liveEngine().isStreaming() ? 1 : 0);
        liveEngine().stop(false);
    }
    // The completion is queued before the controller stops reporting itself
    // running: whoever sees it stopped finds the completion on its way.
    onMain([this, handler = std::move(handler)] {
        // Tested before stopCompleted(), which clears the flag.
        if (mGoLive.get().mRTMPErrorHappened)
            if (HVDestination* d = currentDestination()) d->checkLives();
        stopCompleted();
        if (handler) handler(true);
    });
    mGoLive.set(&GoLiveState::mRunning, false);
}

// The empty block returns when the work queued before it has run. The completion that this work
// sent to the main thread may still be waiting there.
void ViewController::waitForAsyncStop() {
    if (mAsyncStopQueue) mAsyncStopQueue->sync([] {});
}

void ViewController::waitForConnectivityTest() {
    if (mConnectivityQueue) mConnectivityQueue->sync([] {});
}

// The common end of all stops, also called when nothing was running, so each step must tolerate
// being repeated.
void ViewController::stopCompleted() {
    HalvoLog("stopCompleted");
    figureOutCaptureSessions();
    // Decides about the end message and clears the request in one change, so a second completion
    // does not show it again. Quitting and a message postponed until after a sheet both hold it
    // back.
    const bool endMessageDue = mGoLive.change([](GoLiveState& s) {
        s.mRTMPErrorHappened = false;
        const bool due = !s.shouldShowEndMessageAfterSheet && s.shouldShowEndMessage && !s.finishingBeforeQuitting;
        s.shouldShowEndMessage = false;
        s.mRunning = false;
        return due;
    });
    preventIdleSleep(false);
    if (endMessageDue) displayEndMessage();
    setupButtonUI();
    setStreaming(false);
    // The demo capture ran while the stream was starting too: it ends now.
    if (demonstrateHalvoVidaConfirmed()) figureOutCaptureSessions();
    if (liveEngine().recordIt()) saveSRTFile();
    onMain([this] {
        hideTheControls();
        if (HVDestination* d = currentDestination()) d->stopSSE();
    });
    maybeQuitAfterMoment();
}

// The stop has completed: when Quit asked for it, the reply to the pending
// quit request follows 0.1 s later.
void ViewController::maybeQuitAfterMoment() {
    // set() returns the previous value, so of several completions only the first one gets past
    // this line and replies.
    if (!mGoLive.set(&GoLiveState::finishingBeforeQuitting, false)) return;
    // A stop that completed within the call is answered by the caller.
    if (mStopCallInProgress) return;
    if (onFinishedBeforeQuitting) {
        auto reply = onFinishedBeforeQuitting;
        after(0.1, reply);
    }
}

// ---- The end message ----

EndMessage ViewController::endMessageFor(const EndMessageInput& in) {
    // Depends only on its input. The YouTube button is offered when the destination is not
    // YouTube, and the recording is shown for record-only runs and for broadcasts recorded
    // alongside.
    EndMessage m;
    m.showYouTubeButton = !in.youTube;
    m.showDeleteButton = in.deleteable;
    m.showRecording = in.recordIt || in.recordOnly;
    if (in.recordOnly) {
        m.headline = "The recording has ended";
    } else if (in.facebook && in.ambientMode) {
        m.headline = "The ambient broadcast has ended";
    } else {
        m.headline = "The live broadcast has ended";
        // The sentence about the post appears only for destinations that support deletion, and not
        // for stream keys. A Facebook broadcast in ambient mode does not get it either, because it
        // is handled above.
        if (!in.streamKey && in.hasDelete) {
            m.showPost = true;
            m.text = printf1("The video is now a post on %s.", in.streamNameForEndMessage);
        }
    }
    m.headline += ".";
    return m;
}

void ViewController::displayEndMessage() {
    // The input is gathered on the main thread when the message is shown, so it describes the
    // destination at that moment and not at the time of the stop.
    onMain([this] {
        HalvoLog("showing end message");
        HVDestination* d = currentDestination();
        EndMessageInput in;
        in.recordOnly = recordOnly();
        in.recordIt = liveEngine().recordIt();
        in.youTube = d && d == destination(DestinationKind::YouTube);
        in.facebook = d && d == destination(DestinationKind::Facebook);
        in.streamKey = usingStreamKey();
        in.ambientMode = mDefaults->boolForKey(kAmbientModeKey);
        in.deleteable = d && d->deleteable();
        in.hasDelete = d && d->hasDelete();
        in.streamNameForEndMessage = d ? d->streamNameForEndMessage() : "";
        live().hideStageControls();
        mGoLive.change([](GoLiveState& s) {
            s.shouldShowEndMessage = false;
            s.shouldShowEndMessageAfterSheet = false;
            s.showingEndMessage = true;
        });
        live().showEndMessage(endMessageFor(in));
    });
}

// ---- The counter ----

void ViewController::startCounterTimer() {
    onMain([this] {
        // Cancels a pending tick first, so that a new start does not leave two chains of timers
        // running.
        if (mCounterTimer) runLoop().cancel(mCounterTimer);
        mCounterTimer = after(0.5, [this] { secondsWhileRunning(); });
    });
}

// Ticks every half second by scheduling itself again. The button is refreshed on the last pass
// too, so it shows the stopped state. After a connection error the chain goes on, and a
// reconnection does not have to start it again.
void ViewController::secondsWhileRunning() {
    mCounterTimer = 0;
    const GoLiveState s = mGoLive.get();
    const bool last = !s.runningWith(liveEngine().isStreaming()) && !s.mRTMPErrorHappened;
    setupCounterButton();
    if (!last) mCounterTimer = after(0.5, [this] { secondsWhileRunning(); });
}

// ---- The comment-polling thread ----

void ViewController::startCommentPolling() {
    // A second call finds the thread joinable and does nothing.
    std::lock_guard<std::mutex> guard(mPollLock);
    if (mPollThread.joinable()) return;
    mPollStop = false;
    mPollThread = std::thread([this] {
        std::unique_lock<std::mutex> lock(mPollLock);
        while (!mPollStop) {
            // The lock is released during the pass, which may take long, so that
            // stopCommentPolling() can set its flag meanwhile.
            lock.unlock();
            checkThreadPass();
            HVDestination* d = currentDestination();
            const double seconds = d ? double(d->checkCommentsIntervalSeconds()) : 10.0;
            lock.lock();
            // The condition is checked before waiting, so a stop requested during the pass is not
            // missed. The interval is converted to microseconds: 10 s without a destination
            // becomes 10,000,000.
            mPollWake.wait_for(lock, std::chrono::microseconds(std::int64_t(seconds * 1000000.0)),
                               [this] { return mPollStop; });
        }
    });
}

// Runs on the polling thread, not on the main one.
void ViewController::checkThreadPass() {
    if (!running()) return;
    if (HVDestination* d = currentDestination()) d->checkCommentsInterval();
}

void ViewController::stopCommentPolling() {
    {
        std::lock_guard<std::mutex> guard(mPollLock);
        mPollStop = true;
        mPollWake.notify_all();
    }
    // Joined after the lock is released, because the thread needs the lock to see the flag and
    // leave. For the same reason this must not be called from the polling thread itself.
    // Afterwards polling can be started again.
    if (mPollThread.joinable()) mPollThread.join();
}

// ---- The floating control window ----

void ViewController::maybeShowTheControls() {
    // Shows the window during a start or a running stream, but not once a stop has begun on either
    // side.
    const GoLiveState s = mGoLive.get();
    if (!showControls() || !(s.runningWith(liveEngine().isStreaming()) || s.mStarting) || liveEngine().stopping() ||
        s.mStopping)
        return;
    onMain([this] { showTheControls(); });
}

void ViewController::showTheControls() {
    liveEngine().setShowingControls(true);
    live().showControlWindow(liveEngine().aspect());
}

void ViewController::hideTheControls() {
    if (!liveEngine().showingControls()) return;
    // The engine's flag is cleared only after the window has closed, both on the main thread.
    onMain([this] {
        live().closeControlWindow();
        liveEngine().setShowingControls(false);
    });
}

}  // namespace hv

namespace hv {

// Uses the engine and network given by the environment, which the caller has to keep alive, and
// creates its own when they are null. The live and session services have no such replacement.
void ViewController::setupLive(const Environment& environment) {
    mLiveEngine = environment.engine;
    if (!mLiveEngine) {
        mOwnLiveEngine = std::make_unique<NoLiveEngine>();
        mLiveEngine = mOwnLiveEngine.get();
    }
    mLiveNetwork = environment.network;
    if (!mLiveNetwork) {
        mOwnLiveNetwork = std::make_unique<QtLiveNetwork>(*mDefaults);
        mLiveNetwork = mOwnLiveNetwork.get();
    }
    mLive = environment.live;
    mSession = environment.session;
    assert(mLive && mSession && "the live and session services are required");
    // Seconds since the Unix epoch, comparable with the scheduled start times. It is a replaceable
    // function, so the clock can be set from outside.
    now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
}

// The polling thread is stopped first, because it uses the engine and the destinations. The queues
// go next, and the pending timers are cancelled because their callbacks would use the controller.
void ViewController::tearDownLive() {
    stopCommentPolling();
    tearDownSessionEvents();
    mReachableOperation.reset();
    mReachableOperation2.reset();
    mAsyncStopQueue.reset();
    mConnectivityQueue.reset();
    if (mCounterTimer) runLoop().cancel(mCounterTimer);
    if (mDestSpinnerTimer) runLoop().cancel(mDestSpinnerTimer);
}

}  // namespace hv
