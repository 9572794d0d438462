#pragma once
// Doubles of what the main window controller talks to: the services it
// creates and calls (every call noted by name, in order, with the thread it
// came on), a main run loop with a manual clock, a window that records alerts
// and renders nothing, and destinations whose state a test sets.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AppFakeWindowControllers.h"
#include "app/controller/ButtonState.h"
#include "app/controller/MainRunLoop.h"
#include "app/controller/ViewControllerServices.h"
#include "app/controller/ViewControllerView.h"
#include "engine/destination/HVDestination.h"
#include "platform/foundation/UserDefaults.h"

namespace hv::test {

// Delayed blocks run when the test advances the clock; performOnMain blocks
// run on drain() (or advance()), in call order.
class ManualRunLoop : public MainRunLoop {
public:
    Token performAfter(double seconds, std::function<void()> block) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const Token token = next++;
        timers.push_back({now + seconds, token, std::move(block)});
        return token;
    }
    void cancel(Token token) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        timers.erase(std::remove_if(timers.begin(), timers.end(), [token](const Timer& t) { return t.token == token; }),
                     timers.end());
    }
    void performOnMain(std::function<void()> block) override { performAfter(0, std::move(block)); }

    // Runs everything due up to now + seconds, in time order.
    void advance(double seconds) {
        const double until = now + seconds;
        for (;;) {
            Timer due;
            {
                std::lock_guard<std::recursive_mutex> guard(lock);
                auto first = std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
                    return a.at < b.at || (a.at == b.at && a.token < b.token);
                });
                if (first == timers.end() || first->at > until) break;
                due = std::move(*first);
                timers.erase(first);
                now = std::max(now, due.at);
            }
            due.block();
        }
        std::lock_guard<std::recursive_mutex> guard(lock);  // performAfter reads it on any thread
        now = until;
    }
    void drain() { advance(0); }
    std::size_t pending() {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return timers.size();
    }

    double now = 0;

private:
    struct Timer {
        double at = 0;
        Token token = 0;
        std::function<void()> block;
    };
    std::recursive_mutex lock;
    std::vector<Timer> timers;
    Token next = 1;
};

// A destination whose answers the test sets.
class AppFakeDestination : public HVDestination {
public:
    AppFakeDestination(DestinationViewController* controller, UserDefaults& defaults, std::string name)
        : HVDestination(controller, defaults), name(std::move(name)) {}
    void setup() override { ++setups; }
    bool isPreviewing() override { return previewing; }
    bool hasLogin() override { return needsLogin; }
    bool loggedIn() override { return signedIn; }
    bool loginProcessCompleted() override { return !needsLogin || signedIn; }
    std::string destinationName() override { return name; }
    std::optional<std::string> savedBroadcastID() override { return savedID; }
    void clearSavedBroadcastInfo() override { savedID.reset(), ++clears; }
    std::optional<std::string> broadcastID() override { return std::string("B-1"); }
    bool privateStream() override { return isPrivate; }
    void updateVideo(bool end) override { (void)end, ++videoUpdates; }
    void saveBroadcastID() override { ++savedIDs; }

    std::string name;
    bool previewing = false, needsLogin = false, signedIn = false, isPrivate = false;
    std::optional<std::string> savedID;
    int setups = 0, clears = 0, videoUpdates = 0, savedIDs = 0;
};

class AppFakeServices : public ViewControllerServices {
public:
    explicit AppFakeServices(UserDefaults& defaults) : defaults(defaults) {}

    // The engine side of source and scene changes (none unless a test gives one).
    SwitchEngine* switchEngine() override { return switches; }
    SwitchEngine* switches = nullptr;

    // Tool windows: the doubles a test hands in (none otherwise).
    ToolWindowController* toolWindow(ToolWindow window) override {
        return toolWindows ? toolWindows->find(window) : nullptr;
    }
    AppFakeWindowControllers* toolWindows = nullptr;

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    int count(const std::string& call) {
        auto all = calls();
        return int(std::count(all.begin(), all.end(), call));
    }
    // The index of the first `call` in the log, or -1.
    int indexOf(const std::string& call) {
        auto all = calls();
        auto found = std::find(all.begin(), all.end(), call);
        return found == all.end() ? -1 : int(found - all.begin());
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        log.clear();
        threads.clear();
    }
    // Calls that came on a thread other than `main`.
    std::vector<std::string> callsOffThread(std::thread::id main) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> off;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (threads[i] != main) off.push_back(log[i]);
        return off;
    }

    std::unique_ptr<HVDestination> makeDestination(DestinationKind kind,
                                                   DestinationViewController* controller) override {
        note("makeDestination");
        if (madeByTest)
            if (auto made = madeByTest(kind, controller)) return made;
        if (std::find(built.begin(), built.end(), kind) == built.end()) return nullptr;
        auto d = std::make_unique<AppFakeDestination>(controller, defaults, destinationKindName(kind));
        destinations[kind] = d.get();
        return d;
    }
    int engineFPS() override {
        note("engineFPS");
        return fps;
    }
    void setEngineFPS(int value) override {
        note("setEngineFPS");
        fps = value;
    }
    bool engineRecordIt() override { return recordIt; }
    void setEngineRecordIt(bool record) override {
        note("setEngineRecordIt");
        recordIt = record;
    }
    Value settingForCurrentScene(const std::string& key) override {
        std::lock_guard<std::mutex> guard(lock);
        auto found = scene.find(key);
        return found == scene.end() ? Value(nullptr) : found->second;
    }
    void setObjectForCurrentScene(const Value& value, const std::string& key) override {
        note(("setObjectForCurrentScene:" + key).c_str());
        std::lock_guard<std::mutex> guard(lock);
        scene[key] = value;
    }
    void doSetVolume(float volume, int bus) override {
        note(("doSetVolume:" + std::to_string(bus) + "=" + std::to_string(volume)).c_str());
    }
    void displayInlineMessage(const std::string& text) override { note(("displayInlineMessage:" + text).c_str()); }
    void handleFacebookAuthToken(const std::string& address) override {
        note("handleFacebookAuthToken");
        tokens.push_back(address);
    }
    double timeElapsedDontStart() override { return elapsed; }
    int maxEncoderWidth() override { return encoderWidth; }
    int maxEncoderHeight() override { return encoderHeight; }
    bool recordingPaused() override { return paused; }

    UserDefaults& defaults;
    std::vector<DestinationKind> built = {DestinationKind::RecordOnly, DestinationKind::StreamKey};
    // A destination of the test's own for a kind (none: the fakes above).
    std::function<std::unique_ptr<HVDestination>(DestinationKind, DestinationViewController*)> madeByTest;
    // The Facebook destination's side the windows reach (none: not built).
    AppFacebookDestination* facebook = nullptr;
    AppFacebookDestination* facebookDestination() override { return facebook; }
    std::map<DestinationKind, AppFakeDestination*> destinations;
    std::map<std::string, Value> scene;
    int fps = 30;
    bool recordIt = false, paused = false;
    std::vector<std::string> tokens;
    double elapsed = 0;
    int encoderWidth = 3840, encoderHeight = 3840;

