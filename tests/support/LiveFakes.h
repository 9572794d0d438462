/*
 * Runs the going-live logic of the real ViewController against doubles for the engine, the
 * network, the services and the destinations. The fixture owns all of them, passes their addresses
 * in the environment and starts the controller up; from then on calls flow out of the controller
 * into notes and fields, and a test steers it by changing the answers. Time is under the test's
 * control through a hand-driven run loop and a separate clock value. startUp() has to come before
 * the helpers that pick a destination or go live, as they use the controller it creates.
 */
#pragma once
// Doubles for going live: an output engine whose answers the test sets and
// which notes every call, a network whose reachability the test switches, and
// live services that note calls; plus a controller fixture wiring them.
#include "app/controller/ViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller/LiveEngine.h"
#include "app/controller/LiveNetwork.h"
#include "app/controller/LiveServices.h"
#include "tests/support/SessionFakes.h"
#include "tests/support/AppFakeServices.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace hv::test {

// Notes calls by name, from any thread.
class CallNotes {
public:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(call);
    }
    // Hands out a copy, so the caller can walk through it while other threads go on noting calls.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    // Matches the whole note: counting "stop" does not find "stop:finish". It takes its copy
    // through calls() and holds no lock of its own, since locking mLock twice from one thread
    // would hang.
    int count(const std::string& call) {
        auto all = calls();
        return int(std::count(all.begin(), all.end(), call));
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.clear();
    }

private:
    std::mutex mLock;
    std::vector<std::string> mCalls;
};

class FakeLiveEngine : public LiveEngine {
public:
    // The arguments are kept for the test to compare, except for `retry`. Only a startResult of 0
    // turns streaming on; with 5, say, the call returns 5 and isStreaming() stays what it was.
    int startStream(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                    bool retry, bool seamless) override {
        notes.note("startStream");
        server = url, streamKey = key, lastLoginPass = loginPass, lastSeamless = seamless;
        (void)retry;
        if (startResult == 0) streamingNow = true;
        return startResult;
    }
    bool isStreaming() override { return streamingNow; }
    bool stopping() override { return stoppingNow; }
    // Stops at once and clears both flags, even when neverDrains is set. The argument shows only
    // in the note.
    void stop(bool finish) override {
        notes.note(finish ? "stop:finish" : "stop:now");
        streamingNow = false;
        stoppingNow = false;
    }
    // The draining stop. Normally it ends within the call, and the completion runs before the call
    // returns. With neverDrains the engine goes on both streaming and stopping, and the completion
    // is dropped, so it cannot be called later.
    void stop(bool finish, std::function<void(bool)> completion) override {
        notes.note("stop:drain");
        (void)finish;
        stoppingNow = true;
        if (!neverDrains) {
            // Both flags are cleared before the completion runs, so a completion that asks
            // isStreaming() or stopping() already gets false.
            streamingNow = false;
            stoppingNow = false;
            if (completion) completion(true);
        }
    }
    // The engine's own 15 s wait, on a clock of the test's: a ring that never
    // drains reports "still stopping" once the wait has passed.
    bool waitForFinish() override {
        notes.note("waitForFinish");
        // No real time passes; two waits on an engine that never drains leave waitedSeconds at 30.
        // The value returned below is true while the engine is still stopping.
        if (neverDrains) waitedSeconds += 15.0;
        return stoppingNow;
    }
    void forceClose() override { notes.note("forceClose"); }
    void fadeOut(bool audio, float duration, float wait, std::function<void()> completion) override {
        notes.note("fadeOut");
        (void)audio;
        fadeSeconds = duration, waitSeconds = wait;
        // With holdFade set, the completion is kept in heldFade and the test calls it to end the
        // fade when it likes. Otherwise it runs inside this call, so the controller sees the fade
        // finish before fadeOut() returns.
        if (holdFade)
            heldFade = std::move(completion);
        else if (completion)
            completion();
    }
    void fadeBackUp() override { notes.note("fadeBackUp"); }
    double timeElapsed() override { return elapsed; }
    double timeElapsedDontStart() override { return elapsed; }
    void setStreamName(const std::string& name) override { streamName = name; }
    int renderHeight() override { return height; }
    float aspect() override { return shape; }
    bool recordIt() override { return recordItOn; }
    bool startRecording() override {
        notes.note("startRecording");
        return true;
    }
    void stopRecording() override { notes.note("stopRecording"); }
    bool recordingPaused() override { return paused; }
    void setRecordingPaused(bool p) override { paused = p; }
    std::string recordFolder() override { return folder; }
    void setRecordFolder(const std::string& f) override { folder = f; }
    bool isRecordingLocationValid(const std::string& path, std::string* reason) override {
        // One folder, compared as an exact string, is refused. The reason is written only on
        // refusal and only if the caller passed a place for it.
        if (path == refusedFolder) {
            if (reason) *reason = "The folder is on a network volume.";
            return false;
        }
        return true;
    }
    std::string lastFile() override { return last; }
    // Gives the same path as lastFile(), so a test cannot tell from the path which of the two was
    // asked for.
    std::string lastMP4File() override { return last; }
    int qualityProfile() override { return profile; }
    // The new profile goes into the note, as in "changeProfileTo:2", and is what qualityProfile()
    // answers afterwards.
    void changeProfileTo(int p, bool) override {
        notes.note("changeProfileTo:" + std::to_string(p));
        profile = p;
    }
    void setQualityFactor(float factor) override { qualityFactor = factor; }
    bool showingControls() override { return controlsShown; }
    void setShowingControls(bool showing) override { controlsShown = showing; }

