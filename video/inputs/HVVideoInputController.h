#pragma once
// The single registry of video inputs: it finds the capture devices at start-up
// and follows their comings and goings, names inputs uniquely, keeps the
// program's and the transition target's selection (at most nine inputs each,
// remembered per scene in "last_cameras"), and hands every frame an input
// delivers to the main window controller, which feeds the compositors.
//
// Registry lock: a recursive mutex over the registry and both selection lists.
// "HVInputDevicesChanged" is always posted after that lock is released, so
// observers on any thread may call back into the controller. Lock order: the
// registry lock before an input's imageLock; nothing here holds an imageLock
// while taking the registry lock.
//
// Kinds of input that later join the registry (DeckLink cards, NDI sources,
// Syphon servers, photo cameras, call guests) arrive and leave through
// addInput() and removeInput(), the steps every kind shares.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avio/CaptureDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/Surface.h"
#include "video/inputs/HVDSLRController.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/InputsViewController.h"

namespace hv {

class HVDeckLinkSourceDevice;

namespace avio {
class CaptureDeviceDiscovery;
class SharedVideoDirectory;
}
class HVNDIVideoInput;
class NDIController;

inline constexpr const char* kHVInputDevicesChangedNotification = "HVInputDevicesChanged";
inline constexpr const char* kLastCamerasSetting = "last_cameras";
// The most inputs a selection list holds.
inline constexpr size_t kMaxSelectedInputs = 9;

class HVVideoInputController : public HVDSLRControllerDelegate {
public:
    struct Options {
        // Where capture devices come from (the system's when null).
        avio::CaptureDeviceDiscovery* discovery = nullptr;
        // Watch for devices coming and going.
        bool monitorDevices = true;
        // Pick the program's inputs 0.5 s after creation (on the main queue).
        bool pickAfterDelay = true;
        // Makes the input of a capture device (HVAVCVideoInput by default).
        std::function<HVVideoInputRef(const avio::CaptureDeviceRef&)> makeCaptureInput;
        // Where other programs' shared video streams are listed (the
        // process's PipeWire directory when null); none watched without `watchSharedVideo`.
        avio::SharedVideoDirectory* sharedVideo = nullptr;
        bool watchSharedVideo = true;
        // Load the capture cards' driver and follow its cards.
        bool watchDeckLink = true;
        // Whether the video-call program runs (by default: a process of this
        // user named "skypeforlinux", that program's name on Linux).
        std::function<bool()> callProgramRuns;
        // How often the process table is looked at for the call program's
        // start and end (0: not watched).
        double callProgramWatchSeconds = 2.0;
        // NDI sources through the NDI helper, when the NDI runtime is installed.
        bool ndiSources = true;
        // The helper's program ("" for halvovida-ndi beside this program).
        std::string ndiHelperProgram;
        // Photo cameras on USB, run by the DSLR service.
        bool photoCameras = true;
        // Where they are found (the process's browser when null).
        imagecapture::PhotoCameraBrowser* photoCameraBrowser = nullptr;
        // The service's program ("" for halvovida-dslr beside this program).
        std::string dslrServiceProgram;
    };

    HVVideoInputController();
    explicit HVVideoInputController(Options options);
    ~HVVideoInputController() override;
    HVVideoInputController(const HVVideoInputController&) = delete;
    HVVideoInputController& operator=(const HVVideoInputController&) = delete;

    // The app-wide controller (the one made last that still lives), or null.
    static std::shared_ptr<HVVideoInputController> sharedController();

    // Discovery ---------------------------------------------------------------
    void getAllVideoInputs();
    HVVideoInputList getAllAVCapture();
    // Capture cards (none without the driver or with `watchDeckLink` off).
    HVVideoInputList getAllDeckLink();
    void deckLinkDeviceConnected(const std::shared_ptr<HVDeckLinkSourceDevice>& device);
    void deckLinkDeviceDisconnected(const std::shared_ptr<HVDeckLinkSourceDevice>& device);
    // None: NDI sources arrive from the helper's lists.
    HVVideoInputList getNDIInputs() { return {}; }
    // Starts the NDI helper (once) when the NDI runtime is installed.
    void initializeNDI();
    // The helper's client, or null.
    std::shared_ptr<NDIController> ndiController() { return mNDIController; }
    // Arrival and departure of an NDI source (the helper client's thread).
    void ndiSourceArrived(const std::shared_ptr<HVNDIVideoInput>& input);
    void ndiSourceLeft(const std::string& url);
    std::vector<std::shared_ptr<HVNDIVideoInput>> allNDIinputs();
    int numSkypeNDIInputs() const { return mNumSkypeNDIInputs.load(); }
    // Photo cameras (HVGPhotoInput): makes the single photo-camera controller (once).
    void initializeDSLRs();
    std::shared_ptr<HVDSLRController> dslrController() { return mDSLRController; }
    void addCamera(const imagecapture::PhotoCameraDevice& device) override;
    void removeCamera(const imagecapture::PhotoCameraDevice& device) override;
    void pixelBuffer(const media::PixelBufferRef& buffer, const std::string& camID) override;
    void statusChanged(const std::string& message, int32_t state, const std::string& camID) override;
    void restartDSLRCameras();
    // Other programs' shared video (the sharing directory's streams).
    HVVideoInputList getAllSyphon();
    void syphonServerConnected(const Value& server);
    void syphonServerDisconnected(const Value& server);
    void avCaptureDeviceConnected(const avio::CaptureDeviceRef& device);
    void avCaptureDeviceDisconnected(const avio::CaptureDeviceRef& device);
    // The steps every kind shares on arrival (no input when `identifier` is
    // registered already, or when `make` gives none) and departure.
    // `beforeNotice` sees the new input before the change is posted.
    HVVideoInputRef addInput(const std::string& identifier, const std::function<HVVideoInputRef()>& make,
                             const std::function<void(const HVVideoInputRef&)>& beforeNotice = {});
    HVVideoInputRef removeInput(const std::string& identifier);
    void devicesChanged(const Notification& notification);

