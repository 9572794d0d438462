// Stream failures while live: the seamless reconnection after an RTMP
// failure, the stops with their messages, the wait for the network to come
// back, the resume question and the warnings.
#include "app/controller/ViewController.h"

#include <sys/stat.h>

#include <QStorageInfo>

#include "engine/destination/HVDestination.h"
#include "engine/recording/ProgramRecorder.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Error.h"

namespace hv {

namespace {

constexpr const char* kRetryText =
    "Streaming stopped because of an error. Would you like to try resuming the broadcast?";

}  // namespace

// Registers the live-failure handlers by notification name. A handler that acts on live state does
// its work through onMain(), since the engine may post from a thread of its own; that way the
// failure methods below run one after another on the main thread.
void ViewController::subscribeLiveNotifications() {
    NotificationCenter& center = *mCenter;
    // Each registration is kept in mObservations with the center it belongs to, so the list must
    // live as long as the controller wants these notifications. The handlers capture `this`.
    auto add = [&](const char* name, std::function<void(const Notification&)> handler) {
        mObservations.emplace_back(center, center.addObserver(name, nullptr, std::move(handler)));
    };
    add("RTMPFailed", [this](const Notification&) { onMain([this] { rtmpFailed(); }); });
    add("AudioFailed", [this](const Notification&) { onMain([this] { audioFailed(); }); });
    add("BandwidthFail", [this](const Notification&) { onMain([this] { bandwidthFailed(); }); });
    // A full audio buffer is handled as a frame rate failure: same stop, same message.
    add("AACBufferFull", [this](const Notification&) { onMain([this] { framerateFailed(); }); });
    add("FrameRateFail", [this](const Notification&) { onMain([this] { framerateFailed(); }); });
    add("QualityChanged", [this](const Notification&) { onMain([this] { qualityChanged(); }); });
    add("HVDiskSpaceCheckerDiskTooLow",
        [this](const Notification&) { onMain([this] { recordingStoppedDiskSpaceTooLow(); }); });
    // The text is worked out here, while the notification is still at hand. The posted closure
    // carries its own copy of the string and needs nothing from `n` once this handler has
    // returned.
    add("RecordingFail", [this](const Notification& n) {
        const std::optional<Error> error = Error::of(n);
        const std::string text = recordingFailureText(error);
        onMain([this, text] { recordingFailed(text); });
    });
    // The warnings only present their message (any thread).
    add("NoHWMessage", [this](const Notification&) {
        generalErrorHappened("No Hardware Acceleration",
                             "This computer does not have hardware accelerated video encoding capabilities. Halvo Vida may "
                             "not be able to encode video fast enough to stream live.");
    });
    add("BusyHWMessage", [this](const Notification&) {
        generalErrorHappened("Warning: Video Encoder Busy",
                             "Another app is using the computer's hardware-accelerated video encoder. This may affect "
                             "Halvo Vida's ability to stream. Quit any other apps that may be encoding video.");
    });
    add("NoHWMessageFatal", [this](const Notification&) {
        fatalErrorHappened("No Hardware Acceleration",
                           "Sorry, but this computer does not have hardware accelerated video encoding capabilities. A "
                           "newer computer is required for Halvo Vida.");
    });
    add("AudioGraphFailure", [this](const Notification&) {
        generalErrorHappened("Error: Audio Issues",
                             "Halvo Vida had an error with your sound. You should try changing microphones and contact "
                             "customer support if this problem continues.");
    });
}

// ---- RTMP failure ----

void ViewController::rtmpFailed() {
    // The engine's streaming flag is not part of GoLiveState, so it is read first and passed into
    // the change below by value.
    const bool engineStreaming = liveEngine().isStreaming();
    const bool wasStopping = liveEngine().stopping();
    const GoLiveState before = mGoLive.get();
    HalvoLog("RTMPFailed mStarting:%d stopping:%d mRTMPErrorHappened:%d running %d", before.mStarting ? 1 : 0,
             wasStopping ? 1 : 0, before.mRTMPErrorHappened ? 1 : 0, before.runningWith(engineStreaming) ? 1 : 0);
    // Taken in one step: a second failure, or a start or stop meanwhile, finds it taken or not due.
    const bool handling = mGoLive.change([engineStreaming](GoLiveState& s) {
        // A failure during a start is left to the start to report. Setting the flag in the same
        // step as testing it means that of two failures in a row the first returns true and the
        // second false, so one connectivity test runs and one message appears.
        if (!s.runningWith(engineStreaming) || s.mStarting || s.mRTMPErrorHappened) return false;
        s.mRTMPErrorHappened = true;
        return true;
    });
    if (!handling) return;
    // An end is already under way, so a lost connection is no news to the user: the engine's stop
    // is finished at once, with no connectivity test, reconnection or message. mRTMPErrorHappened
    // stays set when this returns.
    if (wasStopping) {
        liveEngine().stop(false);
        return;
    }
    // The connectivity test blocks for up to its time-out: it runs on a queue
    // of the controller's (which the controller waits for when it goes), and
    // the decision follows its answer on the main thread.
    if (!mConnectivityQueue) mConnectivityQueue = std::make_unique<DispatchQueue>("connectivityTest");
    mConnectivityQueue->async([this] {
        // The order matters: when reachable() says no, the blocking testConnection() is skipped
        // and the answer is false straight away.
        const bool connected = liveNetwork().reachable() && liveNetwork().testConnection();
        onMain([this, connected] { rtmpFailedDecision(connected); });
    });
}

// Second half of rtmpFailed(), on the main thread with mRTMPErrorHappened already set. With a
// connection it either restarts the stream seamlessly or stops and offers to resume; without one
// it stops, says so, and waits for the network before asking about resuming.
void ViewController::rtmpFailedDecision(bool connected) {
    if (connected) {
        HalvoLog("reachable in rtmpFailed");
        // The limit is exclusive: a stream that fails at exactly 15.0 seconds has not run long
        // enough, one at 15.1 has.
        const bool longEnough = liveEngine().timeElapsed() > 15.0;
        int tries = 0;
        // Decides and counts in one step. With 20 s elapsed and a count of 0, the count becomes 1
        // and a reconnection starts. If another failure arrives while the count is still 1, the
        // condition fails, the count goes back to 0 and the stream stops. At 10 s the stream stops
        // whatever the count is.
        const bool reconnect = mGoLive.change([longEnough, &tries](GoLiveState& s) {
            tries = s.mRetriesAfterRTMPFailure;
            if (longEnough && s.mRetriesAfterRTMPFailure <= 0) {
                s.mRetriesAfterRTMPFailure += 1;
                return true;
            }
            // Giving up clears the count, so the next broadcast starts with its one reconnection
            // unspent.
            s.mRetriesAfterRTMPFailure = 0;
            return false;
        });
        if (reconnect) {
            // `tries` was copied before the increment, so a first reconnection is logged as try 0.
            HalvoLog("Going to try seamless reconnect after a disconnect. try %d", tries);
            videoErrors();
            // This path returns without stop(), the end message or a sheet, so to the user the
            // broadcast simply goes on.
            startWith(true);
            return;
        }
        // Set ahead of stop() and the sheet, so the flag is in place by the time either could
        // consult it. A preview has no broadcast to sum up and is left out.
        if (!isPreviewing()) setShouldShowEndMessageAfterSheet(true);
        stop();
        retryErrorHappened("Streaming Error", kRetryText);
        return;
    }
    HalvoLog("unreachable in rtmpFailed");
    if (!isPreviewing()) setShouldShowEndMessageAfterSheet(true);
    stop();
    generalErrorHappened("Streaming Stopped", "Streaming stopped because of an internet connection issue.");
    HalvoLog("starting reachableOperation2");
    // The wait is armed after the stop, and its handle is held in the controller. The callback
    // goes through onMain() because it reads the destination and may put up a sheet.
    mReachableOperation2 = liveNetwork().whenReachable([this] {
        onMain([this] {
            HalvoLog("FB  is now reachable for reachableOperation2");
            // The destination is looked up when the network returns, not captured at the failure,
            // as the user may have changed or removed it by then.
            if (HVDestination* d = currentDestination()) d->checkLives();
            askAboutResuming(false, false);
        });
    });
}

// ---- The resume question ----

void ViewController::askAboutResuming(bool check, bool starting) {
    HalvoLog("askAboutResuming");
    // The question makes sense when idle with a microphone to broadcast from. Resuming over a
    // running stream or a start in progress would collide with it.
    if (running() || mGoLive.get().mStarting || !hasAMic()) return;
    // With a sheet already up the question is dropped, not queued; a later call has to ask again.
    if (view().hasAttachedSheet(AlertHost::MainWindow)) {
        HalvoLog("but a sheet is up");
        return;
    }
    HVDestination* d = currentDestination();
    if (!d) return;
    const Value live = d->theresAVidaInProgress();
    if (check) {
        // With `check` set, the destination's answer corrects the saved state first. Null means
        // nothing is in progress, so the saved broadcast is forgotten and no question follows. A
        // string replaces the saved ID. Any other value leaves the saved ID as it was.
        if (live.is_null()) {
            d->clearSavedBroadcastInfo();
            return;
        }
        if (live.is_string()) d->saveBroadcastID(live.get<std::string>());
    }
    // Both must hold: a broadcast to go back to, and the same aspect as the current one. Otherwise
    // the method ends without asking.
    if (d->savedBroadcastID() && d->savedBroadcastIDAspectMatchedCurrentAspect()) {
        HalvoLog("Resume Current Broadcast?");
        mAskingAboutResuming = true;
        const std::string name = d->destinationName();
        // snprintf cuts an overlong destination name to fit and still terminates the text.
        char text[512];
        if (starting) {
            std::snprintf(text, sizeof text,
                          "It looks like there's a %s broadcast in progress. Would you like to resume the broadcast or "
                          "start a new one?",
                          name.c_str());
            // The closure builds its own strings from `text`, which is a local buffer and is gone
            // by the time the main thread runs this.
            onMain([this, message = std::vector<std::string>{"Resume Current Broadcast?", text}] {
                retryErrorMessageStarting(message);
            });
        } else {
            std::snprintf(text, sizeof text,
                          "Halvo Vida has detected that a previous %s broadcast is still in progress. Would you like "
                          "to resume the broadcast?",
                          name.c_str());
            onMain([this, message = std::vector<std::string>{"Resume Current Broadcast?", text}] {
                retryErrorMessage(message);
            });
        }
    }
}

// ---- Other failures ----

void ViewController::audioFailed() {
    const GoLiveState state = mGoLive.get();
    const bool isRunning = state.runningWith(liveEngine().isStreaming());
    HalvoLog("audioFailed mStarting:%d stopping:%d mRTMPErrorHappened:%d running %d", state.mStarting ? 1 : 0,
             liveEngine().stopping() ? 1 : 0, state.mRTMPErrorHappened ? 1 : 0, isRunning ? 1 : 0);
    // Without a running stream or recording there is nothing to stop, and during a start this
    // failure is logged and otherwise ignored.
    if (!isRunning || state.mStarting) return;
    // The hook is optional. When it is set and returns true, the built-in microphone has taken
    // over and the broadcast carries on with no message.
    if (fallBackToBuiltinMic && fallBackToBuiltinMic()) return;
    liveEngine().stop(false);
    // Read before stop(), so the wording describes the run that failed whatever stop() changes.
    const bool recordingOnly = recordOnly();
    stop();
    const char* tail = "because of an audio issue. Please check your microphone, or microphone settings and try again.";
    if (recordingOnly)
        generalErrorHappened("Recording Stopped", std::string("Recording stopped ") + tail);
    else
        generalErrorHappened("Streaming Stopped", std::string("Streaming stopped ") + tail);
}

void ViewController::bandwidthFailed() {
    HalvoLog("BandwidthFailed");
    liveEngine().forceClose();
    liveEngine().stop(false);
    // While this flag is set, rtmpFailed() and framerateFailed() return early, so a follow-on
    // failure from the closed connection does not bring up a second message.
    mGoLive.set(&GoLiveState::mRTMPErrorHappened, true);
    stop();
    retryErrorHappened("Streaming Stopped",
                       "Streaming stopped because the internet connection is not fast enough to stream live video. "
                       "Would you like to try resuming the broadcast?");
}

// Picks the message from its two arguments alone. 4K means a height of exactly 2160. Resuming is
// offered for a stream below that: at 2160 the same frame size would probably fail again, so the
// text suggests a smaller one, and a recording has no broadcast to resume.
ViewController::FailureMessage ViewController::framerateFailureMessage(int renderHeight, bool recordOnly) {
    if (recordOnly) {
        if (renderHeight == 2160)
            return {false, "Recording Stopped",
                    "Recording has stopped because an error occurred. The computer may not be running fast enough to "
                    "record in 4K mode. Please try again with a smaller frame size, and contact customer support if "
                    "this problem continues."};
        return {false, "Recording Stopped",
                "Recording has stopped because an error occurred. Please try again and contact customer support if "
                "this problem continues."};
    }
    if (renderHeight == 2160)
        return {false, "Streaming Stopped",
                "Streaming stopped because an error occurred. The computer may not be running fast enough to stream "
                "in 4K mode. Please try streaming with a smaller frame size."};
    return {true, "Streaming Stopped",
            "Streaming stopped because an error occurred. Would you like to try resuming the broadcast?"};
}

void ViewController::framerateFailed() {
    HalvoLog("frameratefailed");
    if (rtmpErrorHappened()) {
        HalvoLog("ignoring frameratefailed because mRTMPErrorHappened");
        return;
    }
    liveEngine().forceClose();
    liveEngine().stop(false);
    // Height and destination are read before stop(), so the message is chosen from the run that
    // failed.
    const FailureMessage message = framerateFailureMessage(liveEngine().renderHeight(), recordOnly());
    stop();
    if (message.retry)
        retryErrorHappened(message.title, message.text);
    else
        generalErrorHappened(message.title, message.text);
}

// Turns a recorder error into text for the user. The checks run from specific to general and the
// first match wins: no error, full disk, file that can't be created, empty message, and last the
// error's own words.
std::string ViewController::recordingFailureText(const std::optional<Error>& error) {
    constexpr const char* kCannotCreate =
        "Halvo Vida couldn't create a new recording file. Check to make sure the disk is available and that the movie "
        "folder is writeable.";
    constexpr const char* kDiskFull = "It looks like the disk has filled up.";
    if (!error) return "An unknown error occurred creating the local video recording.";
    const std::string& message = error->message;
    // The message is searched as well as the code, because a general write failure may carry its
    // cause in the text alone, as in "write: No space left on device". The search is
    // case-sensitive.
    const bool diskFull = message.find("No space left") != std::string::npos ||
                          message.find("ENOSPC") != std::string::npos || message.find("disk full") != std::string::npos;
    // A full disk is tested before the creation errors, so a CannotCreateFile error whose message
    // says "No space left" is reported as a full disk and not as a folder problem.
    if (error->code == -11807 || diskFull) return kDiskFull;
    if (error->code == -3000 || error->code == 513 ||
        error->is(kRecordingErrorDomain, RecordingErrorCode::CannotCreateFile) ||
        message.find("Permission denied") != std::string::npos)
        return kCannotCreate;
    if (message.empty()) return "An unknown error occurred creating the local video recording.";
    return message;
}

void ViewController::recordingFailed(const std::string& text) {
    HalvoLog("recordingFailed with error; %s", text.c_str());
    generalErrorHappened("Error Making Local Recording", text);
    // In a record-only run the recording is the whole run, so it ends here. A stream goes on
    // without its recording.
    if (recordOnly()) stopFinishingBufferWithAsyncCompletionHandler([](bool) {});
}

std::optional<std::string> ViewController::getVolumeName(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    QStorageInfo storage(QString::fromStdString(folder));
    if (!storage.isValid()) return std::nullopt;
    // The display name is preferred, then the plain volume name; if both are empty the caller gets
    // nullopt and words its message without a volume.
    std::string name = storage.displayName().toStdString();
    if (name.empty()) name = storage.name().toStdString();
    if (name.empty()) return std::nullopt;
    return name;
}

std::string ViewController::diskSpaceTooLowText(const std::optional<std::string>& volumeName) {
    if (!volumeName) return "Local recording has stopped because you are out of disk space.";
    return "Local recording has stopped because you are out of disk space on \"" + *volumeName + "\".";
}

void ViewController::recordingStoppedDiskSpaceTooLow() {
    generalErrorHappened("Local Recording Stopped", diskSpaceTooLowText(getVolumeName(liveEngine().recordFolder())));
    // As in recordingFailed(), a record-only run ends as a whole, while a stream loses just its
    // recording and stays live.
    if (recordOnly())
        stopFinishingBufferWithAsyncCompletionHandler([](bool) {});
    else
        liveEngine().stopRecording();
}

void ViewController::qualityChanged() {
    // One note per lowering: the flag set below silences repeats until something clears it, as the
    // HD button does.
    if (showedLoweredNote()) return;
    showLoweringNote();
    mGoLive.set(&GoLiveState::mShowedLoweredNote, true);
}

// ---- A destination's network error ----

void ViewController::internetErrorHappened(bool retry) {
    onMain([this, retry] {
        // An operation still held means an earlier error already armed a wait, so the first error
        // of a series passes silently and the second one is shown. An open sheet suppresses the
        // message but not the new wait below.
        if (mReachableOperation && !view().hasAttachedSheet(AlertHost::MainWindow))
            generalErrorHappened("Unable To Connect",
                                 "Please check your internet connection and try again. Contact support if the problem "
                                 "continues.");
        if (!retry) return;
        // Assigning replaces the handle of the previous wait, so repeated errors leave one held
        // operation and not a growing list.
        mReachableOperation = liveNetwork().whenReachable([this] {
            onMain([this] {
                HalvoLog("FB  is now reachable for reachableOperation");
                if (HVDestination* d = currentDestination()) d->tryStartingAgain();
            });
        });
    });
}

}  // namespace hv