    CallNotes notes;
    std::atomic<int> startResult{0};
    std::atomic<bool> streamingNow{false}, stoppingNow{false}, neverDrains{false}, holdFade{false};
    std::atomic<bool> recordItOn{false}, paused{false}, controlsShown{false};
    std::atomic<double> elapsed{0}, waitedSeconds{0};
    std::atomic<int> height{1080}, profile{1};
    // The -1 in fadeSeconds and waitSeconds means that no fade has been asked for yet, which keeps
    // it distinct from a fade of 0 seconds.
    std::atomic<float> qualityFactor{0}, fadeSeconds{-1}, waitSeconds{-1}, shape{16.0f / 9.0f};
    std::string server, streamKey, streamName, folder = "/recordings", refusedFolder, last;
    std::optional<std::string> lastLoginPass;
    bool lastSeamless = false;
    std::function<void()> heldFade;
};

// Fires only while it lives: a replaced operation never fires.
class FakeOperation : public ReachabilityOperation {
public:
    explicit FakeOperation(std::shared_ptr<std::atomic<bool>> live) : mLive(std::move(live)) {}
    ~FakeOperation() override { cancel(); }
    // Clears the flag shared with the waiting callback. The callback itself stays in the network's
    // pending list and does nothing when its turn comes.
    void cancel() override { *mLive = false; }

private:
    std::shared_ptr<std::atomic<bool>> mLive;
};

class FakeLiveNetwork : public LiveNetwork {
public:
    bool reachable() override { return up; }
    // Passes only when the network is up and testPasses holds, which lets a test have a reachable
    // host whose connection test fails. Failed attempts are counted too.
    bool testConnection() override {
        ++tests;
        return up && testPasses;
    }
    // Arms a callback and never fires it from here, even if `up` is already true; it waits for
    // comeBack(). The caller has to keep the returned operation, because destroying it disarms the
    // callback.
    std::unique_ptr<ReachabilityOperation> whenReachable(std::function<void()> fired) override {
        std::lock_guard<std::mutex> guard(lock);
        // The flag has shared ownership because the callback in `pending` may outlive the
        // operation and must still be able to read it.
        auto live = std::make_shared<std::atomic<bool>>(true);
        pending.push_back([live, fired = std::move(fired)] {
            if (*live) fired();
        });
        return std::make_unique<FakeOperation>(live);
    }
    // The watched host answers again: every armed operation fires once.
    void comeBack() {
        // Does not change `up`, so a test that wants reachable() to answer true sets that first.
        std::vector<std::function<void()>> firing;
        {
            std::lock_guard<std::mutex> guard(lock);
            // The list is emptied under the lock and run after it. A callback can therefore arm a
            // new operation through whenReachable() without a deadlock, and that one waits for the
            // next comeBack() instead of firing in this round.
            firing.swap(pending);
        }
        for (auto& fire : firing) fire();
    }
    std::atomic<bool> up{true}, testPasses{true};
    std::atomic<int> tests{0};
    std::mutex lock;
    std::vector<std::function<void()>> pending;
};