    // Lookups -------------------------------------------------------------------
    std::string uniqueName(const std::string& base);
    HVVideoInputRef findInputWithIdentifier(const std::string& identifier);
    bool connectedInputWithSaveName(const std::string& saveName);
    std::vector<std::string> validatedInputs(const std::vector<std::string>& saveNames);
    HVVideoInputRef anySkypeInput();
    // The system's built-in camera device, or none.
    avio::CaptureDeviceRef builtInCam();
    // The system's default video device, or none.
    avio::CaptureDeviceRef defaultVideoDevice();
    HVVideoInputList videoInputs();
    HVVideoInputList nonHiddenInputs();
    HVVideoInputList sortedVideoInputs();
    bool hasInputs();
    static bool fullScreenTitlesPrefValue();
    bool fullScreenTitles() const { return mFullScreenTitles.load(); }
    void setFullScreenTitles(bool on) { mFullScreenTitles.store(on); }
    void restartCurrentCameras();
    void updateAllInputs() {}

    // Frame hand-off --------------------------------------------------------------
    void captureVideo(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                      const media::PixelBufferRef& imageBuffer, const std::shared_ptr<media::Surface>& ioSurface,
                      const HVVideoInputRef& input);
    void captureVideo(const std::shared_ptr<media::SampleBuffer>& sampleBuffer,
                      const media::PixelBufferRef& imageBuffer, const std::shared_ptr<media::Surface>& ioSurface,
                      const HVVideoInputRef& input, const media::MediaTime& offset);
    void handlePossibleFirstFrame(const HVVideoInputRef& input);
    media::PixelBufferRef blackBuffer();
    // After each program render: every pending frame becomes current.
    void rendereredFrame();
    HVVideoInputList cameraInputsForTransition(bool transition);

    // Selection ---------------------------------------------------------------------
    void toggleInputForClick(const HVVideoInputRef& input);
    bool toggleInput(const HVVideoInputRef& input, bool shift, bool save, bool forTransition);
    void shuffleInputs();
    void selectAllInputs();
    void deselectOtherCurrentInputs();
    void removeAllCams();
    void pickCam() { pickCam(false, false); }
    void pickCam(bool firstPick, bool forTransition);
    void pickCamAfterDelay();
    // The first pick waits a second for a scene's remembered shared-video
    // input while the directory lists no stream yet (it fills a moment after
    // start), instead of putting another camera on air meanwhile: the input
    // is picked when it arrives, and another is chosen when it has not come.
    std::string syphonDeviceWeWereHopingFor();
    void tryAgainAfterWaitingForSyphonDevice();
    std::string defaultCamera();
    void completeTransition();
    void pullFrameFromSelectedInputs();
    void hastenTransitionIfJustStandinFrames();
    void loadAllEffectsSettings(bool forTransition);
    void turnOffUnusedInputs();
    void maybeTurnOff(const HVVideoInputRef& input);
    void smashPip();

    bool currentlyUsing(const HVVideoInputRef& input);
    bool currentlyUsingForTransition(const HVVideoInputRef& input);
    bool somethingIsPicked(bool forTransition = false);
    bool multipleInputsSelected();
    HVVideoInputList otherCurrentInputs();
    std::vector<std::string> currentInputList(bool forTransition);
    bool titlesSelectedTransition(bool forTransition);
    HVVideoInputRef ndiTitles();
    bool multipleInputsAvailable();
    void computeHasMoreThanOneInputSelected(bool forTransition = false);
    void logCurrentInputs(bool forTransition = false);
    HVVideoInputList currentInputs();
    HVVideoInputList currentInputsForTransition();