protected:
    void note(const char* call) override {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }

private:
    std::mutex lock;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
};

// The main window as the controller sees it: alerts are recorded (a sheet
// stays attached until the test answers it), the button model is kept.
class AppFakeView : public ViewControllerView {
public:
    struct Shown {
        std::string form;  // "sheet" or "modal"
        AlertHost host;
        AlertSpec alert;
    };
    bool hasWindow(AlertHost host) override { return host == AlertHost::MainWindow ? mainWindow : controlWindow; }
    bool hasAttachedSheet(AlertHost host) override { return sheets.count(host) && sheets[host] != nullptr; }
    void beginSheet(AlertHost host, const AlertSpec& alert, AlertDone done) override {
        checkThread();
        shown.push_back({"sheet", host, alert});
        sheets[host] = std::move(done);
    }
    int runModal(const AlertSpec& alert) override {
        checkThread();
        shown.push_back({"modal", AlertHost::MainWindow, alert});
        return modalAnswer;
    }
    // Answers the sheet on `host`.
    void answerSheet(int answer, AlertHost host = AlertHost::MainWindow, bool suppress = false) {
        auto done = std::move(sheets[host]);
        sheets[host] = nullptr;
        if (done) done(answer, suppress);
    }
    void endAttachedSheet(AlertHost host) override {
        sheets[host] = nullptr;
        ++endedSheets;
    }
    int endedSheets = 0;
    bool applicationIsActive() override { return active; }
    void activateApplication() override { ++activations; }
    void renderButtonState(const ButtonStateModel& m) override {
        checkThread();
        model = m;
        ++renders;
    }
    void setCounterTitle(const std::string& prefix, const std::string& time) override {
        counterPrefix = prefix, counterTime = time;
    }
    image::Rect mainScreenFrame() override { return screen; }
    image::Rect mainScreenVisibleFrame() override { return screen; }
    void setMainWindowFrame(const image::Rect& frame) override { mainFrame = frame; }
    image::Rect mainWindowFrame() override { return mainFrame; }
    void setMainWindowShape(double aspect, image::Size minimum, image::Size maximum) override {
        shapeAspect = aspect, shapeMinimum = minimum, shapeMaximum = maximum;
    }
    double shapeAspect = 0;
    image::Size shapeMinimum, shapeMaximum;
    void openURL(const std::string& url) override { opened.push_back(url); }
    void openFile(const std::string& path) override { opened.push_back(path); }
    void exitProcess(int status) override { exitStatus = status; }

    // Every call must come on the thread that made the view.
    void checkThread() {
        if (std::this_thread::get_id() != owner) ++offThreadCalls;
    }

    std::thread::id owner = std::this_thread::get_id();
    int offThreadCalls = 0;
    bool mainWindow = true, controlWindow = false, active = true;
    int modalAnswer = 1;
    std::vector<Shown> shown;
    std::map<AlertHost, AlertDone> sheets;
    int activations = 0, renders = 0;
    ButtonStateModel model;
    std::string counterPrefix, counterTime;
    image::Rect screen{0, 0, 1920, 1080};
    image::Rect mainFrame;
    std::vector<std::string> opened;
    std::optional<int> exitStatus;

    // Comments on the main window: the bubble, the buttons, the sounds played.
    void setCommentLabel(const std::string& l) override { commentLabel = l; }
    void setCommentText(const std::string& t) override { commentText = t; }
    void showCommentBox() override { ++commentBoxShows, commentBoxShown = true; }
    void hideCommentBox() override { commentBoxShown = false; }
    bool commentBoxHidden() override { return !commentBoxShown; }
    bool pointerOverCommentBox() override { return pointerOverBubble; }
    double sceneRowAlpha() override { return sceneAlpha; }
    void setCommentButtonHidden(bool hidden) override { commentButtonHidden = hidden; }
    void setViewsButtonTitle(const std::string& title) override { viewsTitle = title; }
    void playSound(const std::string& name) override { soundsPlayed.push_back(name); }
    std::string commentLabel, commentText, viewsTitle;
    bool commentBoxShown = false, pointerOverBubble = false;
    std::optional<bool> commentButtonHidden;
    int commentBoxShows = 0;
    double sceneAlpha = 1.0;
    std::vector<std::string> soundsPlayed;
};

}  // namespace hv::test
