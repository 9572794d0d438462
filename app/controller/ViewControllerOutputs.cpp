// Program outputs besides the stream and the recording: the virtual camera,
// the sharing window (a child process fed through a pipe), the NDI sender, the
// video monitor on another display and the audio monitor on an output device;
// their menus, the output indicator and the microphone-delay menu; and the
// main window's move and resize handlers, which keep the sharing window over
// the main window.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/controller/OutputClients.h"
#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"
#include "helpers/sharing/SharingWindowLines.h"
#include "neighbours/AppHelpers.h"
#include "neighbours/SettingsKeys.h"
#include "platform/media/Surface.h"

namespace hv {

namespace {

// The README's sections the help items open.
constexpr const char* kVirtualCamSection = "system-sound-and-the-virtual-camera-the-helpers";
constexpr const char* kSharingWindowSection = "the-sharing-window";

// The README beside the studio's program (each build puts it there), or the
// source tree's where none is, opened at one of its sections.
std::string readmeSection(const char* anchor) {
    std::error_code error;
    std::filesystem::path readme = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "README.md";
#ifdef HV_SOURCE_README
    if (!std::filesystem::is_regular_file(readme, error)) readme = HV_SOURCE_README;
#endif
    return "file://" + readme.string() + "#" + anchor;
}

std::optional<std::string> storedString(UserDefaults& defaults, const std::string& key) {
    const Value v = defaults.objectForKey(key);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

}  // namespace

const OutputMenu& ViewController::outputMenu(OutputMenuKind kind) const {
    static const OutputMenu empty;
    const auto found = mOutputMenus.find(kind);
    return found == mOutputMenus.end() ? empty : found->second;
}

void ViewController::showOutputMenu(OutputMenuKind kind, OutputMenu menu) {
    mOutputMenus[kind] = std::move(menu);
    view().renderOutputMenu(kind, mOutputMenus[kind]);
}

void ViewController::outputItemPicked(OutputMenuKind kind, const MenuItem& item) {
    switch (kind) {
    case OutputMenuKind::VideoOutput:
        screenOutputPicked(item);
        break;
    case OutputMenuKind::AudioOutput:
        speakerPicked(item);
        break;
    case OutputMenuKind::NDI:
        ndiPicked(item.tag);
        break;
    case OutputMenuKind::AudioDelay:
        audioDelayItemPicked(item.tag);
        break;
    case OutputMenuKind::VirtualCam:
        if (item.tag == kVirtualCamOn) virtualCamPicked();
        if (item.tag == kVirtualCamOff) virtualCamOffPicked();
        if (item.tag == kVirtualCamInstall) virtualCamInstallPicked();
        if (item.tag == kVirtualCamUninstall) virtualCamUninstallPicked();
        break;
    case OutputMenuKind::Sharing:
        if (item.tag == kSharingOn) sharingWindowOnPicked();
        if (item.tag == kSharingOff) sharingWindowOffPicked();
        if (item.tag == kSharingHelp) sharingWindowDerpPicked();
        break;
    }
}

void ViewController::setupOutputMenus() {
    setupSharingMenu();
    updateSharingMenu();
    setupVirtualCamMenu();
    updateVirtualCamMenu();
}

// ---------------------------------------------------------------------------
// Virtual camera

void ViewController::virtualCamPicked() {
    HalvoLog("virtualCamPicked:");
    if (!DALComponentUpToDate()) {
        alertVirtualCamNeedsUpdate();
        return;
    }
    setVirtualCamOutputSetting(true);
    mDefaults->setBool(kVirtualCamOutputSettingKey, true);
    updateVirtualCamMenu();
}

void ViewController::virtualCamOffPicked() {
    setVirtualCamOutputSetting(false);
    mDefaults->setBool(kVirtualCamOutputSettingKey, false);
    updateVirtualCamMenu();
}

bool ViewController::DALComponentInstalled() {
    VirtualCamClient* client = services().virtualCamClient();
    return client && client->latestComponentsInstalled(false);
}

bool ViewController::DALComponentUpToDate() {
    VirtualCamClient* client = services().virtualCamClient();
    return client && client->latestComponentsInstalled(true);
}

void ViewController::virtualCamStateChanged() {
    HalvoLog("virtualCamStateChanged");
    if (DALComponentUpToDate()) {
        VirtualCamClient* client = services().virtualCamClient();
        if (virtualCamOutputSetting())
            client->startWithSize(1920, 1080);
        else
            client->stop();
        updateVirtualCamMenu();
        figureOutCaptureSessions();
        return;
    }
    updateVirtualCamMenu();
    if (virtualCamOutputSetting()) alertVirtualCamNeedsUpdate();
}

void ViewController::alertVirtualCamNeedsUpdate() {
    HalvoLog("prompting to update virtual cam");
    AlertSpec alert;
    alert.title = "Update Virtual Cam ";
    alert.details = "Halvo Vida needs to install updated components to use the Virtual Cam feature.";
    alert.buttons = {"Update Now", "Cancel"};
    std::weak_ptr<int> alive = mLifetime;
    view().beginSheet(AlertHost::MainWindow, alert, [this, alive](int answer, bool) {
        if (alive.expired()) return;
        if (answer == 1) {
            virtualCamInstallPicked();
            return;
        }
        setVirtualCamOutputSetting(false);
        mDefaults->setBool(kVirtualCamOutputSettingKey, false);
    });
}

void ViewController::virtualCamInstallPicked() {
    HalvoLog("virtualCamInstallPicked");
    VirtualCamClient* client = services().virtualCamClient();
    const int result = client ? client->installComponents() : -1;
    HalvoLog("virtualCamInstallPicked installed %d", result);
    killVirtualCamXPCProcess();
    updateVirtualCamMenu();
    if (result == 0) {
        virtualCamPicked();
        linkErrorHappened("Virtual Cam Installed",
                          "Halvo Vida Virtual Cam will show up as a camera choice in many apps and websites. Quit and "
                          "re-open any video apps and web browsers that were open during the installation process.",
                          "Learn More About Virtual Camera", readmeSection(kVirtualCamSection));
        return;
    }
    // A failed install is said, not passed over: the camera stays off.
    if (virtualCamOutputSetting()) {
        setVirtualCamOutputSetting(false);
        mDefaults->setBool(kVirtualCamOutputSettingKey, false);
    }
    char details[200];
    std::snprintf(details, sizeof details,
                  "The Virtual Cam components could not be installed (error %d), so the Virtual Cam stays off.",
                  result);
    generalErrorHappened("Virtual Cam Not Installed", details);
}

void ViewController::virtualCamUninstallPicked() {
    virtualCamOffPicked();
    HalvoLog("virtualCamUninstallPicked");
    VirtualCamClient* client = services().virtualCamClient();
    const int result = client ? client->uninstallComponents() : -1;
    HalvoLog("virtualCamUninstallPicked %d", result);
    killVirtualCamXPCProcess();
    updateVirtualCamMenu();
}

void ViewController::killVirtualCamXPCProcess() {
    if (VirtualCamClient* client = services().virtualCamClient()) client->endAssistant();
}

void ViewController::updateVirtualCamMenu() {
    showOutputMenu(OutputMenuKind::VirtualCam,
                   virtualCamMenu(DALComponentInstalled(), DALComponentUpToDate(), virtualCamOutputSetting()));
    updateDirectAudioThing();
}

void ViewController::virtualCamRefused(const std::string& why) {
    HalvoLog("virtualCamRefused");
    // Off for this run; the user's choice stays saved for the next start.
    if (virtualCamOutputSetting()) setVirtualCamOutputSetting(false);
    updateVirtualCamMenu();
    generalErrorHappened("Virtual Cam Not Available", why);
}

void ViewController::setupVirtualCamMenu() {
    if (VirtualCamClient* client = services().virtualCamClient()) {
        std::weak_ptr<int> alive = mLifetime;
        client->setRefusalHandler([this, alive](const std::string& why) {
            if (!alive.expired()) virtualCamRefused(why);
        });
    }
    if (mOutputMenus.find(OutputMenuKind::VirtualCam) == mOutputMenus.end())
        showOutputMenu(OutputMenuKind::VirtualCam, virtualCamMenu(false, false, false));
}

bool ViewController::virtualCamWanted() {
    if (!virtualCamOutputSetting()) return false;
    VirtualCamClient* client = services().virtualCamClient();
    return client && client->watched();
}

void ViewController::sendVirtualFrame(media::PixelBufferRef frame) {
    if (!frame) return;
    if (!virtualCamOutputSetting()) return;  // released here
    if (VirtualCamClient* client = services().virtualCamClient()) client->sendFrame(std::move(frame));
}

// ---------------------------------------------------------------------------
// Sharing window

void ViewController::sharingWindowOnPicked() {
    HalvoLog("sharingWindowOnPicked:");
    // Written first: a window that cannot start writes the setting off again.
    mDefaults->setBool(kSharingOutputSettingKey, true);
    setSharingWindowSetting(true);
    updateSharingMenu();
}

void ViewController::sharingWindowOffPicked() {
    setSharingWindowSetting(false);
    mDefaults->setBool(kSharingOutputSettingKey, false);
    updateSharingMenu();
}

void ViewController::sharingWindowDerpPicked() { gotowebpage(readmeSection(kSharingWindowSection).c_str()); }

void ViewController::sharingWindowChanged() {
    if (sharingWindowSetting())
        createSharingView();
    else
        stopSharingView();
    updateSharingMenu();
    figureOutCaptureSessions();
}

bool ViewController::sharingWindowRunning() const { return mSharingWindowOutputPipe.get() != nullptr; }

bool ViewController::createSharingView() {
    if (mSharingWindowOutputPipe.get()) return true;
    std::shared_ptr<AppSharingPipe> pipe = services().launchSharingWindow();
    if (!pipe) {
        HalvoLog("createSharingView task launch exception.");
        sharingWindowOffPicked();
        return false;
    }
    mSharingWindowOutputPipe.set(std::move(pipe));
    updateCleanFeedWindow();
    return false;
}

void ViewController::stopSharingView() {
    std::shared_ptr<AppSharingPipe> pipe = mSharingWindowOutputPipe.get();
    if (!pipe) return;
    pipe->writeLastLine(sharing::quitLine());
    mSharingWindowOutputPipe.set(nullptr);
}

void ViewController::updateCleanFeedWindow() {
    std::shared_ptr<AppSharingPipe> pipe = mSharingWindowOutputPipe.get();
    if (!pipe) return;
    const image::Rect frame = view().mainWindowFrame();
    pipe->writeLine(sharing::frameLine(frame.x, frame.y, frame.width, frame.height));
    view().orderMainWindowFrontAsKey();
}

void ViewController::sendFrameToSharing(const media::PixelBufferRef& frame) {
    // Our own reference: the main thread may drop the pipe meanwhile.
    if (std::shared_ptr<AppSharingPipe> pipe = mSharingWindowOutputPipe.get(); pipe && frame && frame->surface())
        pipe->writeLine(sharing::surfaceLine(frame->surface()->id()));
    // Kept until the next frame has been announced: the child looks it up by ID.
    mLastShareImage = frame;
}

void ViewController::updateSharingMenu() {
    showOutputMenu(OutputMenuKind::Sharing, sharingMenu(sharingWindowSetting()));
    updateDirectAudioThing();
}

void ViewController::setupSharingMenu() {
    if (mOutputMenus.find(OutputMenuKind::Sharing) == mOutputMenus.end())
        showOutputMenu(OutputMenuKind::Sharing, sharingMenu(false));
}

// ---------------------------------------------------------------------------
// Main window

void ViewController::windowMoved() { updateCleanFeedWindow(); }

void ViewController::windowResized() {
    updateCleanFeedWindow();
    mCenter->post("CloseHintPopover");
    hideOverlayCloseButton();
}

// ---------------------------------------------------------------------------
// NDI

void ViewController::ndiPicked(int tag) {
    HalvoLog("ndiPicked: %d", tag);
    setNdiOutputSetting(tag);
    mDefaults->setInteger(kNDIOutputSettingKey, tag);
    updateNDIMenu();
}

std::shared_ptr<NDIOutputClient> ViewController::ndiOutput() const { return mNdiOutput.get(); }

void ViewController::ndiOutChanged() {
    if (ndiOutputSetting() != 0) {
        startNDIOutputController();
        services().setEngineNdiOutput(mNdiOutput.get());
    } else {
        services().setEngineNdiOutput(nullptr);
        stopNDIOutputController();
    }
    updateNDIMenu();
}

void ViewController::startNDIOutputController() {
    if (std::shared_ptr<NDIOutputClient> sender = mNdiOutput.get()) {
        sender->setPixelHeight(ndiOutputSetting());
        return;
    }
    mNdiOutput.set(services().makeNDIOutput(ndiOutputSetting()));
}

void ViewController::stopNDIOutputController() {
    if (std::shared_ptr<NDIOutputClient> sender = mNdiOutput.get()) sender->stopSending();
    mNdiOutput.set(nullptr);
}

void ViewController::updateNDIMenu() {
    showOutputMenu(OutputMenuKind::NDI, ndiMenu(ndiOutputSetting(), services().ndiRuntimeInstalled()));
    updateDirectAudioThing();
}

void ViewController::setupNDIMenu() {
    if (mOutputMenus.find(OutputMenuKind::NDI) == mOutputMenus.end())
        showOutputMenu(OutputMenuKind::NDI, ndiMenu(ndiOutputSetting(), services().ndiRuntimeInstalled()));
}

void ViewController::setupBandwidthMenu() {}

// ---------------------------------------------------------------------------
// Video monitor

int ViewController::setupScreensList() {
    int checked = -1;
    OutputMenu menu = screensMenu(view().outputDisplays(), mDefaults->hasStoredValue(kAllowDirectOutToMainScreenKey),
                                  storedString(*mDefaults, kDirectOutputDisplayKey),
                                  storedString(*mDefaults, kLastDirectOutputDisplayKey), &checked);
    showOutputMenu(OutputMenuKind::VideoOutput, std::move(menu));
    return checked;
}

void ViewController::screenOutputPicked(const MenuItem& picked) {
    // A copy: `picked` may be a row of the menu that setupScreensList rebuilds.
    const MenuItem item = picked;
    HalvoLog("screenOutputPicked: %s", item.represented.c_str());
    if (item.represented.empty()) {
        mDefaults->removeObjectForKey(kDirectOutputDisplayKey);
        directOutChanged();
        setupScreensList();
        return;
    }
    mDefaults->setString(kDirectOutputDisplayKey, item.title);
    mDefaults->setString(kLastDirectOutputDisplayKey, item.title);
    directOutChanged();
    setupScreensList();
    const std::vector<OutputDisplay> displays = view().outputDisplays();
    const bool hdmi = item.tag >= 0 && std::size_t(item.tag) < displays.size() && displays[item.tag].hdmi;
    if (!hdmi) return;
    // Sound follows the picture to an HDMI display.
    for (const MenuItem& speaker : outputMenu(OutputMenuKind::AudioOutput))
        if (!speaker.represented.empty() && speaker.title.find("HDMI") != std::string::npos) {
            speakerPicked(speaker);
            break;
        }
}

void ViewController::directOutChanged() {
    const std::optional<std::string> wanted = storedString(*mDefaults, kDirectOutputDisplayKey);
    const bool allowMain = mDefaults->hasStoredValue(kAllowDirectOutToMainScreenKey);
    mDirectOutputScreen.reset();
    if (wanted)
        for (const OutputDisplay& display : view().outputDisplays())
            if (displayEligible(display, allowMain) && displayTitle(display) == *wanted) mDirectOutputScreen = display;
    if (mDirectOutputScreen) {
        if (createFullScreenView()) {
            services().setupFullScreenView(true);
            view().showFullScreenWindow(mDirectOutputScreen->frame);
        }
    } else {
        view().hideFullScreenWindow();
        services().setupFullScreenView(false);
    }
    if (mDirectOutputAudioUUID)
        createDirectOutAudioQueue();
    else
        services().stopAudioMonitoring();
    updateDirectAudioThing();
    figureOutCaptureSessions();
}

bool ViewController::createFullScreenView() {
    if (mFullScreenWindowMade) return true;
    // Made on the chosen display, so that a display allowed although it
    // shows the main window gets its monitor too.
    if (!mDirectOutputScreen) return false;
    mFullScreenWindowMade = view().createFullScreenWindow(mDirectOutputScreen->frame);
    return mFullScreenWindowMade;
}

void ViewController::screensChanged() {
    setupScreensList();
    directOutChanged();
}

void ViewController::windowChangedScreen() {
    if (mDirectOutputScreen) return;
    HalvoLog("main window windowChangedScreen");
    setupScreensList();
}

// ---------------------------------------------------------------------------
// Audio monitor

int ViewController::setupSpeakerList() {
    int checked = -1;
    OutputMenu menu = speakerMenu(services().outputAudioDevices(), storedString(*mDefaults, kDirectOutputAudioKey),
                                  storedString(*mDefaults, kLastDirectOutputAudioKey), &checked);
    showOutputMenu(OutputMenuKind::AudioOutput, std::move(menu));
    return checked;
}

void ViewController::speakerPicked(const std::optional<MenuItem>& item) {
    if (item) {
        HalvoLog("speakerPicked: %s", item->represented.c_str());
        if (item->represented.empty()) {
            mDefaults->removeObjectForKey(kDirectOutputAudioKey);
            mDefaults->removeObjectForKey(kLastDirectOutputAudioKey);
        } else {
            mDefaults->setString(kDirectOutputAudioKey, item->represented);
            mDefaults->setString(kLastDirectOutputAudioKey, item->represented);
        }
    } else {
        mDefaults->removeObjectForKey(kDirectOutputAudioKey);
    }
    setupSpeakerList();
    setDirectOutAudio();
}

bool ViewController::setDirectOutAudio() {
    const std::optional<std::string> wanted = storedString(*mDefaults, kDirectOutputAudioKey);
    mDirectOutputAudioUUID.reset();
    if (wanted)
        for (const MenuItem& item : outputMenu(OutputMenuKind::AudioOutput))
            if (!item.represented.empty() && item.represented == *wanted) mDirectOutputAudioUUID = item.represented;
    HalvoLog("ViewController setDirectOutAudio %s",
             mDirectOutputAudioUUID ? mDirectOutputAudioUUID->c_str() : "(null)");
    createDirectOutAudioQueue();
    directOutChanged();
    return true;
}

void ViewController::createDirectOutAudioQueue() {
    const std::uint32_t device = mDirectOutputAudioUUID ? services().audioDeviceID(*mDirectOutputAudioUUID) : 0;
    if (device == services().monitorDevice()) return;
    services().stopAudioMonitoring();
    if (device != 0) services().startAudioMonitoring(device);
}

// ---------------------------------------------------------------------------
// Output indicator and microphone delay

void ViewController::updateDirectAudioThing() {
    OutputIndicatorInput in;
    in.videoMonitor = mDirectOutputScreen.has_value();
    in.audioMonitor = mDirectOutputAudioUUID.has_value();
    in.ndiHeight = ndiOutputSetting();
    in.virtualCam = virtualCamOutputSetting();
    in.sharingWindow = sharingWindowSetting();
    in.micDelayFrames = micDelayAmountFrames();
    mOutputIndicator = outputIndicatorFor(in);
    view().renderOutputIndicator(mOutputIndicator);
}

void ViewController::directVideoClicked() { view().popUpOutputMenu(OutputMenuKind::VideoOutput, {-13, 0}); }
void ViewController::directAudioClicked() { view().popUpOutputMenu(OutputMenuKind::AudioOutput, {-13, 0}); }
void ViewController::directNdiClicked() { view().popUpOutputMenu(OutputMenuKind::NDI, {-13, 0}); }
void ViewController::directCamClicked() { view().popUpOutputMenu(OutputMenuKind::VirtualCam, {-13, 0}); }
void ViewController::sharingWindowClicked() { view().popUpOutputMenu(OutputMenuKind::Sharing, {-13, 0}); }

void ViewController::audioDelayClicked() {
    showOutputMenu(OutputMenuKind::AudioDelay, audioDelayMenu(micDelayAmountFrames()));
    view().popUpOutputMenu(OutputMenuKind::AudioDelay, {-13, 0});
}

void ViewController::audioDelayItemPicked(int frames) { mDefaults->setInteger(kMicDelayFramesKey, frames); }

}  // namespace hv