    // Whole registry --------------------------------------------------------------------
    void pullFrame();
    void pauseInputs();
    void unpauseInputs();
    void resetInputs();
    bool capturing();
    HVVideoInputList runningInputs();
    HVVideoInputList devicesProvidingAudio();

    // Flags -----------------------------------------------------------------------------------
    bool moreThanOneInputSelected() const { return mMoreThanOneInputSelected.load(); }
    bool moreThanOneTransitionInputSelected() const { return mMoreThanOneTransitionInputSelected.load(); }
    int32_t numInputsSelected() const { return mNumInputsSelected.load(); }
    bool hasDeckLinkDrivers() const { return mHasDeckLinkDrivers.load(); }
    bool lastSkypeStatus() const { return mLastSkypeStatus.load(); }
    HVVideoInputRef appleDevice();
    // Call-guest inputs exist.
    bool hasSkypeInputs() { return anySkypeInput() != nullptr; }
    // A registered NDI input carries a call guest.
    bool anNDISoureIsSkype();
    // The placeholder input "Skype Guest NDI" is registered.
    bool NDIStandinShowing();

    // Call guests (HVVideoInputControllerSkype.cpp) -----------------------------------------
    // The guest input of a track (0 to 4), or none.
    HVVideoInputRef skypeVideoInputForTrack(int track);
    // The agent reports the call program connected and no NDI input carries a call guest.
    bool useVXSkypeConnection() { return lastSkypeStatus() && !anNDISoureIsSkype(); }
    // Observers of the call-guest receiver's "skypeConnected" and "numParticipants".
    void skypeStatusChanged();
    void numParticipantsChanged();
    // Shows the placeholder input while the call program runs without guest inputs.
    void figureOutSkypeNDIStandin();
    // The call program's start and end, from the process table: no desktop
    // announces the start of another user program. Each change re-runs the placeholder.
    void watchCallProgram();

    // How long a dropped input that is not in the switcher keeps running (10 s).
    void setTurnOffDelay(double seconds) { mTurnOffDelay = seconds; }

private:
    HVVideoInputList& listFor(bool forTransition) {
        return forTransition ? mCurrentInputsForTransition : mCurrentInputs;
    }
    static bool contains(const HVVideoInputList& list, const HVVideoInputRef& input);
    HVVideoInputList sortedVideoInputsLocked();
    HVVideoInputRef ndiTitlesLocked();
    void scheduleMaybeTurnOff(const HVVideoInputRef& input);
    void storeLastCameras(bool forTransition);
    void postDevicesChanged(const HVVideoInputRef& input);
    // Takes `input` out of the list and the selection and stops it; true when
    // it was selected.
    bool takeOutInput(const HVVideoInputRef& input);
    HVVideoInputRef makeCaptureInput(const avio::CaptureDeviceRef& device);
    avio::SharedVideoDirectory& sharedVideoDirectory();
    bool compatibleVX();
    bool hasGuestInputs();
    bool isRegistered(const HVVideoInputRef& input);
    // Runs `work` on the main queue unless the controller has gone by then.
    void onMainWhileAlive(std::function<void(HVVideoInputController&)> work);
    HVVideoInputRef standinInput();
    void addSkypeInput(const HVVideoInputRef& input);
    bool removeSkypeInput(const HVVideoInputRef& input);

    Options mOptions;
    std::shared_ptr<NDIController> mNDIController;
    std::shared_ptr<HVDSLRController> mDSLRController;
    std::atomic<int> mNumSkypeNDIInputs{0};
    avio::CaptureDeviceDiscovery& mDiscovery;
    std::recursive_mutex mVideoInputsLock;
    HVVideoInputList mVideoInputs;
    HVVideoInputList mCurrentInputs;
    HVVideoInputList mCurrentInputsForTransition;
    HVVideoInputRef mAppleDevice;
    std::string mSyphonDeviceWeWereHopingFor;  // under mVideoInputsLock
    std::atomic<bool> mFullScreenTitles{true};
    std::atomic<bool> mHasDeckLinkDrivers{false};
    std::atomic<bool> mLastSkypeStatus{false};
    std::atomic<bool> mMoreThanOneInputSelected{false};
    std::atomic<bool> mMoreThanOneTransitionInputSelected{false};
    std::atomic<int32_t> mNumInputsSelected{0};
    double mTurnOffDelay = 10.0;

    // Deferred work holds this weakly: it does nothing once the controller has gone.
    std::shared_ptr<HVVideoInputController*> mAlive;
    // Whether the call program ran at the last look.
    std::atomic<bool> mCallProgramSeen{false};
    bool callProgramRuns();
    std::vector<NotificationObservation> mObservations;
    uint64_t mSharedVideoObserver = 0;
    uint64_t mFullScreenTitlesObserver = 0;
};

}  // namespace hv
