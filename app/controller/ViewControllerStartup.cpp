// Start-up: view loading, the destinations, first appearance and the two
// one-shot timers.
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "app/controller/ViewController.h"
#include "destinations/SettingsKeys.h"
#include "engine/SettingsKeys.h"
#include "engine/destination/HLStreamKeyDestination.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "scenes/model/SettingsKeys.h"
#include "video/SettingsKeys.h"
#include "video/compositor/HVPIPSettings.h"

namespace hv {

namespace {

// The buffer starts zeroed and gethostname() is told it is one byte shorter than it is, so the
// last byte stays zero and a cut-off name still ends properly. A failed call gives "unknown"
// instead of an error, because the name is only logged.
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// The keys of the user defaults the hub observes.
const char* const kObservedDefaults[] = {
    kShowActiveSpeakerDefault.text(), kFPSKey.text(),
    kSoundEffectsKey.text(),       kShowCursorKey.text(),
    kShowDesktopKey.text(),        kAddMarginKey.text(),
    kShowIconsKey.text(),          kShowClicksKey.text(),
    kCursorScaleKey.text(),        kUseDisplayStreamKey.text(),
    kOptimizeForKey.text(),        kWindowsTopmostKey.text(),
    kAddGroupCodeKey.text(),      kAmbientModeKey.text(),
    kPIPAboveOverlaysKey.text(),  kEmbeddableModeKey.text(),
    kShowTitleFieldKey.text(),    kAlwaysOnAppAudioKey.text(),
    kAppAudioKey.text(),           kShowControlsKey.text(),
    kRecordItKey.text(),           kEchoCancelationKey.text(),
    kSimulateNoCamDefault.text(),     kMultiTrackRecordKey.text(),
    kMicDelayFramesKey.text(),
};

}  // namespace

// Creates the parts in a fixed order, with mSetup false until nearly the end. Work that needs the
// windows waits for viewWillAppear() or for the one-shots scheduled below. Moving a step can make
// it read a setting that has not been written yet or use a service that has not been created yet.
void ViewController::viewDidLoad() {
    // 1. The app-wide reference and the slices.
    registerSlices();
    mSetup = false;
    services().cleanupTempFiles();
    // 2. Initial control states: the button-state model starts hidden.
    mTransitionSource = -1;
    mMacOSVerStr = systemVersionString();
    mMacModel = hardwareModel();
    // 3. Logging.
    services().createDefaultLogger();
    // The default logger is created before this, and both come before the first HalvoLog() of this
    // method.
    services().createLogSubmitter();
    HalvoLog("Halvo Vida v%s started with %s on %s", appVersion().c_str(), mMacOSVerStr.c_str(), mMacModel.c_str());
    HalvoLog("Host: %s", hostName().c_str());
    // 4. (No usage or crash reports are sent.) 5. The failure notifications.
    subscribeNotifications();
    // 6-7.
    writeMissingSettings(1, 16);
    cleanupSceneData();
    services().createBandwidthWindow();
    // The missing settings are written in seven numbered runs: 1 to 16, 17 to 23, 24 to 35, 36 to
    // 40, 41 to 42 and 43 here, and 44 in viewWillAppear(). Together they cover 1 to 44 with no
    // gap or overlap, so a setting with a new number needs a run that includes it.
    writeMissingSettings(17, 23);
    // 8-10.
    services().createEngine();
    relocateDataDirectory();
    services().createSoundController();
    services().setupScenes();
    services().createAppAudioController();
    services().createMultiTrackRecording();
    // 11. (No update framework to check.) 12-14.
    mFirstAppearing = true;
    services().createEditorsAndPopovers();
    mUseAVCaptureForScreenCapture = mDefaults->boolForKey(kScreenCapModeKey);
    services().createControlWindow();
    services().createRecentVideos();
    // 15.
    mActive = true;
    mHasBeenActive = true;
    // Without this, writing to a connection that the other side has closed would end the whole
    // process. With the signal ignored, the write returns an error that the caller can handle.
    signal(SIGPIPE, SIG_IGN);
    // 16-17.
    restoreSource();
    services().updateSourceButtons();
    services().createAudioController(micDelayAmountFrames());
    services().setupHDButton();
    mHasTrackpad = services().hasTrackPad();
    // 18.
    setupDestinations();
    // 19.
    writeMissingSettings(24, 35);
    // Read after a run of missing settings has been written, so a default stored there is already
    // visible. The same holds for mShowControls below.
    services().setPIPOnTop(mDefaults->boolForKey(kPIPAboveOverlaysKey));
    writeMissingSettings(36, 40);
    setDemonstrateHalvoVida(false);
    writeMissingSettings(41, 42);
    mShowControls = mDefaults->boolForKey(kShowControlsKey);
    writeMissingSettings(43, 43);
    // 20.
    mPhoneConnecting = true;
    services().registerForSleepNotifications();
    // Registered after runs 1 to 43, so the defaults written above do not come back through these
    // observers as if the user had changed them.
    observeSettings();
    // 22-23.
    setupSpeakerList();
    setupNDIMenu();
    setupBandwidthMenu();
    services().loadAudioSettingsForScene(false);
    services().showMuteWarning();
    // A missing or non-numeric level counts as full volume. With only volumebus_3 stored as 0.25,
    // bus 3 gets 0.25 and buses 0, 4 and 5 get 1.0.
    for (int bus : {0, 3, 4, 5}) {
        const Value level = mDefaults->objectForKey("volumebus_" + std::to_string(bus));
        services().doSetVolume(level.is_number() ? level.get<float>() : 1.0f, bus);
    }
    services().createToolWindows();
    updateAspectMenu();
    updateSizeMenu();
    services().createRemoteControlServer();
    services().outputDeviceChanged();
    services().listenForSpeakerChanges();
    // 24.
    restoreSceneSettings();
    // 25-26.
    services().createCommentsWindow();
    if (mDefaults->boolForKey(kShowSoundKey)) services().showSounds();
    setupButtonUI_();
    // 27.
    mGoLive.change([](GoLiveState& s) {
        s.mStarting = false;
        s.mRetriesAfterRTMPFailure = 0;
    });
    mPowerSaveMode = false;
    // 28-29.
    services().setupSourceMenu();
    services().createScreenGrabbers();
    applyScreenSettings(false);
    services().checkAVCapturePermissions();
    services().createVideoInputController();
    services().startAudio();
    services().setupDSP();
    // 30.
    mEulaAgreedAtStart = !mDefaults->objectForKey(kEULAAgreedKey).is_null();
    // The presence of the stored key decides, not its value. While the terms are on display
    // streamingCanStart() refuses, and the sheet itself is opened later by afterASec().
    mDisplayingEULA = !mEulaAgreedAtStart;
    mSetup = true;
    // 32.
    mPFrequency = 15;
    services().startCommentPolling();
    startCommentPolling();
    // The delays decide the order, not the lines: afterABit() runs at 0.1 s, afterASec() at 0.2 s,
    // and the app counts as having been open only after 2 s.
    after(0.2, [this] { afterASec(); });
    after(0.1, [this] { afterABit(); });
    after(2.0, [this] { setAppHasBeenOpenTrue(); });
    // 33-35.
    services().startCallServers();
    if (mDefaults->boolForKey(kShowLevelsKey)) after(1.0, [this] { services().showAudioControls(); });
    if (mDefaults->boolForKey(kShowEffectsKey)) services().showEffectsControls();
    if (mDefaults->boolForKey(kShowBandwidthKey)) services().showBandwidthWindow();
    services().createVirtualCamController();
    setupOutputMenus();
    services().warnAboutAVCapturePermissions();
    services().registerAppScheme();
    services().registerBuiltInSpeakerVolumeListener();
    // 36.
    std::error_code error;
    // The error code overload does not throw. If the link cannot be read the path comes back
    // empty, and the check of the mount flags below is skipped.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    struct statvfs fs {};
    if (!program.empty() && statvfs(program.c_str(), &fs) == 0)
        HalvoLog("%s: Flags: %lx, MNT_RDONLY: %s", program.c_str(), (unsigned long)fs.f_flag,
                 (fs.f_flag & ST_RDONLY) ? "YES" : "NO");
}

// Each registration is kept in mObservations together with its centre. The handlers capture this,
// so the registrations have to end before the controller does.
void ViewController::subscribeNotifications() {
    NotificationCenter& center = *mCenter;
    auto add = [&](const char* name, std::function<void(const Notification&)> handler) {
        mObservations.emplace_back(center, center.addObserver(name, nullptr, std::move(handler)));
    };
    // Failures of the engine and the hardware (ViewControllerFailures.cpp).
    subscribeLiveNotifications();
    // "UpdateMenus": the overlay resize items (ViewControllerOverlayMenu.cpp).
    subscribeOverlayMenuNotifications();
    add("DevicesChanged", [this](const Notification&) {
        HalvoLog("DevicesChanged");
        // Device changes come in bursts, so they only restart a debouncer. handleDevicesChanged()
        // then does the work once, half a second after the last change.
        onMain([this] { mDevicesChangedDebouncer->schedule(); });
    });
    add("HVInputDevicesChanged", [this](const Notification&) {
        // The capture decision is sent through onMain(), while devicesChanged() is called directly
        // on the thread that runs this handler.
        onMain([this] { figureOutCaptureSessions(); });
        devicesChanged(nullptr);
    });
}

// Adds observers without removing earlier ones, so a second call would deliver each change twice.
// The handlers pass the key on marked as Observed::Defaults and capture this, so they must be gone
// before the controller is destroyed.
void ViewController::observeSettings() {
    {
        std::lock_guard<std::mutex> guard(mObservedKeysLock);
        mObservedKeys.clear();
    }
    for (const char* key : kObservedDefaults) {
        mDefaultsObservers.push_back(mDefaults->addObserver(key, [this](const std::string& k, const Value& value) {
            observeValueForKeyPath(k, Observed::Defaults, value);
        }));
    }
}

// A missing or non-string value is looked up as an empty name. "screen" gives source 1, "movie" 2
// and "none" -1, while a missing or unknown name gives 0. Only the screen source leads to the
// question about app audio.
void ViewController::restoreSource() {
    const Value stored = mDefaults->objectForKey(kLastSourceKey);
    const int source = sourceForLastSource(stored.is_string() ? stored.get<std::string>() : "");
    setCurrentSource(source);
    if (source == 1) services().possiblyAskAboutAppAudio();
}

// Reads the current scene's values, so setupScenes() must have run. A flag may be stored as a
// boolean or as a number, where non-zero means true; anything else counts as false. A scene
// without a numeric transition gets -2.
void ViewController::restoreSceneSettings() {
    auto flag = [this](const char* key) {
        const Value v = services().settingForCurrentScene(key);
        return v.is_boolean() ? v.get<bool>() : v.is_number() ? v.get<double>() != 0 : false;
    };
    setSwapMoviePIP(flag("SWAP_VIDEO_PIP"));
    setSwapScreenPIP(flag("SWAP_SCREEN_PIP"));
    setLoopVideo(flag("LOOP_VIDEO"));
    setAutoNextScene(flag("AUTO_NEXT_SCENE"));
    setAutoStop(flag("AUTO_STOP"));
    const Value transition = services().settingForCurrentScene("SCENE_TRANSITION");
    setSceneTransition(transition.is_number() ? transition.get<int>() : -2);
    const Value position = mDefaults->objectForKey(kLastPromotedCommentPosKey);
    image::Point point;
    // The text has the form "{12.5, 40}", which gives x 12.5 and y 40. A value that is not a
    // string leaves the point as it was constructed.
    if (position.is_string()) std::sscanf(position.get<std::string>().c_str(), "{%lf, %lf}", &point.x, &point.y);
    mLastPromotedCommentPosition.set(point);
    mLastPromotedCommentWidth = float(mDefaults->doubleForKey(kLastPromotedCommentWidthKey));
    mLastPromotedCommentScale = float(mDefaults->doubleForKey(kLastPromotedCommentScaleKey));
    services().getLastPromotedComment();
}

// Works in two passes: every destination is made and stored first, and only then is each one set
// up, so a setup() that looks up another destination finds it. A kind for which the service
// returns null stays out of the map, and destination() is checked for that.
void ViewController::setupDestinations() {
    using K = DestinationKind;
    for (K kind : {K::Facebook, K::YouTube, K::Periscope, K::Twitch, K::Restream, K::Switchboard, K::Instagram,
                   K::RecordOnly, K::StreamKey}) {
        std::unique_ptr<HVDestination> made = services().makeDestination(kind, this);
        // Marked before the second pass, so setup() already sees a record-only destination.
        if (kind == K::RecordOnly && made) made->setRecordOnly(true);
        if (made) mDestinations[kind] = std::move(made);
    }
    mFallbackDomain = false;
    for (K kind : {K::RecordOnly, K::StreamKey, K::Facebook, K::YouTube, K::Periscope, K::Restream, K::Twitch,
                   K::Switchboard, K::Instagram})
        if (HVDestination* d = destination(kind)) d->setup();
    const Value lastDest = mDefaults->objectForKey(kLastDestKey);
    // The stored name only suggests a destination. "YOUTUBE" gives RecordOnly while YouTube is not
    // built, and the stored choice is left alone for a later start.
    const DestinationKind start = destinationForLastDest(lastDest.is_string() ? lastDest.get<std::string>() : "");
    setCurrentDestination(start);
    HalvoLog("destination at start: %s", destinationKindName(start));
    if (usingStreamKey())
        if (auto* streamKey = dynamic_cast<HLStreamKeyDestination*>(currentDestination())) streamKey->validateKeys();
}

// Does its work once, and only for the shared controller; mFirstAppearing is cleared at the top so
// that a later appearance returns at once. The last missing setting is written before the comments
// flag is read, and the engine starts only after the previews, overlays and player are set up.
void ViewController::viewWillAppear() {
    if (sharedController() != this || !mFirstAppearing) return;
    mFirstAppearing = false;
    writeMissingSettings(44, 44);
    if (mDefaults->boolForKey(kShowCommentsKey)) services().showComments();
    services().setupPreviewViews();
    services().setupPIPSettings();
    services().setupScenePopup();
    services().setupOverlays();
    if (mFirstLaunch) services().arrangeAllWindows();
    updatePIPAspectMenu();
    setupPlayer();
    services().loadAllEffectsSettings(false);
    services().startEngine();
    setupScreensList();
}

void ViewController::afterABit() { setupButtonUI_(); }

// Runs 0.2 s after view loading and finishes the start. The outputs are restored before
// completeSetup(), and destinationChanged() comes last, when the sheets are attached and the menus
// are filled.
void ViewController::afterASec() {
    services().bringOtherWindowsToForeground();
    const Value lastSource = mDefaults->objectForKey(kLastSourceKey);
    if (lastSource.is_string() && lastSource.get<std::string>() == "movie") {
        // Without a path the most recent movie is started again.
        playMovieFile(std::nullopt);
        services().maybeMuteMicForMovie();
    }
    services().attachDestinationSheets();
    if (mFullScreenMode) services().leaveFullScreen();
    if (!mEulaAgreedAtStart) services().showEULA();
    // The operating-system warnings name releases of another system: this
    // one counts as the newest release, so none is due.
    // No outside program has to bridge cameras into this studio (DSLRs come
    // through its own helper), so none is looked for at start to be quit.
    if (hasOldVX())
        linkErrorHappened("Voxtape for Skype Requires Update",
                          "Halvo Vida has detected that an old version of the Voxtape for Skype plugin is installed. "
                          "This could cause Skype to malfunction. Update or remove the Voxtape plugin to ensure that "
                          "Skype works correctly.",
                          "More Info", "https://halvo.com/support/voxtape-update");
    else if (mEulaAgreedAtStart)
        services().possiblyAskAboutInstallingOrUpdatingStreamDeck();
    services().possiblyTurnOnOffAppAudio();
    mFinishedLoadingWindows = true;
    restoreOutputs();
    completeSetup();
    destinationChanged();
}

// Applies the stored output settings first and fills the menus afterwards, so that the menus are
// built from the restored values. The two list setups return the index of the checked item, or a
// negative number when there is none.
void ViewController::restoreOutputs() {
    setVirtualCamOutputSetting(mDefaults->boolForKey(kVirtualCamOutputSettingKey));
    setNdiOutputSetting(int(mDefaults->integerForKey(kNDIOutputSettingKey)));
    setSharingWindowSetting(mDefaults->boolForKey(kSharingOutputSettingKey));
    if (const int checked = setupSpeakerList(); checked >= 0) {
        const MenuItem speaker = outputMenu(OutputMenuKind::AudioOutput)[std::size_t(checked)];
        // The chosen item is copied into the callback, so rebuilding the menu during these three
        // seconds cannot change which speaker is picked.
        after(3.0, [this, speaker] { speakerPicked(speaker); });
    }
    if (const int checked = setupScreensList(); checked >= 0)
        screenOutputPicked(outputMenu(OutputMenuKind::VideoOutput)[std::size_t(checked)]);
    setupNDIMenu();
    setupVirtualCamMenu();
    setupSharingMenu();
    updateSharingMenu();
    setupBandwidthMenu();
}

void ViewController::handleDevicesChanged() {
    HalvoLog("handleDevicesChanged");
    figureOutCaptureSessions();
    services().refreshAudioDevices();
}

// rfind() with position 0 tests for a prefix. A device such as "VPAUAggregateAudioDevice-0x1" is
// ignored even when it is a valid input; other names refresh the audio devices only when
// validInput is set.
void ViewController::captureDeviceChangingNotification(const std::string& localizedName, bool validInput) {
    if (localizedName.rfind("VPAU", 0) == 0) return;
    if (validInput) services().refreshAudioDevices();
}

}  // namespace hv
