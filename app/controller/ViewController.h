#pragma once
// The main window controller: the application's hub. It creates and wires the
// long-lived objects at start-up, observes its settings, presents every error,
// keeps the main window's controls in step with the broadcast state, and
// answers the slices through which the other subsystems call it.
//
// One class, one file per concern:
//   ViewController.cpp          construction, properties, the app-wide reference
//   ViewControllerStartup.cpp   view loading, first appearance, the one-shot timers
//   ViewControllerSettings.cpp  the settings written when absent, window placement
//   ViewControllerHub.cpp       the settings observation hub
//   ViewControllerErrors.cpp    errors, messages and hints
//   ViewControllerButtons.cpp   the main window's controls and the counter
//   ViewControllerQuit.cpp      bringing the application to rest
//   ViewControllerShell.cpp     shell helpers (names, versions, scene data, URL scheme)
//   ViewControllerSlices.cpp    what the engine, video, audio and scenes ask of it
//   ViewControllerStreaming.cpp Go Vida and End: starting, stopping, the end message
//   ViewControllerFailures.cpp  stream failures, reconnection, the resume question
//   ViewControllerDestinations.cpp  the current destination, sign-in, account preferences
//   ViewControllerDetails.cpp   the broadcast details row and the countdown
//   ViewControllerRecording.cpp recording controls, HD mode, the link menus
//   ViewControllerOutputs.cpp   program outputs: virtual camera, sharing window, NDI, monitors
//   ViewControllerSources.cpp   the main source: choosers, picture-in-picture, camera frames
//   ViewControllerScenes.cpp    scene changes, the transition driver, the scene lock
//   ViewControllerSceneMenus.cpp the Scenes menu, the scene pop-ups, the scene sound
//   ViewControllerCameraMenu.cpp the Camera menu and device changes
//
// The window is reached only through ViewControllerView; the created objects
// through ViewControllerServices; timers through MainRunLoop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "video/screen/ScreenGrabController.h"

#include <QImage>

#include "app/controller/AudioHardware.h"
#include "app/controller/BroadcastDetails.h"
#include "app/controller/ButtonState.h"
#include "app/controller/CaptionFile.h"
#include "app/controller/CaptureServices.h"
#include "app/controller/GoLiveState.h"
#include "app/controller/LinkMenus.h"
#include "app/controller/LiveEngine.h"
#include "app/controller/LiveNetwork.h"
#include "app/controller/LiveServices.h"
#include "app/controller/MainRunLoop.h"
#include "app/controller/OutputMenus.h"
#include "app/controller/OverlayCommandServices.h"
#include "app/controller/OverlayInfo.h"
#include "app/controller/OverlayListPlacement.h"
#include "app/controller/OverlayMenu.h"
#include "app/controller/SceneSwitching.h"
#include "app/controller/SessionServices.h"
#include "app/controller/ToolWindows.h"
#include "app/controller/ViewControllerServices.h"
#include "app/controller/ViewControllerView.h"
#include "engine/audio/AudioControllerDelegate.h"
#include "engine/destination/DestinationViewController.h"
#include "engine/encoding/EngineViewController.h"
#include "engine/recording/RecordingFiles.h"
#include "neighbours/AudioMenus.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "scenes/bundles/SceneBundlesViewController.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/OverlaysViewController.h"
#include "scenes/model/ScenesViewController.h"
#include "scenes/sounds/SoundsViewController.h"
#include "ui/stage/StageController.h"
#include "ui/windows/BandwidthViewController.h"
#include "ui/windows/MixerController.h"
#include "video/compositor/CompositorViewController.h"
#include "video/inputs/InputsViewController.h"
#include "video/player/PlayerViewController.h"
#include "video/preview/PreviewViewController.h"

class QMimeData;

namespace hv {

class AppAudioControlsWindow;
class AppFacebookDestination;
class AppPlayerLayer;
class AppPrefsWindow;
class AppSharingPipe;
class EngineAudioForwarder;
class HVAppAudioController;
class HVDestination;
class SpectrumMeter;
class NDIOutputClient;
class VirtualCamClient;

// A value read and written whole from any thread (the atomic object properties).
template <typename T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : mValue(std::move(value)) {}
    T get() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mValue;
    }
    void set(T value) {
        std::lock_guard<std::mutex> guard(mLock);
        mValue = std::move(value);
    }

private:
    mutable std::mutex mLock;
    T mValue{};
};

// Which object a key-value notification comes from.
enum class Observed { Self, Defaults, AppAudioController, SyphonDirectory };

// The main window's default frame and what goes with it.
struct MainWindowPlacement {
    image::Rect frame;
    bool showExtras = false;
    bool closeComments = false;  // writes "SHOW_COMMENTS" = NO and closes the comments window
};