// Both requests answer within the call, with numbers set in advance. The callbacks are called
// unchecked, so they must not be empty.
class FakeYouTube : public YouTubeHolder {
public:
    void getMovieInfoForFile(const std::string& title, const std::string& desc,
                             std::function<void(int)> done) override {
        askedTitle = title, askedDesc = desc;
        done(answer);
    }
    void uploadWithURL(const std::string& url, std::function<void(int)> done) override {
        uploaded = url;
        done(uploadResult);
    }
    void logout() override { ++logouts; }
    int answer = 1, uploadResult = 0, logouts = 0;
    std::string askedTitle, askedDesc, uploaded;
};

class RecordingLiveServices : public LiveServices {
public:
    bool hasAMic() override { return mic; }
    void startLevelsThread() override { notes.note("startLevelsThread"); }
    void hideJoinNote() override { notes.note("hideJoinNote"); }
    void showEndMessage(const EndMessage& message) override {
        notes.note("showEndMessage");
        endMessages.push_back(message);
    }
    std::string titleFieldText() override { return title; }
    std::string descFieldText() override { return desc; }
    void setDescFieldText(const std::string& text) override { desc = text; }
    void setDescFieldMaxLength(int length) override { descMaxLength = length; }
    void showDestinationMenu(const DestinationMenu& menu) override { lastMenu = menu; }
    void openStreamKeySheet() override { notes.note("openStreamKeySheet"); }
    // The answer comes from canReveal and the request is noted either way, so a test can play a
    // file that cannot be shown and see what the controller does next.
    bool revealFile(const std::string& path) override {
        notes.note("revealFile:" + path);
        return canReveal;
    }
    void openFolder(const std::string& path) override { notes.note("openFolder:" + path); }
    // Answers at once with chosenFolder. That is nullopt until the test sets it, so by default no
    // folder is chosen.
    void chooseFolder(const std::string& start, std::function<void(std::optional<std::string>)> done) override {
        notes.note("chooseFolder:" + start);
        done(chosenFolder);
    }
    // Only the title is noted; the text cannot be checked.
    void showNotification(const std::string& title_, const std::string& text) override {
        notes.note("notification:" + title_);
        (void)text;
    }
    void setHDState(bool on, const std::string& toolTip) override { hdOn = on, hdToolTip = toolTip; }
    void copyURL(const std::string& text) override { copied.push_back(text); }
    void applyLinkMenus(const LinkMenuModel& model) override;
    YouTubeHolder* youTube() override { return holder; }
    // Noted apart, so that the sequences the tests compare stay as they were.
    void autoPlayOverlays() override { more.note("autoPlayOverlays"); }
    void hideStageControls() override { more.note("hideStageControls"); }
    void closeHint() override { more.note("closeHint"); }
    void playMovieSource() override { more.note("playMovieSource"); }
    void playSceneSound() override { more.note("playSceneSound"); }
    void saveSponsorID() override { more.note("saveSponsorID"); }
    void showControlWindow(float) override { more.note("showControlWindow"); }
    void closeControlWindow() override { more.note("closeControlWindow"); }

    CallNotes notes, more;
    bool mic = true, canReveal = true, hdOn = false;
    std::string title, desc, hdToolTip;
    // Stays -1 until a length is set, so a test can see whether the controller set one at all.
    int descMaxLength = -1;
    std::optional<std::string> chosenFolder;
    std::vector<EndMessage> endMessages;
    std::vector<std::string> copied;
    DestinationMenu lastMenu;
    std::shared_ptr<LinkMenuModel> lastLinks;
    // Not owned. While it is null, youTube() answers null; a test that sets it keeps the object
    // alive as long as the controller may ask.
    YouTubeHolder* holder = nullptr;
};