class ViewController : public CompositorViewController,
                       public EngineViewController,
                       public InputsViewController,
                       public ScreenGrabViewController,
                       public PlayerViewController,
                       public PreviewViewController,
                       public DestinationViewController,
                       public RecordingViewController,
                       public BandwidthViewController,
                       public AudioControllerDelegate,
                       public ScenesViewController,
                       public OverlaysViewController,
                       public SoundsViewController,
                       public SceneBundlesViewController,
                       public StageController,
                       public MixerController {
public:
    struct Environment {
        UserDefaults* defaults = nullptr;            // default: UserDefaults::standard()
        ViewControllerServices* services = nullptr;  // required
        ViewControllerView* view = nullptr;          // required
        MainRunLoop* runLoop = nullptr;              // default: the dispatch main queue
        NotificationCenter* center = nullptr;        // default: the default centre
        LiveEngine* engine = nullptr;                // default: an engine that never streams
        LiveNetwork* network = nullptr;              // default: QtLiveNetwork on the defaults
        LiveServices* live = nullptr;                // required
        SessionServices* session = nullptr;          // required
        // Capture, movie source and output shape.
        CaptureServices* capture = nullptr;  // default: the neutral form
    };

    // initWithCoder: notes whether this is the first launch (no saved main-window frame).
    explicit ViewController(Environment environment);
    ~ViewController() override;
    // Ends any scene, source or movie change under way and waits for it; at
    // quit, before the engine and the services it drives go. Changes asked
    // for afterwards give up at once.
    void endSceneChanges();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The app-wide controller (set by viewDidLoad), or null.
    static ViewController* sharedController();

    UserDefaults& defaults() const { return *mDefaults; }
    ViewControllerServices& services() const { return *mServices; }
    ViewControllerView& view() const { return *mView; }
    MainRunLoop& runLoop() const { return *mRunLoop; }
    // Work for the main thread that is dropped if the controller is gone by then.
    MainRunLoop::Token after(double seconds, std::function<void()> block);
    void onMain(std::function<void()> block);

    // ================= Start-up =================
    void viewDidLoad();
    void setupDestinations();
    void viewWillAppear();  // the first appearance only
    void afterABit();       // the 0.1 s one-shot
    void afterASec();       // the 0.2 s one-shot
    void setAppHasBeenOpenTrue() { mAppHasBeenOpen = true; }
    void positionMainWindow();
    void handleDevicesChanged();
    void captureDeviceChangingNotification(const std::string& localizedName, bool validInput);

    struct MissingSetting {
        int row;
        SettingKey key;  // written with its default, or a copy of another key's value (see writeMissingSettings)
    };
    // The settings written when absent, numbered in the order they are written.
    static const std::vector<MissingSetting>& missingSettings();
    // Writes the settings numbered first to last that are absent.
    void writeMissingSettings(int first, int last);
    // Default placement of the main window for a screen, the
    // scenes and comments windows' frames and the engine's aspect.
    static MainWindowPlacement placementForScreen(const image::Rect& screen, const image::Rect& visible,
                                                  const image::Rect& sceneFrame, const image::Rect& commentsFrame,
                                                  float aspect);
    // "last_dest" → the destination to start on; kinds the services did not make count as absent.
    DestinationKind destinationForLastDest(const std::string& lastDest) const;
    // "last_source" → 0 camera, 1 screen, 2 movie, -1 none.
    static int sourceForLastSource(const std::string& lastSource);

    bool firstLaunch() const { return mFirstLaunch; }
    bool setupDone() const { return mSetup; }
    bool appHasBeenOpen() const { return mAppHasBeenOpen; }
    bool finishedLoadingWindows() const { return mFinishedLoadingWindows; }
    bool displayingEULA() const { return mDisplayingEULA; }
    // Help windows: the terms sheet says whether it shows.
    void setDisplayingEULA(bool showing) { mDisplayingEULA = showing; }
    const std::string& macOSVerStr() const { return mMacOSVerStr; }
    const std::string& macModel() const { return mMacModel; }

    // ================= Settings hub =================
    // The one observation entry point; the thread that made the change calls it.
    void observeValueForKeyPath(const std::string& keyPath, Observed object, const Value& newValue,
                                const Value& oldValue = nullptr);
    bool ambientNoticeArmed() const { return mAmbientNoticeArmed; }

    // ================= Errors and messages (any thread) =================
    void generalErrorHappened(const std::string& title, const std::string& details) override;
    void fatalErrorHappened(const std::string& title, const std::string& details);
    void linkErrorHappened(const std::string& title, const std::string& details, const std::string& button,
                           const std::string& link);
    void retryErrorHappened(const std::string& title, const std::string& details);
    // Main-thread forms, each taking the message array.
    void showErrorMessage(const std::vector<std::string>& message);
    void showLinkErrorMessage(const std::vector<std::string>& message);
    void showFatalErrorMessage(const std::vector<std::string>& message);
    void retryErrorMessage(const std::vector<std::string>& message) override;
    void retryErrorMessageStarting(const std::vector<std::string>& message);
    void moreInfo();
    void messageOkClicked(bool fromCloseButton);
    bool showInlineHint(const std::string& hint, bool once);

    // ================= Main window controls =================
    void setupButtonUI() override;
    void setupButtonUI_() override;
    void setupCounterButton();
    void setupCommentsForState(bool isRunning);
    ButtonStateInput buttonStateInput();
    // What the pasteboard holds, as pasteAsOverlay: classifies it.
    enum class PasteKind { ImageFile, OtherFile, Image, StyledText, PlainText, Nothing };
    struct PasteContent {
        std::vector<std::string> fileTypes;  // uniform type of each file URL, in order
        bool hasImage = false, hasStyledText = false, styledTextHasFontRun = false, hasPlainText = false;
    };
    static PasteKind classifyPaste(const PasteContent& content);
    static PasteContent pasteContentOf(const QMimeData& data);
    // The Paste command: the clipboard's picture or text becomes an overlay.
    void pasteAsOverlay();

    // ================= Quit =================
    void applicationWillTerminate();
    void stopDevices();
    // The stop asked for by Quit has completed (reply due 0.1 s later).
    std::function<void()> onFinishedBeforeQuitting;

    // ================= Shell helpers =================
    static std::string createUniqueNameForFile(const std::string& name, const std::optional<std::string>& folder);
    // A call-recording plug-in (Voxtape.plugin) of version 2.89 or later is
    // installed in one of its two locations in the user's data folder.
    bool hasCompatibleVX() override;
    // The plug-in is in the audio plug-in location and no location is compatible.
    bool hasOldVX();
    // The two locations: the audio plug-in's, then the video plug-in's.
    static std::vector<std::filesystem::path> voxtapeLocations();
    // Off at launch; on for the rest of the run once the call program's NDI
    // output shows up (call-guest audio and agents are ignored then).
    bool disableVXConnection() const { return mDisableVXConnection.load(); }
    void setDisableVXConnection(bool v) { mDisableVXConnection.store(v); }
    void gotowebpage(const char* urlOrPath);
    void relocateDataDirectory();
    void relocateDataDirectoryFor(const std::string& folder);
    void cleanupSceneData();
    static std::vector<std::string> _getSceneIDsFor(const Value& records);
    // The application's URL scheme: an address without a sign-in result brings
    // the studio forward; a sign-in result (an authorization code with the
    // state of a pending sign-in, net::OAuthSignIn::shared()) goes, once, to
    // whoever began that sign-in. Tokens in addresses and every other result
    // are dropped with a line that names no part of them.
    void getUrl(const std::string& url);
    // ---- The platform destinations' seams (ViewControllerPlatforms.cpp); neutral
    // while the destination they reach does not exist ----
    // What the windows ask of the Facebook destination (the services' answer; none until it is built).
    AppFacebookDestination* facebookDestination() const;
    // The preferences window's Facebook pane.
    void getCrossPostingForPage(const std::string& pageID);
    void updatePageGroupMenuFor(const std::string& pageID);  // only while Facebook is current
    std::string getSponsorID(const std::string& pageID);
    void setSponsorID(const std::string& sponsorID, const std::string& pageID);
    void updateFacebookPages();
    void showSponsorWindow();
    // The YouTube destination's channel is made for kids (NO without it).
    bool youTubeMadeForKids() const;
    void showJoinMessage(const std::string& text, image::Color colour) override;
    bool fallbackDomain() const override { return mFallbackDomain; }
    void setFallbackDomain(bool fallback) override { mFallbackDomain = fallback; }
    // HOST_EXCHANGE_FALLBACK while fallbackDomain(), else HOST_EXCHANGE; empty when unset.
    std::string halvoDomain() const override;
    static std::string appVersion();
    static std::string hardwareModel();
    std::string systemVersionString();

    // ================= Go-live state (flags of the start/stop machine) =================
    // running: the engine streams, or a seamless reconnection is under way.
    bool running() override;
    bool starting() override { return mGoLive.get().mStarting; }
    bool stopping() override;
    // The whole go-live state at one moment (any thread).
    GoLiveState goLiveState() const { return mGoLive.get(); }
    void setRunning(bool v) { mGoLive.set(&GoLiveState::mRunning, v); }
    void setStarting(bool v) { mGoLive.set(&GoLiveState::mStarting, v); }
    void setStoppingNow(bool v) { mGoLive.set(&GoLiveState::mStoppingNow, v); }
    void setStoppingFlag(bool v) { mGoLive.set(&GoLiveState::mStopping, v); }
    void setDoubleCheckedStop(bool v) { mGoLive.set(&GoLiveState::mDoubleCheckedStop, v); }
    void setLoggingIn(bool v) { mGoLive.set(&GoLiveState::mLoggingIn, v); }
    bool finishingBeforeQuitting() const { return mGoLive.get().finishingBeforeQuitting; }
    void setFinishingBeforeQuitting(bool v) { mGoLive.set(&GoLiveState::finishingBeforeQuitting, v); }
    bool mAskingAboutResuming = false;

    // ================= Going live (ViewControllerStreaming.cpp) =================
    LiveEngine& liveEngine() const { return *mLiveEngine; }
    LiveNetwork& liveNetwork() const { return *mLiveNetwork; }
    LiveServices& live() const { return *mLive; }
    SessionServices& session() const { return *mSession; }

    // ================= System and session events (ViewControllerSystemEvents.cpp) =================
    // The system is about to sleep / has woken up (the login manager's announcement).
    void systemWillSleep();
    void systemDidWake();
    bool sleepMode() const { return mSleepMode; }
    // This login lost the seat to another user (false) or got it back (true).
    void userSwitchHandler(bool sessionActive);
    bool fastUserSwitchedOut() const { return mFastUserSwitchedOut; }
    // The application became frontmost (true) or another one did (false).
    void appSwitched(bool ourselves);
    // Another process's window came to the front: the screen grabbers follow
    // that process when they capture the frontmost application.
    void frontmostProcessChanged(std::int64_t pid);
    void setActive(bool active);
    void appBecameActive();
    void appBecameInactive();
    void checkBatteryStatus();
    void powerSaverOn();
    void powerSaverOff();
    bool blurring() const { return mUnblurring; }
    bool macIsPluggedIn();
    bool batteryIsDead();
    // Keeps the display awake while streaming (YES at a start, NO at the stop).
    void preventIdleSleep(bool prevent);
    bool preventingIdleSleep() const { return mPreventSleepTimer != 0; }
    // Who pressed Go Vida / End.
    enum class Sender { MainButton, ControlWindow, Other };
    void loginLogout(Sender sender);
    void cancelEnding() override;
    void start();
    void startStreamSheet();
    void startWith(bool seamless);
    // Starts the stream a destination answered with. Called from another
    // thread (a destination's network thread), the start is handed to the
    // main thread and 0 is answered at once.
    int startStreamWithDict(const Value& dict, bool resuming, bool seamless);
    int startStreamWithDict(const Value& dict, bool resuming, bool forceSSL, bool seamless);
    std::string streamURLForObject(const Value& dict, bool forceSSL);
    bool useSSL() const { return true; }
    int startStream(const std::string& server, const std::string& key, const std::optional<std::string>& loginPass,
                    bool retry, bool seamless);
    void setStreamName();
    void transitionToTesting(const std::string& broadcastID);
    void transitionToVida(const std::string& broadcastID);
    void stopAndEnd() { stopAndEnd(true); }
    void stopAndEnd(bool endAtService);
    void stopFinishingBufferWithAsyncCompletionHandler(std::function<void(bool)> handler);
    void stopCompleted();
    void maybeQuitAfterMoment();
    void displayEndMessage();
    void dismissEndMessage() { messageOkClicked(false); }
    void startCounterTimer();
    void secondsWhileRunning();
    bool counterTimerRunning() const { return mCounterTimer != 0; }
    // The comment-polling thread: started at start-up, stopped at quit.
    void startCommentPolling();
    void stopCommentPolling();
    void checkThreadPass();
    void videoErrors();
    void maybeShowTheControls() override;
    void showTheControls();
    void hideTheControls();
    bool startingOrStopping() const {
        const GoLiveState s = mGoLive.get();
        return s.mStarting || s.mStopping;
    }
    bool recordEnabled() override { return liveEngine().recordIt(); }
    // The caption file of the recording (ViewControllerComments.cpp): written
    // beside the finished movie when a stop with recording on completes.
    void saveSRTFile();
    std::optional<std::string> srt() const { return mCaptions.text(); }
    bool someTimeElapsed() { return liveEngine().timeElapsedDontStart() > 5.0; }
    // Some microphone exists (the live services' answer until the devices are wired).
    bool hasAMic();
    bool streamingCanStart();
    bool dontAllowLogout();
    bool earlyStart() const { return mGoLive.get().earlyStart; }
    bool doubleCheckedStop() const { return mGoLive.get().mDoubleCheckedStop; }
    bool stoppingFlag() const { return mGoLive.get().mStopping; }
    // Returns once the stop queue has done what it was given: a stop's
    // completion is then waiting on the main run loop.
    void waitForAsyncStop();
    // Returns once a connectivity test under way has answered: its decision is
    // then waiting on the main run loop.
    void waitForConnectivityTest();
    bool rtmpErrorHappened() const { return mGoLive.get().mRTMPErrorHappened; }
    int retriesAfterRTMPFailure() const { return mGoLive.get().mRetriesAfterRTMPFailure; }
    int viewCount() const { return mGoLive.get().mViewCount; }
    // The "Go Vida Early?" early text for s seconds ("30 seconds", "1 minute", "20 minutes").
    static std::string earlyText(long seconds);
    // The URL split into server and key (false when it has no "/" or an empty key).
    static bool splitStreamURL(const std::string& url, std::string& server, std::string& key);
    // A copy of a stream-start dictionary fit for the log: keys and passwords
    // masked, and remembered by the log's redactor so no later line shows them.
    static Value maskedStreamDict(const Value& dict);
    // Formats a time for the scheduled-start messages.
    static std::string longDateShortTime(double seconds);
    static std::string shortTime(double seconds);
    // The clock the go-live decisions read (seconds since 1970); tests replace it.
    std::function<double()> now;
    // The custom stream-key destination's address: its sheet's full URL and login.
    struct StreamKeyAddress {
        std::string url;
        std::optional<std::string> loginPass;
    };
    std::optional<StreamKeyAddress> streamKeyAddress();
    // Replaces the sheet as the address's source (tests, and a caller without the sheet).
    std::function<std::optional<StreamKeyAddress>()> streamKeyAddressSource;
    struct EndMessageInput {
        bool recordOnly = false, recordIt = false, youTube = false, facebook = false, streamKey = false;
        bool ambientMode = false, deleteable = false, hasDelete = false;
        std::string streamNameForEndMessage;
    };
    static EndMessage endMessageFor(const EndMessageInput& in);
    std::string vidaTitle() const { return mVidaTitle.get(); }
    void setVidaTitle(const std::string& title) { mVidaTitle.set(title); }
    std::string vidaDesc() const { return mVidaDesc.get(); }
    void setVidaDesc(const std::string& desc) { mVidaDesc.set(desc); }
    void saveDescContents();
    // The description field's edit ended: the current destination shows the
    // text again in its own form (Facebook adds the place back).
    void setDescText(const std::string& text);

    // ================= Failures (ViewControllerFailures.cpp) =================
    void rtmpFailed();
    void rtmpFailedDecision(bool connected);
    bool testConnection() { return liveNetwork().testConnection(); }
    void askAboutResuming(bool check, bool starting);
    void audioFailed();
    void bandwidthFailed();
    void framerateFailed();
    // The text for a failure of our recorder (cannot create, permission, disk full).
    static std::string recordingFailureText(const std::optional<Error>& error);
    void recordingFailed(const std::string& text);
    static std::string diskSpaceTooLowText(const std::optional<std::string>& volumeName);
    void recordingStoppedDiskSpaceTooLow();
    struct FailureMessage {
        bool retry = false;
        std::string title, text;
        bool operator==(const FailureMessage&) const = default;
    };
    static FailureMessage framerateFailureMessage(int renderHeight, bool recordOnly);
    void qualityChanged();
    static std::optional<std::string> getVolumeName(const std::string& folder);
    void setRTMPError(bool v) { mGoLive.set(&GoLiveState::mRTMPErrorHappened, v); }
    void internetErrorHappened(bool retry);
    void setInteruptBroadcast() { framerateFailed(); }
    // Falls the main microphone back to the built-in one (the microphones'
    // concern); false while there is none to fall back to.
    std::function<bool()> fallBackToBuiltinMic;
    bool reachableOperation2Armed() const { return mReachableOperation2 != nullptr; }
    bool reachableOperationArmed() const { return mReachableOperation != nullptr; }
    bool showedLoweredNote() const { return mGoLive.get().mShowedLoweredNote; }

    // ================= Recording controls and link menus (ViewControllerRecording.cpp) =================
    void pauseRecording();
    void revealRecordingsClicked();
    void revealRecordingClicked();
    void chooseRecordingFolderClicked();
    void pickRecordingFolderPanelDidEnd(const std::optional<std::string>& folder);
    void sendToYoutubeClicked();
    void doUpload();
    void setupHDButton();
    void hdClicked();
    void showLoweringNote();
    void updateCopyLinkMenus();
    void copyMultiPostURLPicked(const std::string& url);
    void viewOnFBPicked();
    void controlRoomButtonPicked();
    // The details row's stream-now button: Restream's channel page in the browser.
    void streamNowPicked();
    void settingsPicked();
    void goToCodePage(const std::string& groupCode);
    void catPicked(const std::string& categoryID);
    CategoryMenu updateCategoryMenu();

    // ================= Broadcast details (ViewControllerDetails.cpp) =================
    DetailsRow detailsRow();
    // The Go Vida button's countdown face now; none without a scheduled start.
    std::optional<CountdownFace> scheduledTitle();
    void cancelScheduledClicked();
    // The schedule row's View Post: the picked scheduled broadcast's page.
    void scheduleButtonPicked();
    void deleteClicked();

    // ================= Destinations =================
    // (ViewControllerDestinations.cpp)
    // `unavailable` names a built destination that is not available ("" when it is).
    static DestinationMenu destinationMenu(const std::string& lastDest,
                                           const std::function<bool(DestinationKind)>& built,
                                           const std::function<std::string(DestinationKind)>& unavailable = {});
    DestinationMenu destinationMenuModel();
    void updateDestinationPopup() override;
    static std::optional<DestinationKind> kindForIdentifier(const std::string& identifier);
    // `_destPicked:`: makes the destination of that identifier current.
    void destPicked(const std::string& identifier);
    void setupSponsorMenu();
    void doLogin();
    void loginAfterPicking(const std::string& identifier);
    void logout();
    void askLogout();
    void softLogout();
    bool somethingLoggedIn() const;
    // The short login name of the user account the studio runs under.
    static std::string accountID();
    bool hasMigrated(const std::string& name) const;
    void setMigrated(const std::string& name);
    void migrate(const std::string& key);
    void migrateAccountPrefs();
    // Token-, key- and password-like values in a response, masked for the log
    // (the log's one redactor).
    static std::string maskSecrets(const std::string& text);
    void logResponseData(const std::string& data);
    void showDestinationSpinnerAfterDelay();
    void hideDestinationSpinner();
    bool destinationSpinnerPending() const { return mDestSpinnerTimer != 0; }
    HVDestination* currentDestination() const { return mCurrentDestination.load(); }
    HVDestination* destination(DestinationKind kind) const;
    void setCurrentDestination(DestinationKind kind);
    bool isPreviewing();
    bool isCurrentDestination(const HVDestination* destination) const override;
    bool usingStreamKey() const override;
    bool recordOnly() const override;
    bool recordOnly() override { return std::as_const(*this).recordOnly(); }

    // ================= Properties (the controller's shared state) =================
    // Sources, scenes and transitions.
    int currentSource() const override { return mCurrentSource; }
    int currentSource() override { return mCurrentSource; }
    void setCurrentSource(int source);
    int transitionSource() const override { return mTransitionSource; }
    int transitionSource() override { return mTransitionSource; }
    void setTransitionSource(int source);
    int sceneTransition() const { return mSceneTransition; }
    void setSceneTransition(int transition);
    bool transitionError() const { return mTransitionError; }
    void setTransitionError(bool failed) override { mTransitionError = failed; }
    bool inPIPTransition() const { return mInPIPTransition; }
    // Whether a scene, source or picture-in-picture change runs: a new one is refused meanwhile.
    bool changeUnderWay();
    void setInPIPTransition(bool v) { mInPIPTransition = v; }
    bool animatingPip() const { return mAnimatingPip; }
    void setAnimatingPip(bool v) override { mAnimatingPip = v; }
    bool swapMoviePIP() const { return mSwapMoviePIP; }
    void setSwapMoviePIP(bool v);
    bool swapScreenPIP() const { return mSwapScreenPIP; }
    void setSwapScreenPIP(bool v);
    std::shared_ptr<HVPIPSettings> pipSettings() override { return mPipSettings.get(); }
    void setPipSettings(std::shared_ptr<HVPIPSettings> settings) { mPipSettings.set(std::move(settings)); }
    std::shared_ptr<HVPIPSettings> pipSettingsForTransition() override { return mPipSettingsForTransition.get(); }
    void setPipSettingsForTransition(std::shared_ptr<HVPIPSettings> s) { mPipSettingsForTransition.set(std::move(s)); }
    bool loopVideo() const { return mLoopVideo; }
    void setLoopVideo(bool v);
    bool autoNextScene() const { return mAutoNextScene; }
    bool autoNextScene() override { return mAutoNextScene; }
    void setAutoNextScene(bool v);
    bool autoStop() const { return mAutoStop; }
    bool autoStop() override { return mAutoStop; }
    void setAutoStop(bool v);
    bool fadingOutMovie() const override { return mFadingOutMovie; }
    void setFadingOutMovie(bool v) { mFadingOutMovie = v; }
    std::string lastMoviePath() override { return mLastMoviePath.get(); }
    void setLastMoviePath(const std::string& path) override { mLastMoviePath.set(path); }
    float lastMovieTimeIndex() override { return mLastMovieTimeIndex; }
    void setLastMovieTimeIndex(float seconds) override { mLastMovieTimeIndex = seconds; }
    std::string pathToCheckForMovies() const { return mPathToCheckForMovies.get(); }
    void setPathToCheckForMovies(const std::string& p) { mPathToCheckForMovies.set(p); }
    bool resetZoom() override { return mResetZoom; }
    void setResetZoom(bool v) override { mResetZoom = v; }
    bool adjustingCursorSize() override { return mAdjustingCursorSize; }
    void setAdjustingCursorSize(bool v) { mAdjustingCursorSize = v; }
    bool demonstrateHalvoVida() const { return mDemonstrateHalvoVida; }
    void setDemonstrateHalvoVida(bool v);
    bool demonstrateHalvoVidaConfirmed() override { return mDemonstrateHalvoVidaConfirmed; }
    void setDemonstrateHalvoVidaConfirmed(bool v);

    // Audio.
    bool muteMic() const { return mMuteMic; }
    void setMuteMic(bool v);
    bool muteMic2() const { return mMuteMic2; }
    void setMuteMic2(bool v);
    bool muteMovie() const { return mMuteMovie; }
    void setMuteMovie(bool v);
    bool muteSkype() const { return mMuteSkype; }
    void setMuteSkype(bool v);
    bool muteSystemAudio() const { return mMuteSystemAudio; }
    void setMuteSystemAudio(bool v);
    bool muteEffects() override { return mMuteEffects; }
    void setMuteEffects(bool v);
    float micVolume() const { return mMicVolume; }
    void setMicVolume(float v);
    float movieVolume() override { return mMovieVolume; }
    void setMovieVolume(float v) override;
    float skypeVolume() const { return mSkypeVolume; }
    void setSkypeVolume(float v);
    float mic2Volume() const { return mMic2Volume; }
    void setMic2Volume(float v) { mMic2Volume = v; }
    float appVolume() const { return mAppVolume; }
    void setAppVolume(float v) { mAppVolume = v; }
    float effectsVolume() override { return mEffectsVolume; }
    void setEffectsVolume(float v) { mEffectsVolume = v; }
    bool soundEffectGotPlayed() override { return mSoundEffectGotPlayed; }
    void setSoundEffectGotPlayed(bool v) override { mSoundEffectGotPlayed = v; }
    std::optional<std::string> bmToUse() const override;
    void setBmToUse(const std::string& uid) { mBmToUse.set(uid); }
    bool iPhonePlaythroughActive() const override { return mIPhonePlaythroughActive; }
    void setIPhonePlaythroughActive(bool v) override { mIPhonePlaythroughActive = v; }
    int micDelayAmountFrames() const { return int(mDefaults->integerForKey(kMicDelayFramesKey)); }

    // Outputs.
    bool virtualCamOutputSetting() override { return mVirtualCamOutputSetting; }
    bool virtualCamWanted() override;
    void setVirtualCamOutputSetting(bool v);
    bool sharingWindowSetting() override { return mSharingWindowSetting; }
    void setSharingWindowSetting(bool v);
    int ndiOutputSetting() const { return mNdiOutputSetting; }
    void setNdiOutputSetting(int v);

    // Broadcast and messages.
    bool streaming() const { return mGoLive.get().streaming; }
    void setStreaming(bool v);
    bool waitingForYouTube() const { return mGoLive.get().waitingForYouTube; }
    void setWaitingForYouTube(bool v);
    bool stopAfterWaitingForYouTube() const { return mGoLive.get().stopAfterWaitingForYouTube; }
    void setStopAfterWaitingForYouTube(bool v) { mGoLive.set(&GoLiveState::stopAfterWaitingForYouTube, v); }
    bool shouldShowEndMessage() const { return mGoLive.get().shouldShowEndMessage; }
    void setShouldShowEndMessage(bool v) { mGoLive.set(&GoLiveState::shouldShowEndMessage, v); }
    bool shouldShowEndMessageAfterSheet() const { return mGoLive.get().shouldShowEndMessageAfterSheet; }
    void setShouldShowEndMessageAfterSheet(bool v) { mGoLive.set(&GoLiveState::shouldShowEndMessageAfterSheet, v); }
    bool showMessage() const { return mShowMessage; }
    void setShowMessage(bool v) { mShowMessage = v; }
    bool showingWelcomeMessage() const { return mShowingWelcomeMessage; }
    void setShowingWelcomeMessage(bool v) { mShowingWelcomeMessage = v; }
    bool showingEndMessage() const { return mGoLive.get().showingEndMessage; }
    void setShowingEndMessage(bool v) { mGoLive.set(&GoLiveState::showingEndMessage, v); }
    bool showPlatforms() const { return mShowPlatforms; }
    void setShowPlatforms(bool v) { mShowPlatforms = v; }
    bool showLoginButtonAfterFailure() const { return mShowLoginButtonAfterFailure; }
    void setShowLoginButtonAfterFailure(bool v) { mShowLoginButtonAfterFailure = v; }
    std::string lastPromotedComment() override { return mLastPromotedComment.get(); }
    void setLastPromotedComment(const std::string& uuid) { mLastPromotedComment.set(uuid); }
    // The comment id the last promoted comment came from.
    std::string lastPromotedCommentId() const { return mLastPromotedCommentId.get(); }
    void setLastPromotedCommentId(const std::string& id) { mLastPromotedCommentId.set(id); }
    image::Point lastPromotedCommentPosition() const { return mLastPromotedCommentPosition.get(); }
    void setLastPromotedCommentPosition(image::Point p) override { mLastPromotedCommentPosition.set(p); }
    float lastPromotedCommentWidth() const { return mLastPromotedCommentWidth; }
    void setLastPromotedCommentWidth(float w) override { mLastPromotedCommentWidth = w; }
    float lastPromotedCommentScale() const { return mLastPromotedCommentScale; }
    void setLastPromotedCommentScale(float s) override { mLastPromotedCommentScale = s; }
    bool simulationMode() const { return mSimulationMode; }
    void setSimulationMode(bool v);
    // Simulated comments alone (simulationMode simulates viewers and reactions too).
    bool simulationCommentsMode() const { return mSimulationCommentsMode; }
    void setSimulationCommentsMode(bool v);

    // Application and windows.
    bool active() override { return mActive; }
    bool hasBeenActive() const override { return mHasBeenActive; }
    void setHasBeenActive(bool v) { mHasBeenActive = v; }
    bool powerSaveMode() override { return mPowerSaveMode; }
    void setPowerSaveMode(bool v) { mPowerSaveMode = v; }
    bool fullScreenMode() const { return mFullScreenMode; }
    void setFullScreenMode(bool v) { mFullScreenMode = v; }
    bool showControls() const { return mShowControls; }
    void setShowControls(bool v) { mShowControls = v; }
    bool justAgreed() const { return mJustAgreed; }
    void setJustAgreed(bool v) { mJustAgreed = v; }
    bool hasTrackpad() const { return mHasTrackpad; }
    // Every camera node may be opened (those the user may not are listed as missing).
    bool hasVideoPermission() const { return mHasVideoPermission; }
    void setHasVideoPermission(bool v) { mHasVideoPermission = v; }
    bool hasAudioPermission() const { return mHasAudioPermission; }
    void setHasAudioPermission(bool v) { mHasAudioPermission = v; }
    std::optional<std::string> pathToCheckForBackgrounds() override;
    void setPathToCheckForBackgrounds(const std::string& path) { mPathToCheckForBackgrounds.set(path); }

    // ================= Capture sessions and screen capture (ViewControllerCapture.cpp) =================
    CaptureServices& capture() const { return *mCapture; }
    // Camera frames are needed for the program or the target picture.
    bool needCameraVideo() override;
    // The cameras must stay on (also while something is sent).
    bool needCameraOn() override;
    // Which inputs, grabbers, movie and demo capture run; any thread.
    void figureOutCaptureSessions();
    void turnOffCaptureSessionAfterDelay();
    bool captureSessionPausePending() const { return mCapturePause.load() != 0; }
    void setupScreenCaptureSession();
    void turnOffScreenSession();
    void applyScreenSettings(bool forTransition);
    void grabScreen(ScreenGrabController& grabber) override;
    // The routing of one screen frame (grabScreen's body once the grabber is known).
    void screenFrame(const media::PixelBufferRef& frame, bool fromProgramGrabber, bool fromTargetGrabber);
    // The X server has no screen-recording permission: always YES.
    bool canRecordScreen() const { return true; }
    bool checkCanRecordScreenWithMessage() override { return checkCanRecordScreenWithMessage(false); }
    bool checkCanRecordScreenWithMessage(bool force);
    void possiblyTurnOnVidaDemoMode();
    bool startDisplayStream();
    void stopDisplayStream();

    // ================= Movie source (ViewControllerMovies.cpp) =================
    // The movie buttons: the file panel, or the Movies menu when it lists files.
    void videoButtonPicked();
    void playVideoPicked();
    // A Movies-menu entry's file (none: the most recent), with a switch to the movie source.
    void recentMoviePicked(const std::optional<std::string>& path);
    void resumeMoviePicked();
    // A moved file: under the current home folder, or in the folder last located.
    static std::string verifyMoviePath(const std::string& path, const std::string& home,
                                       const std::string& pathToCheckForMovies);
    std::string verifyMoviePath(const std::string& path);
    void playMovieFile(const std::optional<std::string>& path) { playMovieFile(path, false, false); }
    void playMovieFile(const std::optional<std::string>& path, bool forTransition, bool forModeChange);
    void resumeMovieFile(const std::string& path) { resumeMovieFile(path, false, true); }
    void resumeMovieFile(const std::string& path, bool forTransition, bool forModeChange);
    // The Movies menu as setupMediaRecentMenu completes it; a recent entry
    // represents its file.
    using MoviesMenu = MenuModel;
    struct MoviesMenuFacts {
        std::vector<std::string> recents;  // newest first
        bool lastMovieExists = false, movieIsSource = false, locked = false;
    };
    static MoviesMenu moviesMenuFor(const MoviesMenuFacts& facts);
    void setupMediaRecentMenu();
    MoviesMenu moviesMenu() const { return mMoviesMenu.get(); }
    static std::optional<std::string> mostRecentItemInMenu(const MoviesMenu& menu);
    std::optional<std::string> mostRecentItemInMenu() const { return mostRecentItemInMenu(moviesMenu()); }

    // ================= Output shape and picture-in-picture shape (ViewControllerShape.cpp) =================
    // The picture-in-picture / split-screen crop switch of the program's (NO) or the target's (YES) source.
    bool pipSettingForCurrentSourceForTransition(bool forTransition);
    bool cropSettingForCurrentSource() { return cropSettingForCurrentSourceForTransition(false); }
    bool cropSettingForCurrentSourceForTransition(bool forTransition);
    // Two aspects are one when they differ by less than 0.01.
    static bool aspectIsAspect(float a, float b);
    // Applies a program aspect: window shape, then (changing) engine, caches, overlays, grabbers, menu.
    void setAspect(float aspect) { setAspect(aspect, true); }
    void setAspect(float aspect, bool changing);
    // The main window's frame for an aspect: its height, vertical place and centre kept.
    static image::Rect windowFrameForAspect(const image::Rect& frame, float aspect);
    // The Aspect menu's item tag → aspect (tag 5: the main display's shape).
    static float aspectForTag(int tag, float displayAspect);
    void aspectPicked(int tag);
    void sizePicked(int height);
    struct PIPShape {
        float aspect = 0;
        bool round = false;
    };
    static PIPShape pipShapeForTag(int tag);
    void pipAspectPicked(int tag) override;
    void setPIPAspect();
    float getPIPAspect();
    bool getPIPIsRound();
    // The ticked items of the three menus, by tag (the 16:9 items answer 1).
    struct ShapeMenus {
        std::vector<int> aspect, size, pip;
    };
    static std::vector<int> aspectMenuTicks(float aspect, float displayAspect);
    static std::vector<int> pipAspectMenuTicks(float aspect, bool round);
    static const std::vector<int>& sizeTags();
    void updateAspectMenu();
    void updateSizeMenu();
    void updatePIPAspectMenu();
    ShapeMenus shapeMenus() const { return mShapeMenus.get(); }
    std::vector<int> stagePIPShapeTicks() const override { return shapeMenus().pip; }
    void doneDraggingPIP();
    void setupPlayer();
    void magnifyScreen(float step, image::Point centre, const image::Rect& srcRect);
    void panByX(float dx, float dy) override { capture().panBy(dx, dy); }
    float getMeterLevel(int bus, int channel) { return capture().getMeterLevel(bus, channel); }
    // What the clipboard offers, as the paste-as-overlay item asks it.
    struct PasteboardContent {
        bool hasString = false, hasAttributedString = false, hasImage = false;
        std::vector<std::string> fileURLs;  // local files among its URLs
    };
    static bool pasteAsOverlayEnabled(const PasteboardContent& content);
    static PasteboardContent pasteboardContent(const QMimeData& data);
    // Every item but paste-as-overlay is enabled; that one by the clipboard.
    bool validateMenuItem(const std::string& action);
    void displayInlineMessage(const std::string& text);
    void displayInlineWelcomeMessage(const std::string& text, const std::string& buttonTitle);

    // ================= The slices (ViewControllerSlices.cpp) =================
    // Compositor / overlays
    image::Size renderDestinationSize() override;
    void updatePIPOutlineOnMain() override;
    // The engine's: overlays are drawn at the density of its render.
    float renderDestinationScaleFactor() override { return services().renderScaleFactor(); }
    float aspectValue() override;
    bool sceneLocked() override;
    bool hasRoundAvatars() override;
    void showOverlayLockedMessage(const std::string& uuid) override;
    void overlaysChanged() override;
    void setupOverlayMenu() override;
    void hideOverlayCloseButton() override;
    void updateMovieOverlayPlayPauseButton(const std::shared_ptr<HVOverlay>& overlay) override;
    // Engine
    void rendereredFrame() override;
    void completeTransition() override;
    int transitionForScene() override;
    void sendVirtualFrame(media::PixelBufferRef frame) override;
    void sendFrameToSharing(const media::PixelBufferRef& frame) override;
    bool takeJustAgreed() override { return mJustAgreed.exchange(false); }
    // Inputs
    void cameraPixelBuffer(const HVVideoInputList& inputs, bool fitToFill) override;
    void cameraPixelBufferForTransition(const HVVideoInputList& inputs, bool fitToFill) override;
    void updateCamUI() override;
    void updatePIPVisibleForTransition(bool transition) override;
    bool pipSettingForCurrentSource() override;
    bool videoInputPickedAsMic(const HVVideoInput& input) override;
    void selectPreviewWithInput(const HVVideoInputRef& input, bool shift) override;
    // Shift is held (a Shift-click adds a camera to the split screen); no, without a desktop.
    bool shiftKeyDown() override;
    void presentError(const std::string& title, const std::string& details) override;
    void presentResolutionSheet(const ResolutionSheet& sheet) override;
    void updateCamInfo() override;
    bool programOverlaysExist() override;
    std::optional<std::string> locatedBackground(const std::string& missingPath) override;
    void addLocatedBackground(const std::string& missingPath, const std::string& locatedPath);
    void showChromaLocateMessage(const std::string& missingPath) override;
    // Screen grabbing
    // Player
    void moviePixelBuffer(const media::PixelBufferRef& frame, bool forTransition) override;
    PlayerPIPState pipSettings(bool forTransition) override;
    bool hasInputs() override;
    float speedForTransition(int style) override;
    void nextSceneWithinFolder() override { nextSceneWithinFolderResult(); }
    void doStartStop(bool start) override;
    void turnOffMoviePlaying() override;
    float currentDestinationFadeOutDuration() override;
    void removeRecentVideo(const std::string& path) override;
    void showLocateMessage(const std::string& path, const std::optional<std::string>& sceneUUID) override;
    // Preview
    void mouseIn() override;
    void mouseOut() override;
    void controlsCancelEnd() override { services().cancelControlsEnd(); }
    bool controlsLoaded() override { return mSetup; }
    void bringMainWindowToFront() override { view().activateApplication(); }
    // Destinations
    Value accountPrefForKey(const std::string& key) const override;
    void setAccountPref(const Value& value, const std::string& key) override;
    void resetDescriptionField() override;
    void setDescription(const std::string& text) override;
    void setReactionString(const std::optional<std::string>& reactions) override;
    void clearSRT() override;
    void addCommentToSRT(const Value& record) override;
    void setMovieStartTime(const std::optional<CaptionFile::TimePoint>& start) override;
    void newSchedulePicked() override;
    void stop() override;
    void loginDoneOrAborted() override;
    void resetDestination() override;
    void setToUseStreamKey() override;
    void destinationChanged() override;
    QWidget* mainWindow() const override { return mMainWindowWidget; }
    void setMainWindowWidget(QWidget* window) { mMainWindowWidget = window; }
    void hideWebViewWithError(int code) override;
    void completeSetup();
    // Recording
    void recordFolderUnavailable(const std::string& storedFolder, const std::string& reason,
                                 const std::string& fallbackFolder) override;
    // Bandwidth window and the other tool windows: keys they do not use (ViewControllerToolWindows.cpp)
    bool handleHotKeys(const QKeyEvent& event) override;
    // Audio engine (render and capture threads)
    void outputAudioData(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format,
                         std::uint64_t hostTime) override;
    bool shouldMuteMic(int bus) const override;
    VideoClock videoClock() const override;
    // Scenes
    void pickScene(const HVOutlineItemRef& scene) override;
    void setupSceneMenu() override;
    void setUndoManager(UndoManager* undo) override { mUndoManager = undo; }
    UndoManager* undoManager() const { return mUndoManager; }
    // The list windows the application made (none before; tests leave them out).
    void setListWindows(ScenesSceneWindow* scenes, ScenesOverlayWindow* overlays) {
        mListSceneWindow = scenes;
        mListOverlayWindow = overlays;
    }
    // The stage over the program preview, once the studio made it (ViewControllerStage.cpp).
    ScenesPlayerLayer* playerLayer() override;
    ScenesSceneWindow* sceneWindow() override { return mListSceneWindow; }
    ScenesOverlayWindow* overlayWindow() override { return mListOverlayWindow; }
    // No list-model code asks for these two windows in this studio: the sounds
    // library reaches its window itself, the mixer is driven by the audio engine.
    ScenesSoundsWindow* soundsWindow() override { return nullptr; }
    ScenesAudioControlsWindow* audioControlsWindow() override { return nullptr; }
    void setAudioControllerVolume(float gain, int bus) override { services().setVolume(gain, bus); }
    void updateAudioWarnings() override { services().updateAudioWarnings(); }
    void thumbImageForScene(const HVOutlineItemRef& scene) override { thumbImageForScene(scene, true); }

    // ================= Sources, scenes and the Camera menu =================
    // (ViewControllerSources.cpp, ViewControllerScenes.cpp, ViewControllerSceneMenus.cpp,
    // ViewControllerCameraMenu.cpp)
    // The choosers of the main source. `withSender`: a click, not a command.
    void camPicked(bool withSender);
    // `senderIsView`: the click came from a view the screen menu can open at.
    void screenPicked(bool senderIsView, bool optionKey = false);
    void blankPicked();
    void screenPickedWithTransition();
    void blankPickedWithTransition();
    void donePickingScreenMode();
    void showHidePip(bool show, bool swap);
    void showHidePip();
    // The Camera menu's actions; inputs are named by their saved name, so an
    // item of a device that has gone reaches nothing.
    void cameraPicked(const std::string& saveName);
    void switchToVideoDevice(const HVVideoInputRef& input);
    void manualModePicked(const CameraModeChoice& choice);
    void cameraSwitcherPicked(const std::string& saveName);
    void useTheSameOverlays();
    void setupSourceMenu();
    void updateSourceButtons();
    bool pipVisible(bool forTransition);
    bool showingPIP();
    // Scene changes.
    void pickSceneByID(const std::string& uuid);
    void scenePicked(const std::string& uuid);
    void prevScene();
    void nextScene();
    bool nextSceneWithinFolderResult();
    bool doTransition(bool sourceTransition);
    static float speedForTransitionType(int type);
    // The type for the scene's own setting (null or -2: none), the global
    // "TRANSITION_EFFECT" and whether a picture-in-picture transition runs.
    static int transitionTypeFor(const Value& sceneTransition, const Value& globalEffect, bool inPIPTransition);
    void completeSGCTransition();
    void setupScenePopup();
    MenuModel addScenes(const HVOutlineItemList& items, bool keys, bool* containsReference = nullptr);
    void updateSceneSoundUI();
    void addSceneSound(const std::string& soundUUID);
    void removeSceneSound();
    void sceneSoundX();
    // The scene-sound bubble's note: the sounds window with the scene's sound.
    void sceneSoundNoteIcon();
    void lockUnlockScene(const std::string& uuid);
    void unlockButtonClicked() override;
    // Unlocks (or locks) the overlay, saved, with its menu item and list row.
    void overlayUnlockButtonClickedForUUID(const std::string& uuid) override;
    bool checkSceneLockedWithWarning();
    void thumbImageForScene(const HVOutlineItemRef& scene, bool saveToFile);
    // How long a thumbnail waits for the engine's next render before it gives
    // up (3 s; a test on a much slower build allows longer).
    void setThumbWaitLimit(std::chrono::milliseconds limit) { mThumbWaitLimit = limit; }
    // The scene a change is heading to, else the current one.
    HVOutlineItemRef referenceScene();
    // The Camera menu and device changes.
    void setupCameraMenu();
    // The inset's close with the camera as the source: the first camera stays alone.
    void deselectOtherCurrentInputs() override;
    CameraMenuFacts cameraMenuFacts();
    void logCameraMenuInputs(const CameraMenuFacts& facts);
    void enableBuiltin();
    void postConnect(bool simulateNoCam);
    void devicesChanged(const HVVideoInputRef& input);
    void refreshVideoDevices();
    void _getVXHint();
    bool shouldShowSkypeControls();
    bool useVXSkypeConnection();
    // The models last handed to the window.
    MenuModel cameraMenu() const { return mCameraMenu.get(); }
    MenuModel sceneMenu() const { return mSceneMenu.get(); }
    MenuModel scenePopup() const { return mScenePopup.get(); }
    SourceControls sourceControls() const { return mSourceControls.get(); }
    // The program and transition screen grabbers ("sgc", "sgc2").
    ScreenGrabController* sgc() const { return capture().grabber(false); }
    // The stage's reach into the studio (StageController).
    HVVideoInputController* stageInputController() override { return services().inputController(); }
    HVSceneController* stageSceneController() override { return services().sceneController(); }
    void stageRenderUpdate() override { services().renderUpdate(); }
    void pipSettingsEdited() override {
        services().setEnginePIPSettings();
        services().renderUpdate();
    }
    float stageEngineAspect() override { return services().engineAspect(); }
    Value stageSettingForCurrentScene(const std::string& key) override { return services().settingForCurrentScene(key); }
    void stageSetObjectForCurrentScene(const Value& value, const std::string& key) override {
        services().setObjectForCurrentScene(value, key);
    }
    ScreenGrabController* sgc2() const { return capture().grabber(true); }
    // How long the driver waits for the target's frames, and its poll period.
    static constexpr double kTransitionTimeout = 2.5;
    static constexpr int kTransitionPollMicros = 16666;

    // ================= Microphones, levels and system audio =================
    // (ViewControllerMicrophones.cpp, ViewControllerLevels.cpp, ViewControllerSystemAudio.cpp)
    // What these concerns reach besides the services; every pointer may be null.
    struct AudioWiring {
        AudioHardware* hardware = nullptr;
        AudioEngineCalls* engine = nullptr;
        AppAudioControlsWindow* mixer = nullptr;
        AppPlayerLayer* stage = nullptr;
        AppPrefsWindow* prefs = nullptr;
        HVAppAudioController* appAudio = nullptr;
        // The running video inputs that carry sound (the input controller's devicesProvidingAudio).
        std::function<std::vector<std::shared_ptr<HVVideoInput>>()> devicesProvidingAudio;
        // The output device of the sound-effect players (the library's and the program overlays').
        std::function<void(const std::optional<std::string>& uid)> setEffectsOutputDevice;
        // The AAC encoder (`audioSampleBuffer:`) and the NDI sender of a mixed block.
        std::function<void(const void* data, std::uint32_t frames, const audio::AudioStreamBasicDescription& format,
                           std::uint64_t hostTime)>
            captureAudio;
        // The fade's pause between its steps (tests replace it).
        std::function<void(double seconds)> sleep;
        // The stage view's two movie players: the current item (an identity) and their volume.
        std::function<const void*()> moviePlayerItem;
        std::function<void(float gain)> setMoviePlayersVolume;
        // A per-scene setting of the current scene, or of the target scene while a
        // transition starts (`settingForCurrentScene:transition:`), and whether a
        // scene transition runs; without them the services' current scene answers.
        std::function<Value(const std::string& key, bool transition)> sceneSetting;
        std::function<bool()> sceneTransitionRunning;
    };
    // Replaces the whole wiring: only while no audio is rendered (the render
    // thread reads `captureAudio` and `engine`).
    void setAudioWiring(AudioWiring wiring);
    // The mixer comes and goes while audio is rendered: only its field changes.
    void setAudioMixer(AppAudioControlsWindow* mixer) { mAudioWiring.mixer = mixer; }
    const AudioWiring& audioWiring() const { return mAudioWiring; }

    // Devices and choice (main thread).
    std::vector<AudioCaptureDeviceInfo> audioDevicesList();
    std::optional<AudioCaptureDeviceInfo> builtinMic();
    void refreshAudioDevices();
    void pickMic(bool second, bool pickOne);
    void setSelectedAudioDevice(const std::optional<AudioCaptureDeviceInfo>& device,
                                const std::shared_ptr<HVVideoInput>& muxedMic, bool second);
    void setSelectedAudioDevice(const std::optional<AudioCaptureDeviceInfo>& device,
                                const std::shared_ptr<HVVideoInput>& muxedMic, bool second, bool persist);
    void micPicked(const MenuItem& item, AudioMenuKind menu);
    bool fallBackToBuiltinMicNow();
    bool primaryMicIsMuxed();
    bool secondMicInUse();
    bool micConnected(const std::string& uid);
    static bool blackMagicToIgnore(const std::string& name);
    void showAudioChangeNote(const std::optional<std::string>& name, bool second);
    const std::vector<AudioCaptureDeviceInfo>& audioDevices() const { return mAudioDevices; }
    const std::vector<AudioCaptureDeviceInfo>& allAudioDevices() const { return mAllAudioDevices; }
    std::optional<std::string> selectedAudioDeviceID() const { return mSelectedAudioDeviceID; }
    std::optional<std::string> selectedAudioDevice2ID() const { return mSelectedAudioDevice2ID; }
    bool atSomePointHadABuiltinMic() const { return mAtSomePointHadABuiltinMic; }
    bool showPlaythroughForiOSDevice() const { return mShowPlaythroughForiOSDevice; }
    bool phoneConnecting() const { return mPhoneConnecting; }
    void setPhoneConnecting(bool v) { mPhoneConnecting = v; }
    // Menus as models (the mixer window draws them).
    void setupMicMenu();
    AudioMenuIndex setupMicMenu(AudioMenuKind menu, const std::optional<std::string>& selectedDevice);
    static std::string uniqueMicName(const std::string& name, const AudioMenu& items);
    const AudioMenu& micMenu() const { return mMicMenu; }
    const AudioMenu& micMenu2() const { return mMicMenu2; }
    const AudioMenu& speakersMenu() const { return mSpeakersMenu; }
    // The audio engine calls it too, from its threads: the menus are built on the main thread.
    void setupPlaythroughMenu() override;
    void mic2AudioOutputPicked(const std::string& uid);
    void toggleMic2Playthrough();
    void setPlaythroughEnabled(bool enabled);
    void setupMic2Playthrough();
    bool playthroughEnabledForTrack(int track) const override;
    void setupPlaythroughMenuFromEngine() {
        onMain([this] { setupPlaythroughMenu(); });
    }
    // Output side.
    std::uint32_t builtInDeviceID();
    bool isUsingBuiltinSpeakers();
    bool isUsingSomeSortOfSpeakers();
    bool halvoDeviceAndPlayingToBuiltin(std::uint32_t* outDevice, std::uint32_t* virtualDevice);
    bool usingSpeakers() const { return mUsingBuiltinSpeakers || mUsingSomeSortOfSpeakers; }
    bool usingBuiltinSpeakers() const { return mUsingBuiltinSpeakers; }
    bool usingSomeSortOfSpeakers() const { return mUsingSomeSortOfSpeakers; }
    std::optional<std::string> playThroughDevice(int track);
    bool builtInVolumeMuted();
    bool playthroughVolumeMuted();
    bool playthroughIsUsingBuiltinSpeakers();
    bool audioDeviceVolumeMuted(std::uint32_t device);
    void outputDeviceChanged();
    void listenForSpeakerChanges();
    // Echo cancellation.
    void updateEchoCancelUI() override;
    void echoMenuPicked();
    const EchoCancelUI& echoCancelUI() const { return mEchoCancelUI; }
    bool echoCancelOutputAvailable() const override;
    bool echoCancelInputAvailable() const override;
    void setEchoCancelOutputAvailable(bool available);
    void setEchoCancelInputAvailable(bool available);
    // The call application (left out: no tool reads its devices here; both stay empty).
    std::optional<std::string> skypeMic();
    std::optional<std::string> skypeAudioOutput();
    bool skypeUsingBuiltInMic();
    bool skypeUsingSystemAudio();
    bool skypeUsingBuiltinSpeakers();
    void setAudioButtonWarning(bool warning);
    // The mixer's reach into the studio (MixerController).
    bool mixerSystemAudioActive() override;
    void mixerUpdateAudioPrefs() override;
    void mixerHideMuteNote() override;
    void mixerWarnAboutCapturePermissions() override { services().warnAboutAVCapturePermissions(); }
    bool audioButtonWarning() const { return mAudioButtonWarning; }

    // Levels and mutes.
    static float gainForLevel(float level);
    float volumeForBus(int bus);
    void setVolume(float level, int bus);
    void doSetVolume(float level, int bus) override;
    void setMovieVolumeFromSliderLevel(float level);
    void fadeOutMovieVolume();
    // The fade's body (its own thread); `currentItem` reads the movie player's current item.
    void fadeMovie(const std::function<const void*()>& currentItem, const std::function<void(float)>& setPlayerVolume,
                   const void* movieToFade);
    void maybeMuteMicForMovie();
    bool goingToMuteMicForMovie();
    void maybeUnmuteMic() { maybeUnmuteMic(true); }
    void maybeUnmuteMic(bool warn);
    void loadAudioSettingsForScene(bool transition);
    void showMuteWarning() override { showMuteWarning(true); }
    void showMuteWarning(bool hideWhenNone);
    void showUnmuteWarning() override { showUnmuteWarning(true, false, false); }
    void showUnmuteWarning(bool mic, bool mic2, bool call);
    static std::string joinedMuteNames(const std::vector<std::string>& names);
    bool micMutedForVideo() const { return mMicMutedForVideo; }
    bool mic2MutedForVideo() const { return mMic2MutedForVideo; }
    bool skypeMutedForVideo() const { return mSkypeMutedForVideo; }
    // Audio data (producers' threads).
    void inputAudioData(void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription* format,
                        std::uint64_t hostTime, const std::shared_ptr<HVVideoInput>& input) override;
    void inputSkypeAudioData(const void* data, std::uint32_t numFrames,
                             const audio::AudioStreamBasicDescription* format, std::uint64_t hostTime) override;
    void levelSampleBuffer(const void* data, std::uint32_t numFrames, const audio::AudioStreamBasicDescription& format);
    // Meter.
    void setupDSP();
    void resetLevels();
    void startLevelsThread();
    void updateLevels();
    void drawFreqs();
    SpectrumMeter& spectrumMeter() const { return *mSpectrumMeter; }
    // The meter's view asks to be redrawn (set by the shell's painted meter).
    std::function<void()> redrawLevels;
    std::function<bool()> counterButtonVisible;

    // System audio.
    bool appAudioInstalled();
    bool appAudioUpToDate();
    void possiblyTurnOnOffAppAudio();
    void activateAppAudio(bool on);
    void appAudioSettingChanged();
    void possiblyAskAboutAppAudio();
    void _possiblyAskAboutAppAudio();
    void installAppAudio();
    void _installAppAudio();
    void uninstallAudio();
    // The current destination fades its end: the Fade Out When Finished item is enabled.
    bool fadeOutWhenFinishedAvailable();
    void setAppAudioDeviceMuted(bool muted);
    void sendAppAudioData(const void* data, int numPackets, const audio::AudioStreamBasicDescription& asbd);
    bool systemAudioMuted() const { return mSystemAudioMuted; }
    bool dontPersistSystemAudio() const { return mDontPersistSystemAudio; }
    bool appAudioAlertShowing() const { return mAppAudioAlertShowing; }
    Value sceneSetting(const std::string& key, bool transition);
    bool sceneTransitionRunning();
    // ================= Program outputs (ViewControllerOutputs.cpp) =================
    // Virtual camera.
    void virtualCamPicked();
    void virtualCamOffPicked();
    void virtualCamStateChanged();
    bool DALComponentInstalled();
    bool DALComponentUpToDate();
    void alertVirtualCamNeedsUpdate();
    void virtualCamInstallPicked();
    void virtualCamUninstallPicked();
    void killVirtualCamXPCProcess();
    // The assistant turned this studio away: the camera is shown off and the user told why.
    void virtualCamRefused(const std::string& why);
    void updateVirtualCamMenu();
    void setupVirtualCamMenu();
    // Sharing window.
    void sharingWindowOnPicked();
    void sharingWindowOffPicked();
    void sharingWindowDerpPicked();
    void sharingWindowChanged();
    bool createSharingView();
    void stopSharingView();
    void updateCleanFeedWindow();
    void updateSharingMenu();
    void setupSharingMenu();
    bool sharingWindowRunning() const;
    // NDI.
    void ndiPicked(int tag);
    void ndiOutChanged();
    void startNDIOutputController();
    void stopNDIOutputController();
    void updateNDIMenu();
    void setupNDIMenu();
    void setupBandwidthMenu();
    std::shared_ptr<NDIOutputClient> ndiOutput() const;
    // Video monitor. setupScreensList answers the index in the menu of the
    // checked display item, or -1.
    int setupScreensList();
    void screenOutputPicked(const MenuItem& item);
    void directOutChanged();
    bool createFullScreenView();
    void screensChanged();
    void windowChangedScreen();
    std::optional<OutputDisplay> directOutputScreen() const { return mDirectOutputScreen; }
    // Audio monitor. setupSpeakerList answers the index in the menu of the
    // checked device item, or -1; speakerPicked takes an item of that menu.
    int setupSpeakerList();
    void speakerPicked(const std::optional<MenuItem>& item);
    bool setDirectOutAudio();
    void createDirectOutAudioQueue();
    std::optional<std::string> directOutputAudioUUID() const { return mDirectOutputAudioUUID; }
    // The output indicator, its buttons and the microphone-delay menu.
    void updateDirectAudioThing();
    void directVideoClicked();
    void directAudioClicked();
    void directNdiClicked();
    void directCamClicked();
    void sharingWindowClicked();
    void audioDelayClicked();
    void audioDelayItemPicked(int frames);
    const OutputIndicator& outputIndicator() const { return mOutputIndicator; }
    const OutputMenu& outputMenu(OutputMenuKind kind) const;
    // An item of one of the output menus was picked.
    void outputItemPicked(OutputMenuKind kind, const MenuItem& item);
    // Start-up: the output menus before anything is restored.
    void setupOutputMenus();
    // The main window moved or changed size.
    void windowMoved();
    void windowResized();
    // ---- Menus: output devices came or went (ViewControllerOutputDevices.cpp) ----
    // The audio-monitor and playthrough lists again, and the saved monitor
    // device taken up again when it is back.
    void outputDevicesChanged();

    // ================= Comments on the main window (ViewControllerCommentBubble.cpp,
    // ViewControllerCommentOverlays.cpp) =================
    // The latest comment's bubble, set by the destination before commitComment.
    void setComment(const std::string& label) override;
    void setCommentTheText(const std::string& text) override;
    void setCommentTheImage(const QImage& image) override;
    void commitComment() override;
    void hideComment();
    void maybeHideComment();
    void turnOffCommentNotes();
    void hideCommentNote() { view().hideCommentNote(); }
    void showHideCommentButton();
    // The viewer count and reaction summary: "      %d", then "    " and the summary.
    void _setupViewsButton();
    static std::string viewsButtonTitle(bool countsViews, int viewers, const std::string& reactions);
    // The destination's viewer count (a number or a text; null changes nothing),
    // then the views button again on the main queue (any thread).
    void setViewsButtonValue(const Value& value);
    std::string reactionString() const { return mReactionString.get(); }
    // Relays to the current destination.
    QImage avatarFor(const std::string& commenterID);
    bool canLikeComments();
    bool canMakeComments();
    Value getReactions();
    std::string emojiForReaction(const std::string& type);
    void postComment(const std::string& text);
    void likeComment(const Value& comment, bool like);
    // Promoted comments: a comment shown as an overlay of the program.
    // From the comments window: replaces the last promoted comment in place.
    void promoteComment(const std::string& text, const std::optional<QImage>& avatar);
    // A comment dropped on the stage at a point of the main window.
    void promoteCommentID(const std::string& commentID, const std::string& text, const std::optional<QImage>& avatar,
                          image::Point overlayPoint);
    // Makes the overlay (`point` in overlay-layer coordinates); its UUID, "" when none was made.
    std::string promoteComment(const std::string& text, const std::optional<QImage>& avatar, image::Point point,
                               float width, float scale, bool center, bool fadein);
    void startCommentTimerFor(const std::string& uuid);
    void hideTransientOverlay(const std::string& uuid);
    void getLastPromotedComment();
    void hideLastComment();
    void hideCommentWithUUID(const std::string& uuid);
    // Where a promoted comment goes when the user has not placed one: 50
    // points in, a quarter of the preview's height up (overlay-layer points).
    std::function<image::Point()> defaultCommentPoint;

    // ================= Tool windows, panels and hot keys (ViewControllerToolWindows.cpp) =================
    // The window of that kind, or null while it is not made.
    ToolWindowController* toolWindow(ToolWindow window);
    // Show: in front without the keyboard, remembered under the window's user default.
    void showOverlays();
    void showSounds();
    void showAudioControls();
    void showEffectsControls();
    // `fromMainWindow`: the comment bubble or a button of the main window asked.
    void showComments(bool fromMainWindow = false);
    void showBandwidthWindow();
    void showBandwidthWindowFromMenu() { showBandwidthWindow(); }
    void justShowScenesWindow();
    void showScenes();
    void showMainWindow();
    // Toggle: closes a window that is open and visible, else shows it.
    void showHideOverlayControls();
    void showHideSoundEffectsControls();
    void showHideAudioControls();
    void showHideEffectsControls();
    void showHideComments();
    void hideEffectsControls();
    void showCommentsButtonClicked();
    void showAllWindows(bool evenExtras = true);
    void hideAllWindows();
    void arrangeAllWindows();
    void showPrefs() { services().showPrefs(); }
    // 19 lets the broadcast state decide; another level is taken as it is.
    void setHUDWindowLevels(int level);
    void setCollectionBehaviors(std::uint32_t bits, bool set);
    bool isFullscreen() { return fullScreenMode(); }
    // A sound hot key of the library ("shift" when Shift is held, then the key code).
    bool _handleKeys(int keyCode, bool shift);

    // ================= Overlay commands and the Overlays menu =================
    // (ViewControllerOverlayCommands.cpp, ViewControllerOverlayMenu.cpp)
    // Every command acts on the program overlay list and is undoable on the
    // main window's undo manager.
    std::shared_ptr<HVOverlay> addOverlayWithInfo(const OverlayInfoRef& info);
    std::shared_ptr<HVOverlay> addOverlay(const std::string& path, bool atTop, bool atSelection);
    std::shared_ptr<HVOverlay> addMovieOverlay(const std::string& path, bool atTop, bool atSelection);
    std::shared_ptr<HVOverlay> addAudioOverlay(const std::string& path, bool atTop, bool atSelection);
    std::shared_ptr<HVOverlay> addWebOverlay(const std::string& address, bool atTop, bool atSelection);
    std::shared_ptr<HVOverlay> addOverlayWeb(const std::string& address, const std::string& title, int width,
                                             int height, int fps, bool fullScreen);
    std::shared_ptr<HVOverlay> addOverlayImage(const QImage& picture);
    // At a point of the main window (origin lower left).
    std::shared_ptr<HVOverlay> addOverlay(const std::string& path, image::Point windowPoint);
    std::shared_ptr<HVOverlay> addTextOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                              bool atSelection, std::uint64_t alignment, const std::string& type);
    std::shared_ptr<HVOverlay> addTextOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                              bool atSelection);
    std::shared_ptr<HVOverlay> addTextOverlay(const AttributedText& text);
    std::shared_ptr<HVOverlay> addTickerOverlay(const AttributedText& text, std::optional<image::Color> bkgnd);
    std::shared_ptr<HVOverlay> addCountdownOverlay(const AttributedText& text, std::optional<image::Color> bkgnd,
                                                   bool atSelection, std::int64_t endTime, bool autostart,
                                                   const std::optional<std::string>& type, bool gotoNextScene,
                                                   std::uint64_t alignment);
    std::shared_ptr<HVOverlay> duplicateOverlay(const std::shared_ptr<HVOverlay>& overlay);
    void showOverlayID(const std::string& uuid, image::Point windowPoint);
    // The undo action name an addition of that info gets.
    static std::string addOverlayActionName(const OverlayInfo& info);
    // Edits (a UUID that names no overlay does nothing).
    void setOverlayTextWithInfo(const OverlayEdit& edit);
    void setOverlayCountdownWithInfo(const OverlayEdit& edit);
    void setOverlayWebWithInfo(const OverlayEdit& edit);
    void setOverlayText(const AttributedText& text, std::optional<image::Color> bkgnd, std::uint64_t alignment,
                        const std::string& type, const std::shared_ptr<HVOverlay>& overlay);
    void setOverlayCountdown(const AttributedText& text, std::optional<image::Color> bkgnd, std::int64_t endTime,
                             std::uint64_t alignment, bool autostart, const std::optional<std::string>& type,
                             bool gotoNextScene, const std::shared_ptr<HVOverlay>& overlay);
    void setOverlayWeb(const std::string& address, const std::string& title, int width, int height, int fps,
                       bool fullScreen, const std::shared_ptr<HVOverlay>& overlay);
    // The editor of an existing overlay (the stage's edit button, the overlays window).
    void editOverlay(const std::shared_ptr<HVOverlay>& overlay) override;
    // New overlays and files.
    void newTextOverlayPicked();
    void newCountdownOverlayPicked();
    void newWebOverlayPicked();
    void chooseOverlayPicked();
    void chooseMovieOverlayPicked();
    void openImagePanelDidEnd(int returnCode, const std::optional<std::string>& path);
    void openMovieOverlayPanelDidEnd(int returnCode, const std::optional<std::string>& path);
    // Text attributes of new text overlays.
    std::optional<image::Color> getCurrentBackgroundColor();
    TextAttributes setupFontAndColorAttrWithSize(int size, bool comment, bool title);
    AttributedText textWithCommentFont(const AttributedText& text);
    void possiblyShowOverlayTipPopover(bool textOverlay, image::Rect location);
    // Default places of new overlays, in overlay-layer coordinates.
    image::Point defaultOverlayPosition(bool text);
    // The Overlays menu.
    static MenuModel overlayMenuFor(const OverlayMenuFacts& facts);
    MenuModel overlayMenu() const { return mOverlayMenu.get(); }
    void updateMenus();
    bool overlayResizeItemsEnabled() const { return mOverlayResizeEnabled; }
    void overlayBiggerPicked() { resizeCurrentOverlayFromMenu(0.05f); }
    void overlaySmallerPicked() { resizeCurrentOverlayFromMenu(-0.05f); }
    void resizeCurrentOverlayFromMenu(float step);
    void recentOverlayPicked(const std::string& uuid);
    void hideAllOverlays();
    void clearOverlayRecents();
    void showHideOverlay(const std::string& uuid);
    void doShowHideOverlay(const std::string& uuid);
    void lockUnlockOverlay(const std::string& uuid);
    void setTransparentOverlay(const std::string& uuid) override;
    void playPauseMovieOverlay(const std::shared_ptr<HVOverlay>& overlay);
    void showOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay);
    void hideOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay);
    // An item of the Overlays menu was chosen.
    void overlayMenuItemPicked(const MenuItem& item);
    // What the overlay commands ask of the windows around them (not owned).
    void setOverlayCommandServices(OverlayCommandServices* services) { mOverlayCommands = services; }
    OverlayCommandServices& overlayCommandServices();
    UndoManager& overlayUndoManager();

    // Registers / withdraws this controller as the app-wide instance of every slice.
    void registerSlices();
    void unregisterSlices();