// Keeps a copy of its own, since the model is passed by reference. A null lastLinks means that no
// menus have been applied.
inline void RecordingLiveServices::applyLinkMenus(const LinkMenuModel& model) {
    lastLinks = std::make_shared<LinkMenuModel>(model);
}

// A destination with the going-live answers a test sets, noting what the
// controller asks of it.
class LiveFakeDestination : public AppFakeDestination {
public:
    using AppFakeDestination::AppFakeDestination;
    using AppFakeDestination::saveBroadcastID;
    bool scheduledPicked() override { return scheduled; }
    bool available() override { return isAvailable; }
    bool hasResuming() override { return resuming; }
    Value theresAVidaInProgress() override { return liveBroadcast; }
    void saveBroadcastID(const std::string& id) override { savedID = id; }
    bool isTesting() override { return testing; }
    float fadeOutDuration() override { return fade; }
    float waitSecondsAtEnd() override { return waitAtEnd; }
    // Reports success each time. A seamless start gets a note of its own, so counting
    // "startWithTitle" leaves the seamless ones out.
    bool startWithTitle(const std::string& title, const std::string& desc, bool seamless) override {
        notes.note(seamless ? "startWithTitle:seamless" : "startWithTitle");
        startedTitle = title, startedDesc = desc;
        return true;
    }
    // The base class does its own part first; the note is added on top of it.
    void updateVideo(bool end) override {
        AppFakeDestination::updateVideo(end);
        notes.note(end ? "updateVideo:end" : "updateVideo");
    }
    void checkLives() override { notes.note("checkLives"); }
    void videoErrors(bool) override { notes.note("videoErrors"); }
    void dismissLoginView(int code) override { notes.note("dismissLoginView:" + std::to_string(code)); }
    void transitionToTestingOnceActive(const std::string&) override { notes.note("transitionToTesting"); }
    void transitionToVidaOnceActive(const std::string&) override { notes.note("transitionToVida"); }
    void tryStartingAgain() override { notes.note("tryStartingAgain"); }
    void softLogout() override { notes.note("softLogout"); }
    void deauthorize() override { notes.note("deauthorize"); }
    bool hasSponsoring() override { return false; }
    std::string streamName() override { return "Fake Stream"; }
    std::string lastTitle() override { return "Last title"; }
    std::string lastDescription() override { return "Last description"; }
    bool hasStreamPage() override { return streamPage; }
    Value pageURLs() override { return pages; }
    Value embedURLs() override { return embeds; }
    // Shares streamPage with hasStreamPage(), so a test cannot have one without the other.
    bool copyURLMakesSense() override { return streamPage; }
    void deleteLastVida() override { notes.note("deleteLastVida"); }
    void deleteCurrentScheduledVida() override { notes.note("deleteCurrentScheduledVida"); }
    int descriptionMaxLength() override { return maxLength; }
    void setDescText(const std::string& text) override { shownDesc = text; }
    // Counted apart from the notes, so the number of polls does not disturb a sequence of calls
    // that a test compares.
    void checkCommentsInterval() override { ++polls; }
    float checkCommentsIntervalSeconds() override { return pollSeconds; }
    std::atomic<int> polls{0};
    std::atomic<float> pollSeconds{10.0f};

    CallNotes notes;
    bool scheduled = false, resuming = false, testing = false, streamPage = false, isAvailable = true;
    float fade = 0.5f, waitAtEnd = 0.0f;
    int maxLength = 10000;
    Value liveBroadcast, pages, embeds;
    std::string startedTitle, startedDesc, shownDesc;
};

// The app's service doubles making LiveFakeDestination.
class LiveFakeServices : public AppFakeServices {
public:
    using AppFakeServices::AppFakeServices;
    // Ownership passes to the caller, while the two maps keep plain pointers for the tests. Those
    // hold good only as long as the caller keeps the destination, and making the same kind again
    // replaces them.
    std::unique_ptr<HVDestination> makeDestination(DestinationKind kind,
                                                   DestinationViewController* controller) override {
        // A kind that is not listed in `built` gives null, so a test can leave out destinations by
        // changing that list before they are made.
        if (std::find(built.begin(), built.end(), kind) == built.end()) return nullptr;
        auto d = std::make_unique<LiveFakeDestination>(controller, defaults, destinationKindName(kind));
        // Read once, when the destination is made. Adding a kind to `unavailable` later has no
        // effect on an existing one; change its isAvailable instead.
        d->isAvailable = std::find(unavailable.begin(), unavailable.end(), kind) == unavailable.end();
        destinations[kind] = d.get();
        live[kind] = d.get();
        return d;
    }
    std::map<DestinationKind, LiveFakeDestination*> live;
    std::vector<DestinationKind> unavailable;
};