private:
    void notifySelf(const char* key, const Value& newValue, const Value& oldValue);
    void observeSettings();
    void subscribeNotifications();
    void restoreSource();
    void restoreSceneSettings();
    void restoreOutputs();
    void hubStage4(const std::string& keyPath, bool newFlag, bool oldFlag, const Value& newValue);
    void pipSettingsChanged(const std::string& keyPath, bool oldFlag);
    void recordItChanged(bool newFlag);
    void presentOnHost(const std::vector<std::string>& message, bool attachToControls);
    void checkBackAboutActivation(const std::vector<std::string>& message);
    void linkErrorReturn(int answer, const std::string& link);
    void retryErrorMessage(const std::vector<std::string>& message, bool starting);
    void afterSheetEnded();
    void switchedToLive();
    void subscribeLiveNotifications();
    void setupLive(const Environment& environment);
    void tearDownLive();
    void startWithStreamKey(bool seamless);
    void failedStart(int err, bool resuming, bool wasReconnecting);
    void afterEngineStarted();
    void stopOnAsyncQueue(std::function<void(bool)> handler);

    UserDefaults* mDefaults;
    ViewControllerServices* mServices;
    ViewControllerView* mView;
    std::unique_ptr<MainRunLoop> mOwnRunLoop;
    std::shared_ptr<int> mLifetime = std::make_shared<int>(0);
    MainRunLoop* mRunLoop;
    NotificationCenter* mCenter;
    std::unique_ptr<EngineAudioForwarder> mAudioForwarder;
    std::unique_ptr<Debouncer> mDevicesChangedDebouncer;
    std::vector<NotificationObservation> mObservations;
    std::vector<UserDefaults::ObserverToken> mDefaultsObservers;
    QWidget* mMainWindowWidget = nullptr;
    UndoManager* mUndoManager = nullptr;
    // The list windows (overlays, scenes) once the application has made them.
    ScenesSceneWindow* mListSceneWindow = nullptr;
    ScenesOverlayWindow* mListOverlayWindow = nullptr;
    bool mSlicesRegistered = false;
    std::atomic<bool> mStopCallInProgress{false};

    // Microphones, levels and system audio.
    AudioWiring mAudioWiring;
    std::vector<AudioCaptureDeviceInfo> mAudioDevices, mAllAudioDevices;
    std::optional<std::string> mSelectedAudioDeviceID, mSelectedAudioDevice2ID;
    bool mAtSomePointHadABuiltinMic = false, mShowPlaythroughForiOSDevice = false;
    bool mSlotSetThisRun[2] = {false, false};
    bool mNoMicErrorShown = false;
    std::atomic<bool> mUsingBuiltinSpeakers{false}, mUsingSomeSortOfSpeakers{false};
    std::atomic<bool> mEchoCancelOutputAvailable{false}, mEchoCancelInputAvailable{false};
    EchoCancelUI mEchoCancelUI;
    AudioMenu mMicMenu, mMicMenu2, mSpeakersMenu;
    bool mListeningForSpeakerChanges = false;
    int mSetupMic2PlaythroughDepth = 0;
    bool mAudioButtonWarning = false;
    std::atomic<bool> mMicMutedForVideo{false}, mMic2MutedForVideo{false}, mSkypeMutedForVideo{false};
    std::atomic<const void*> mMovieToFade{nullptr};
    std::unique_ptr<SpectrumMeter> mSpectrumMeter;
    MainRunLoop::Token mLevelsTimer = 0;
    std::atomic<bool> mSystemAudioMuted{false}, mDontPersistSystemAudio{false};
    std::atomic<bool> mAppAudioAlertShowing{false};

    // Start-up.
    bool mFirstLaunch = false;
    std::atomic<bool> mSetup{false};
    std::chrono::milliseconds mThumbWaitLimit{3000};
    bool mFirstAppearing = false;
    std::atomic<bool> mAppHasBeenOpen{false};
    std::atomic<bool> mFinishedLoadingWindows{false};
    bool mDisplayingEULA = false;
    bool mEulaAgreedAtStart = false;
    bool mPhoneConnecting = true;
    std::string mMacOSVerStr, mMacModel;
    bool mUseAVCaptureForScreenCapture = false;
    int mPFrequency = 15;

    // Hub.
    std::mutex mObservedKeysLock;
    std::map<std::string, bool> mObservedKeys;
    std::atomic<bool> mAmbientNoticeArmed{false};
    bool mActivityHeld = false;

    // Shell helpers.
    std::atomic<bool> mFallbackDomain{false};

    // The go-live state, changed a whole step at a time.
    GoLive mGoLive;

    // Going live.
    std::unique_ptr<LiveEngine> mOwnLiveEngine;
    LiveEngine* mLiveEngine = nullptr;
    std::unique_ptr<LiveNetwork> mOwnLiveNetwork;
    LiveNetwork* mLiveNetwork = nullptr;
    LiveServices* mLive = nullptr;
    MainRunLoop::Token mCounterTimer = 0;
    std::unique_ptr<DispatchQueue> mAsyncStopQueue;
    std::unique_ptr<DispatchQueue> mConnectivityQueue;  // the connectivity test after an RTMP failure
    MainRunLoop::Token mDestSpinnerTimer = 0;
    bool mSetUpYouTube = false;
    Locked<std::string> mVidaTitle, mVidaDesc;
    std::unique_ptr<ReachabilityOperation> mReachableOperation, mReachableOperation2;
    std::mutex mPollLock;
    std::condition_variable mPollWake;
    bool mPollStop = false;
    std::thread mPollThread;

    // Destinations.
    std::map<DestinationKind, std::unique_ptr<HVDestination>> mDestinations;
    std::atomic<HVDestination*> mCurrentDestination{nullptr};

    // Properties.
    std::atomic<int> mCurrentSource{0}, mTransitionSource{-1}, mSceneTransition{0};
    std::atomic<bool> mTransitionError{false}, mInPIPTransition{false}, mAnimatingPip{false};
    std::atomic<bool> mSwapMoviePIP{false}, mSwapScreenPIP{false};
    Locked<std::shared_ptr<HVPIPSettings>> mPipSettings, mPipSettingsForTransition;
    std::atomic<bool> mLoopVideo{false}, mAutoNextScene{false}, mAutoStop{false}, mFadingOutMovie{false};
    Locked<std::string> mLastMoviePath, mPathToCheckForMovies, mPathToCheckForBackgrounds, mBmToUse;
    Locked<std::map<std::string, std::string>> mLocatedBackgrounds;  // missing path → the file the user picked
    std::atomic<float> mLastMovieTimeIndex{0};
    std::atomic<bool> mResetZoom{false}, mAdjustingCursorSize{false};
    std::atomic<bool> mDemonstrateHalvoVida{false}, mDemonstrateHalvoVidaConfirmed{false};
    std::atomic<bool> mMuteMic{false}, mMuteMic2{false}, mMuteMovie{false}, mMuteSkype{false};
    std::atomic<bool> mMuteSystemAudio{false}, mMuteEffects{false};
    std::atomic<float> mMicVolume{0}, mMovieVolume{0}, mSkypeVolume{0}, mMic2Volume{0}, mAppVolume{0},
        mEffectsVolume{0};
    std::atomic<bool> mSoundEffectGotPlayed{false}, mIPhonePlaythroughActive{false};
    std::atomic<bool> mVirtualCamOutputSetting{false}, mSharingWindowSetting{false};
    std::atomic<int> mNdiOutputSetting{0};
    std::atomic<bool> mDisableVXConnection{false};
    std::atomic<bool> mShowMessage{false}, mShowingWelcomeMessage{false};
    std::atomic<bool> mShowPlatforms{false}, mShowLoginButtonAfterFailure{false};
    Locked<std::string> mLastPromotedComment;
    Locked<std::string> mLastPromotedCommentId;
    Locked<image::Point> mLastPromotedCommentPosition;
    std::atomic<float> mLastPromotedCommentWidth{0}, mLastPromotedCommentScale{0};
    std::atomic<bool> mSimulationMode{false};
    std::atomic<bool> mSimulationCommentsMode{false};
    std::atomic<bool> mActive{false}, mHasBeenActive{false}, mPowerSaveMode{false}, mFullScreenMode{false};
    std::atomic<bool> mShowControls{false}, mJustAgreed{false}, mHasTrackpad{false};
    // Yes until a check finds a camera node the user may not open (AppServices).
    std::atomic<bool> mHasVideoPermission{true}, mHasAudioPermission{true};  // yes unless denied

    // System and session events.
    SessionServices* mSession = nullptr;
    std::atomic<bool> mSleepMode{false}, mFastUserSwitchedOut{false}, mUnblurring{false};
    MainRunLoop::Token mPowerSaverTimer = 0, mBatteryTimer = 0, mPreventSleepTimer = 0, mSleepCheck = 0;
    void appBecameInactiveForAWhile();
    void tearDownSessionEvents();
    bool outputNeedsFrames();
    bool powerSaverWanted();
    void repeatBatteryCheck();
    void repeatActivityReport();

    // Comments.
    CaptionFile mCaptions;
    Locked<std::string> mReactionString;
    Locked<std::string> mCommentText;
    HVOverlayRef programOverlay(const std::string& uuid);
    bool removeProgramOverlay(const std::string& uuid);
    HVOverlayRef addCommentOverlay(const std::string& text, const std::optional<QImage>& avatar, image::Point point,
                                   float width, float scale, bool center, bool nofade);
    Locked<std::optional<CaptionFile::TimePoint>> mMovieStartTime;
    // Program outputs.
    void showOutputMenu(OutputMenuKind kind, OutputMenu menu);
    Locked<std::shared_ptr<AppSharingPipe>> mSharingWindowOutputPipe;
    media::PixelBufferRef mLastShareImage;  // render queue only
    Locked<std::shared_ptr<NDIOutputClient>> mNdiOutput;
    std::optional<OutputDisplay> mDirectOutputScreen;
    std::optional<std::string> mDirectOutputAudioUUID;
    bool mFullScreenWindowMade = false;
    std::map<OutputMenuKind, OutputMenu> mOutputMenus;
    OutputIndicator mOutputIndicator;
    // Capture sessions, movie source and output shape.
    std::unique_ptr<CaptureServices> mOwnCapture;
    CaptureServices* mCapture = nullptr;
    std::atomic<MainRunLoop::Token> mCapturePause{0};
    std::mutex mCapturePauseLock;
    std::atomic<bool> mVidaDemoAlertUp{false};
    Locked<ShapeMenus> mShapeMenus;
    Locked<MoviesMenu> mMoviesMenu;
    std::shared_ptr<HVVideoInput> mMovieFrameInput;  // written by the movie queue only
    void prepareMovieMode();
    // Sources, scenes and the Camera menu.
    std::atomic<bool> mSourceChangeRunning{false};  // a source change's end is still to be applied
    void sourceChange(int source, const char* line, std::function<void()> extras, std::function<void()> completion);
    void prepareTarget(const std::string& line);
    void applyScene(const std::string& uuid, int oldSource, bool fade);
    void sceneChangeFailed();
    void showHidePipCompleted(bool ok, bool swap, int source);
    void setPipFlag(const std::shared_ptr<HVPIPSettings>& pip, int source, bool on);
    void observePipFlag(int source);
    void recordSource(int source);
    void prepareScene(const HVOutlineItemRef& scene, const std::string& uuid, int oldSource);
    void decideSceneSound(const HVOutlineItemRef& scene, bool& fade);
    HVVideoInputRef inputWithSaveName(const std::string& saveName);
    int stageInputPreviews();
    DispatchQueue& sceneQueue();
    // Runs `block` on the scene-change queue, unless the controller is ending.
    void onSceneQueue(std::function<void()> block);
    Locked<MenuModel> mCameraMenu, mSceneMenu, mScenePopup;
    std::mutex mLoggedCameraMenuLock;
    std::string mLoggedCameraMenuInputs;  // under mLoggedCameraMenuLock
    Locked<SourceControls> mSourceControls;
    std::atomic<double> mLastPipAspect{0};
    std::mutex mSceneQueueLock;
    std::unique_ptr<DispatchQueue> mSceneQueue;  // ended first in the destructor: waits for a change under way
    std::atomic<bool> mEnding{false};            // a change under way gives up when the controller ends
    // Overlay commands and the Overlays menu.
    OverlayCommandServices* mOverlayCommands = nullptr;
    std::unique_ptr<OverlayCommandServices> mOwnOverlayCommands;
    std::unique_ptr<UndoManager> mOwnOverlayUndo;  // when no scene gave one
    Locked<MenuModel> mOverlayMenu;
    std::atomic<bool> mOverlayResizeEnabled{false};
    OverlayListPlacement overlayPlacement();
    void subscribeOverlayMenuNotifications();
    void fadeCompletion(const std::shared_ptr<HVOverlay>& overlay, bool show);
    std::shared_ptr<HVOverlay> makeOverlay(OverlayInfo& info);
    void overlayEdited(const std::shared_ptr<HVOverlay>& overlay);
};

}  // namespace hv