// A started-up controller on the app fakes with the live doubles.
class LiveControllerFixture : public ::testing::Test {
protected:
    // Relies on the order in which the members are declared: the folder has to exist before the
    // defaults file is placed in it, and the services take a reference to those defaults.
    LiveControllerFixture() : defaults(std::make_unique<UserDefaults>(dir / "defaults.json")), services(*defaults) {}
    // The controller holds addresses of the other members, so it has to go while they all still
    // exist. Members of a derived fixture are already gone by now, so a test whose callbacks use
    // them should reset the controller earlier.
    ~LiveControllerFixture() override { controller.reset(); }

    ViewController& startUp() {
        ViewController::Environment env;
        env.defaults = defaults.get();
        env.services = &services;
        env.view = &view;
        env.runLoop = &loop;
        env.center = &center;
        env.engine = &engine;
        env.network = &network;
        env.live = &live;
        env.session = &session;
        controller = std::make_unique<ViewController>(env);
        // Set before the view loads, so that start-up already reads the test's time. The lambda
        // looks at `clock` on each call: adding 60 to it moves the controller's time on by a
        // minute, but does not advance the run loop.
        controller->now = [this] { return clock; };
        controller->viewDidLoad();
        controller->viewWillAppear();
        // Gives work that start-up put off by up to a quarter of a second its turn before the test
        // gets the controller.
        loop.advance(0.25);
        return *controller;
    }
    // Null for a kind that has not been made. The look-up then adds an empty entry to the map,
    // which does no harm to a later one.
    LiveFakeDestination* fake(DestinationKind kind) { return services.live[kind]; }
    // Makes `kind` current the way a pick does.
    LiveFakeDestination* use(DestinationKind kind) {
        // The pick comes before the look-up, so a destination that is made only when picked is
        // found as well.
        controller->setCurrentDestination(kind);
        return fake(kind);
    }
    // Starts streaming through the stream-key destination to `url`.
    void goLive(const std::string& url = "rtmp://127.0.0.1/live/K3y") {
        // Supplies the address in advance, so it has to be in place before the login below asks
        // for it. The lambda holds its own copy of the url because it stays in the controller
        // after this function has returned.
        controller->streamKeyAddressSource = [url] {
            return std::optional<ViewController::StreamKeyAddress>({url, std::nullopt});
        };
        use(DestinationKind::StreamKey);
        // Logs in the way the main button does, so the start runs through the controller's own
        // path and not straight into the engine. Draining the loop afterwards runs what that has
        // queued.
        controller->loginLogout(ViewController::Sender::MainButton);
        loop.drain();
    }
    // Runs the main loop until `done` holds (other threads take part).
    bool pumpUntil(const std::function<bool()>& done) {
        // The loop is drained before each check, because work that other threads post to it would
        // otherwise never run and `done` could not become true. The result is the one waitUntil()
        // reports.
        return waitUntil([&] {
            loop.drain();
            return done();
        });
    }
    // The titles come in the order in which the alerts were shown, repeats included.
    std::vector<std::string> titles() {
        std::vector<std::string> all;
        for (const auto& shown : view.shown) all.push_back(shown.alert.title);
        return all;
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    LiveFakeServices services;
    AppFakeView view;
    ManualRunLoop loop;
    NotificationCenter center;
    FakeLiveEngine engine;
    FakeLiveNetwork network;
    RecordingLiveServices live;
    RecordingSessionServices session;
    double clock = 1.0e9;
    // Declared last, so even without the reset in the destructor it would be destroyed before the
    // members it points to. New members that it uses belong above it.
    std::unique_ptr<ViewController> controller;
};

}  // namespace hv::test
