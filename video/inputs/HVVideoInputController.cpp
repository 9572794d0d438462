// The registry: creation, discovery, arrivals and departures, look-ups.
// Selection and the frame hand-off are in HVVideoInputControllerSelection.cpp.
#include "video/inputs/HVVideoInputController.h"
#include "video/inputs/HVGPhotoInput.h"

#include <algorithm>
#include <cctype>

#include "foundation/HalvoLogger.h"
#include "platform/avio/CaptureDeviceDiscovery.h"
#include "platform/avio/SharedVideo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ndi/NdiRuntime.h"
#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVDeckLinkVideoInput.h"
#include "video/inputs/HVNDIVideoInput.h"
#include "video/inputs/HVSyphonVideoInput.h"
#include "video/inputs/HVVideoFrameReceiver.h"
#include "video/inputs/NDIController.h"
#include "video/inputs/NaturalOrder.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

// Keeps one list of video inputs in step with the capture devices, DeckLink cards, shared-video
// servers, NDI sources and photo cameras that come and go. The constructor lists what is present
// and registers observers; later arrivals then join through addInput(), or ndiSourceArrived() for
// NDI, and departures go through takeOutInput(). The list, the program selection and the awaited
// shared-video name are guarded by the recursive mVideoInputsLock, while making and stopping
// inputs happens outside it. Device handlers are queued to the main queue with a weak reference to
// mAlive, so a block that runs after the controller is gone does nothing.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::shared_ptr<HVVideoInputController> HVVideoInputController::sharedController() {
    return appWideInstance<HVVideoInputController>().get();
}

HVVideoInputController::HVVideoInputController() : HVVideoInputController(Options{}) {}

// Everything starts here: the options decide which kinds are watched and can replace the discovery
// object. The instance is registered first, then the devices are listed, and the observers for
// later changes come last.
HVVideoInputController::HVVideoInputController(Options options)
    : mOptions(std::move(options)),
      mDiscovery(mOptions.discovery ? *mOptions.discovery : avio::CaptureDeviceDiscovery::shared()),
      mAlive(std::make_shared<HVVideoInputController*>(this)) {
    // Registered before discovery, so code that calls sharedController() while the inputs are
    // being made gets this instance.
    appWideInstance<HVVideoInputController>().set(this);
    // The setting is kept in an atomic, so reading it needs no look-up in the user defaults; the
    // observer registered below refreshes it on each change.
    mFullScreenTitles.store(fullScreenTitlesPrefValue());
    getAllVideoInputs();
    watchCallProgram();
    if (mOptions.pickAfterDelay) {
        // The block may run after the controller was destroyed. It holds only a weak reference,
        // which the destructor's mAlive.reset() empties.
        std::weak_ptr<HVVideoInputController*> alive = mAlive;
        DispatchQueue::main().asyncAfter(0.5, [alive] {
            if (auto self = alive.lock()) (*self)->pickCamAfterDelay();
        });
    }
    mLastSkypeStatus.store(false);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // These handlers capture the bare this pointer, not mAlive, so the destructor has to drop
    // mObservations while the object is still whole.
    mObservations.emplace_back(center, center.addObserver(kHVInputDevicesChangedNotification, nullptr,
                                                          [this](const Notification& n) { devicesChanged(n); }));
    mObservations.emplace_back(center, center.addObserver(kHVSkypeConnectedChanged, nullptr,
                                                          [this](const Notification&) { skypeStatusChanged(); }));
    mObservations.emplace_back(center, center.addObserver(kHVNumParticipantsChanged, nullptr,
                                                          [this](const Notification&) { numParticipantsChanged(); }));
    mFullScreenTitlesObserver = UserDefaults::standard().addObserver(
        kFullScreenTitlesDefault,
        [this](const std::string&, const Value&) { mFullScreenTitles.store(fullScreenTitlesPrefValue()); });
}

// The order matters: first the helpers that call into the controller shut down, then the shared
// instance is withdrawn, then the observers go, and only then is the list emptied and each input
// stopped.
HVVideoInputController::~HVVideoInputController() {
    if (mNDIController) mNDIController->shutdown();
    if (mDSLRController) mDSLRController->shutdown();
    // No capture thread finds the controller any more, and none still holds it.
    appWideInstance<HVVideoInputController>().resign(this);
    UserDefaults::standard().removeObserver(mFullScreenTitlesObserver);
    if (mSharedVideoObserver) sharedVideoDirectory().removeObserver(mSharedVideoObserver);
    mObservations.clear();
    // From here on, blocks still waiting in the main queue find their weak reference empty and
    // return.
    mAlive.reset();
    HVVideoInputList inputs;
    {
        // The list is swapped into a local under the lock and the inputs are stopped after it is
        // released, for the reason given in takeOutInput(). The local list keeps them alive until
        // each has stopped.
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        inputs.swap(mVideoInputs);
        mCurrentInputs.clear();
        mCurrentInputsForTransition.clear();
        mAppleDevice.reset();
    }
    for (const HVVideoInputRef& input : inputs) input->setRunning(false);
}

// --- Discovery -------------------------------------------------------------------

void HVVideoInputController::getAllVideoInputs() {
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        mVideoInputs.clear();
    }
    // Each kind appends its inputs as it makes them, so names stay unique
    // among devices found together.
    getAllAVCapture();
    getAllDeckLink();
    getAllSyphon();
    // Unlike the three calls above, getNDIInputs() leaves the adding to its caller. Appending the
    // lists returned by the others as well would enter their inputs twice.
    HVVideoInputList ndi = getNDIInputs();
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        mVideoInputs.insert(mVideoInputs.end(), ndi.begin(), ndi.end());
    }
    initializeNDI();
    initializeDSLRs();
}

void HVVideoInputController::initializeDSLRs() {
    // Does nothing when photo cameras are switched off or a controller already exists, so a
    // repeated discovery does not start a second one.
    if (!mOptions.photoCameras || mDSLRController) return;
    imagecapture::PhotoCameraBrowser& browser =
        mOptions.photoCameraBrowser ? *mOptions.photoCameraBrowser : imagecapture::PhotoCameraBrowser::shared();
    mDSLRController = HVDSLRController::make(this, browser,
                                             mOptions.dslrServiceProgram.empty()
                                                 ? HVDSLRController::defaultServiceProgram()
                                                 : mOptions.dslrServiceProgram);
    // Browsing starts only after mDSLRController is set, because addCamera() hands that member to
    // each new input; a camera reported earlier would get an empty controller reference.
    mDSLRController->startBrowsing();
}

void HVVideoInputController::addCamera(const imagecapture::PhotoCameraDevice& device) {
    HalvoLog("HVVideoInputController addCamera: %s", device.name.c_str());
    // Weak, so that a camera input does not keep the controller alive after the registry has let
    // go of it.
    std::weak_ptr<HVDSLRController> controller = mDSLRController;
    addInput(HVDSLRController::combinedUUIDForDevice(device),
             [&] { return HVGPhotoInput::initWithICDevice(device, controller); });
}

void HVVideoInputController::removeCamera(const imagecapture::PhotoCameraDevice& device) {
    HalvoLog("HVVideoInputController removeCamera: %s", device.name.c_str());
    removeInput(HVDSLRController::combinedUUIDForDevice(device));
}

// Frames arrive with a camera ID, not an input. Those for a camera that has left the list or is
// not running are dropped here; the rest join the common hand-off. The buffer must not be null,
// since its surface is read.
void HVVideoInputController::pixelBuffer(const media::PixelBufferRef& buffer, const std::string& camID) {
    HVVideoInputRef input = findInputWithIdentifier(camID);
    if (input && input->running()) captureVideo(nullptr, buffer, buffer->surface(), input);
}

// Turns a camera's state code into an action. Both restarts hop to the main queue first, and do
// nothing if the controller is gone by then.
void HVVideoInputController::statusChanged(const std::string& message, int32_t state, const std::string& camID) {
    HalvoLog("DSLR statusChanged camID: %s %s %d", camID.c_str(), message.c_str(), state);
    switch (HVDSLRController::actionForState(state)) {
    case HVDSLRController::StatusAction::RestartAllAfterOneSecond:
        onMainWhileAlive([](HVVideoInputController& self) { self.restartDSLRCameras(); });
        break;
    case HVDSLRController::StatusAction::RestartCameraAfterTwoSeconds:
        onMainWhileAlive([camID](HVVideoInputController& self) {
            // Looked up once on the main queue and held weakly during the two seconds. If the ID
            // is unknown, the camera has left meanwhile or the input is of another kind, the cast
            // gives null and nothing restarts.
            std::weak_ptr<HVVideoInput> weak = self.findInputWithIdentifier(camID);
            DispatchQueue::main().asyncAfter(2.0, [weak] {
                if (auto input = std::dynamic_pointer_cast<HVGPhotoInput>(weak.lock())) input->restartCam();
            });
        });
        break;
    case HVDSLRController::StatusAction::Ignore:
        break;
    }
}

void HVVideoInputController::restartDSLRCameras() {
    HalvoLog("restartDSLRCameras");
    // Only scheduling happens under the lock; the restarts themselves run from the main queue a
    // second later. Photo inputs that are not running at the time of the call are left out.
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    for (const HVVideoInputRef& input : mVideoInputs) {
        auto photo = std::dynamic_pointer_cast<HVGPhotoInput>(input);
        if (!photo || !photo->running()) continue;
        std::weak_ptr<HVGPhotoInput> weak = photo;
        DispatchQueue::main().asyncAfter(1.0, [weak] {
            if (auto held = weak.lock()) held->restartCam();
        });
    }
}

void HVVideoInputController::initializeNDI() {
    // Needs three things: NDI wanted by the options, no controller yet, and the NDI runtime
    // installed on this machine. Otherwise mNDIController stays null, which the destructor allows
    // for.
    if (!mOptions.ndiSources || mNDIController || !ndi::NdiRuntime::installed()) return;
    mNDIController = NDIController::make(this, mOptions.ndiHelperProgram.empty() ? NDIController::defaultHelperProgram()
                                                                                 : mOptions.ndiHelperProgram);
    mNDIController->startupXPC();
}

// Takes an input that is already made, so it does not go through addInput() and makes no check for
// duplicates; the caller must hand over each source once.
void HVVideoInputController::ndiSourceArrived(const std::shared_ptr<HVNDIVideoInput>& input) {
    bool selectionChanged = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        mVideoInputs.push_back(input);
        // The first input of an empty list goes straight into the program selection. With one
        // already listed the size becomes 2 and the selection stays as it was.
        if (mVideoInputs.size() == 1) {
            mCurrentInputs.push_back(input);
            selectionChanged = true;
        }
    }
    if (selectionChanged) computeHasMoreThanOneInputSelected(false);
    if (input->ndiSourceIsSkype()) ++mNumSkypeNDIInputs;
    HVVideoInputRef changed = input;
    // The notice is posted from the main queue, whatever thread reported the source. The block's
    // own reference keeps the input alive until then.
    DispatchQueue::main().async([changed] { NotificationCenter::defaultCenter().post(kHVInputDevicesChangedNotification, changed); });
}

// Ignores a URL that matches no input, or one that is not an NDI input. A replacement is picked
// only if the source was in the program, and only after it has left the list.
void HVVideoInputController::ndiSourceLeft(const std::string& url) {
    HVVideoInputRef input = findInputWithIdentifier(url);
    auto ndiInput = std::dynamic_pointer_cast<HVNDIVideoInput>(input);
    if (!ndiInput) return;
    if (takeOutInput(input)) pickCam();
    // The test keeps the count from dropping below zero.
    if (ndiInput->ndiSourceIsSkype() && mNumSkypeNDIInputs.load() > 0) --mNumSkypeNDIInputs;
    DispatchQueue::main().async([input] { NotificationCenter::defaultCenter().post(kHVInputDevicesChangedNotification, input); });
}

std::vector<std::shared_ptr<HVNDIVideoInput>> HVVideoInputController::allNDIinputs() {
    std::vector<std::shared_ptr<HVNDIVideoInput>> found;
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    for (const HVVideoInputRef& input : mVideoInputs)
        if (auto ndiInput = std::dynamic_pointer_cast<HVNDIVideoInput>(input)) found.push_back(ndiInput);
    // A copy with its own references, so callers can go through it without the registry lock.
    return found;
}

bool HVVideoInputController::anNDISoureIsSkype() {
    // Asks the listed inputs themselves and does not rely on mNumSkypeNDIInputs.
    for (const std::shared_ptr<HVNDIVideoInput>& input : allNDIinputs())
        if (input->ndiSourceIsSkype()) return true;
    return false;
}

HVVideoInputList HVVideoInputController::getAllAVCapture() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    // Wraps a member function as a notification handler: it takes the device from the
    // notification, ignores an empty one, and calls the member on the main queue if the controller
    // still lives. The cast is unchecked, so use it only for notifications whose object is a
    // capture device.
    auto onMain = [alive](void (HVVideoInputController::*handler)(const avio::CaptureDeviceRef&)) {
        return [alive, handler](const Notification& n) {
            auto device = std::static_pointer_cast<avio::CaptureDevice>(n.object);
            if (!device) return;
            DispatchQueue::main().async([alive, handler, device] {
                if (auto self = alive.lock()) ((*self)->*handler)(device);
            });
        };
    };
    // Observing starts before the listing below, so a device that appears in between is not
    // missed. If the listing has it too, addInput() finds its identifier and drops the second
    // arrival.
    mObservations.emplace_back(center, center.addObserver(avio::kCaptureDeviceWasConnectedNotification, nullptr,
                                                          onMain(&HVVideoInputController::avCaptureDeviceConnected)));
    mObservations.emplace_back(center,
                               center.addObserver(avio::kCaptureDeviceWasDisconnectedNotification, nullptr,
                                                  onMain(&HVVideoInputController::avCaptureDeviceDisconnected)));
    if (mOptions.monitorDevices) mDiscovery.startMonitoring();

    std::vector<avio::CaptureDeviceRef> devices = mDiscovery.devicesWithMediaType(avio::CaptureMediaType::Video);
    for (const auto& muxed : mDiscovery.devicesWithMediaType(avio::CaptureMediaType::Muxed)) {
        // A device can offer both media types; it is taken once, at its place among the video
        // devices.
        if (std::find(devices.begin(), devices.end(), muxed) == devices.end()) devices.push_back(muxed);
    }
    // Leaves the built-in camera out of this listing, to try out a machine without one.
    if (UserDefaults::standard().boolForKey(kSimulateNoCamDefault)) {
        HalvoLog("simulateNoCam on launch");
        if (avio::CaptureDeviceRef builtIn = builtInCam())
            devices.erase(std::remove(devices.begin(), devices.end(), builtIn), devices.end());
    }
    HVVideoInputList made;
    for (const avio::CaptureDeviceRef& device : devices) {
        // Made outside the lock, then appended at once, before the next device is made, so that
        // uniqueName() sees its name. With two devices called "Cam", the second can then become
        // "Cam 2".
        if (HVVideoInputRef input = makeCaptureInput(device)) {
            std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
            mVideoInputs.push_back(input);
            made.push_back(input);
        }
    }
    return made;
}

HVVideoInputList HVVideoInputController::getAllDeckLink() {
    if (!mOptions.watchDeckLink) return {};
    HVDeckLinkSource& source = HVDeckLinkSource::shared();
    // A result of 0 means the DeckLink API could be set up, which is taken as the drivers being
    // present.
    mHasDeckLinkDrivers.store(source.initializeDeckLinkAPI() == 0);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    // Same pattern as in getAllAVCapture(), here for DeckLink devices.
    auto onMain = [alive](void (HVVideoInputController::*handler)(const HVDeckLinkSourceDeviceRef&)) {
        return [alive, handler](const Notification& n) {
            auto device = std::static_pointer_cast<HVDeckLinkSourceDevice>(n.object);
            if (!device) return;
            DispatchQueue::main().async([alive, handler, device] {
                if (auto self = alive.lock()) ((*self)->*handler)(device);
            });
        };
    };
    mObservations.emplace_back(center, center.addObserver(kDeckLinkDeviceAddedNotification, nullptr,
                                                          onMain(&HVVideoInputController::deckLinkDeviceConnected)));
    mObservations.emplace_back(center, center.addObserver(kDeckLinkDeviceRemovedNotification, nullptr,
                                                          onMain(&HVVideoInputController::deckLinkDeviceDisconnected)));
    HVVideoInputList made;
    for (const HVDeckLinkSourceDeviceRef& device : source.availableDevices()) {
        if (device->input()) continue;  // another controller's
        if (auto input = HVDeckLinkVideoInput::initWithDeckLink(device)) {
            // Marks the card as taken, which is what the test at the top of the loop looks at.
            device->setInput(input);
            std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
            mVideoInputs.push_back(input);
            made.push_back(input);
        }
    }
    return made;
}

void HVVideoInputController::deckLinkDeviceConnected(const HVDeckLinkSourceDeviceRef& device) {
    // A card new to the registry has no saveName yet.
    addInput(device->saveName().empty() ? device->description() : device->saveName(), [&]() -> HVVideoInputRef {
        auto input = HVDeckLinkVideoInput::initWithDeckLink(device);
        // The card is tied to its input here as in getAllDeckLink(), and only if the input could
        // be made.
        if (input) device->setInput(input);
        return input;
    });
}

void HVVideoInputController::deckLinkDeviceDisconnected(const HVDeckLinkSourceDeviceRef& device) {
    HVVideoInputRef input = findInputWithIdentifier(device->saveName());
    if (!input) return;
    // Has to be asked before removeInput(), which takes the input out of the program selection;
    // afterwards the answer would be lost and no replacement picked.
    const bool wasInProgram = currentlyUsing(input);
    removeInput(device->saveName());
    if (wasInProgram) {
        input->setRunning(false);
        pickCam();
    }
}

avio::SharedVideoDirectory& HVVideoInputController::sharedVideoDirectory() {
    return mOptions.sharedVideo ? *mOptions.sharedVideo : avio::SharedVideoDirectory::shared();
}

HVVideoInputList HVVideoInputController::getAllSyphon() {
    if (!mOptions.watchSharedVideo) return {};
    std::weak_ptr<HVVideoInputController*> alive = mAlive;
    mSharedVideoObserver = sharedVideoDirectory().addObserver(
        [alive](const std::vector<Value>& added, const std::vector<Value>& removed) {
            // The lists are captured by value, because the block runs after this callback has
            // returned.
            DispatchQueue::main().async([alive, added, removed] {
                auto self = alive.lock();
                if (!self) return;
                HalvoLog("Syphon server list changed");
                // Arrivals come before departures, so when a server in the program is replaced by
                // another in one change, the new input is already listed when the departure calls
                // pickCam().
                for (const Value& server : added) (*self)->syphonServerConnected(server);
                for (const Value& server : removed) (*self)->syphonServerDisconnected(server);
            });
        });
    HVVideoInputList made;
    for (const Value& server : sharedVideoDirectory().servers()) {
        const std::string uuid = server.value(avio::kSharedVideoUUIDKey, std::string());
        // Skips a server whose UUID already has an input, so it is not entered twice.
        if (findInputWithIdentifier(uuid)) continue;
        if (HVVideoInputRef input = HVSyphonVideoInput::initWithSyphonServer(server)) {
            HalvoLog("HVVideoInputController shared video arrived: %s, saveName %s", input->name().c_str(),
                     input->saveName().c_str());
            std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
            mVideoInputs.push_back(input);
            made.push_back(input);
        }
    }
    return made;
}

void HVVideoInputController::syphonServerConnected(const Value& server) {
    // The input the first pick waits for goes on air before the change is told.
    const auto pickIfAwaited = [this](const HVVideoInputRef& input) {
        {
            // The name is compared and cleared under the lock, so one arrival uses it up and a
            // later one with the same name does not trigger another pick. pickCam() runs after the
            // lock is released.
            std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
            if (mSyphonDeviceWeWereHopingFor.empty() || input->saveName() != mSyphonDeviceWeWereHopingFor) return;
            mSyphonDeviceWeWereHopingFor.clear();
        }
        pickCam();
    };
    HVVideoInputRef input = addInput(
        server.value(avio::kSharedVideoUUIDKey, std::string()),
        [&]() -> HVVideoInputRef { return HVSyphonVideoInput::initWithSyphonServer(server); }, pickIfAwaited);
    if (input)
        HalvoLog("HVVideoInputController shared video arrived: %s, saveName %s", input->name().c_str(),
                 input->saveName().c_str());
}

void HVVideoInputController::syphonServerDisconnected(const Value& server) {
    const std::string uuid = server.value(avio::kSharedVideoUUIDKey, std::string());
    HVVideoInputRef input = findInputWithIdentifier(uuid);
    if (!input) return;
    HalvoLog("HVVideoInputController shared video left: %s", input->saveName().c_str());
    // Read while the input is still selected; removeInput() clears that. The pick waits until the
    // input is out of the list.
    const bool wasInProgram = currentlyUsing(input);
    input->setRunning(false);
    removeInput(uuid);
    if (wasInProgram) pickCam();
}

HVVideoInputRef HVVideoInputController::makeCaptureInput(const avio::CaptureDeviceRef& device) {
    // A factory given in the options takes the place of the real capture input. Either may return
    // null, and the callers then skip the device.
    if (mOptions.makeCaptureInput) return mOptions.makeCaptureInput(device);
    return HVAVCVideoInput::initWithAVCaptureDevice(device);
}

void HVVideoInputController::avCaptureDeviceConnected(const avio::CaptureDeviceRef& device) {
    addInput(device->uniqueID(), [&] { return makeCaptureInput(device); });
}

void HVVideoInputController::avCaptureDeviceDisconnected(const avio::CaptureDeviceRef& device) {
    removeInput(device->uniqueID());
}

// The common way in for arrivals. Returns null when the identifier is already known or the input
// cannot be made. Otherwise the input is listed, selected if it is the only one, passed to
// beforeNotice and announced, in that order, so observers see the finished state.
HVVideoInputRef HVVideoInputController::addInput(const std::string& identifier,
                                                 const std::function<HVVideoInputRef()>& make,
                                                 const std::function<void(const HVVideoInputRef&)>& beforeNotice) {
    if (findInputWithIdentifier(identifier)) return nullptr;
    // Runs without the lock, since making an input may take time or call back into the registry.
    // That leaves a gap in which the same device can arrive again, hence the second check under
    // the lock.
    HVVideoInputRef input = make();
    if (!input) return nullptr;
    bool selectionChanged = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        if (std::any_of(mVideoInputs.begin(), mVideoInputs.end(),
                        [&](const HVVideoInputRef& in) { return in->matchesIdentifier(identifier); }))
            return nullptr;  // arrived twice meanwhile
        mVideoInputs.push_back(input);
        if (mVideoInputs.size() == 1) {
            mCurrentInputs.push_back(input);
            selectionChanged = true;
        }
    }
    if (selectionChanged) computeHasMoreThanOneInputSelected(false);
    if (beforeNotice) beforeNotice(input);
    postDevicesChanged(input);
    return input;
}

// Takes out, stops and announces, but picks no replacement. A caller that needs one must ask
// currentlyUsing() first and call pickCam() afterwards. An unknown identifier gives null and no
// notice.
HVVideoInputRef HVVideoInputController::removeInput(const std::string& identifier) {
    HVVideoInputRef input = findInputWithIdentifier(identifier);
    if (!input) return nullptr;
    takeOutInput(input);
    postDevicesChanged(input);
    return input;
}

// Returns whether the input was in the program selection. Pass a reference the caller owns, not an
// element of mVideoInputs: erasing would change or destroy that element while it is still in use
// here.
bool HVVideoInputController::takeOutInput(const HVVideoInputRef& input) {
    input->setNewFrame(false);
    bool wasSelected = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        mVideoInputs.erase(std::remove(mVideoInputs.begin(), mVideoInputs.end(), input), mVideoInputs.end());
        auto it = std::find(mCurrentInputs.begin(), mCurrentInputs.end(), input);
        if (it != mCurrentInputs.end()) {
            mCurrentInputs.erase(it);
            wasSelected = true;
        }
    }
    // Stopped outside the registry lock: stopping waits for the capture
    // thread, which may be waiting for that lock in the hand-off.
    input->setRunning(false);
    // The selection only needs a new count if this input was part of it.
    if (wasSelected) computeHasMoreThanOneInputSelected(false);
    return wasSelected;
}

void HVVideoInputController::postDevicesChanged(const HVVideoInputRef& input) {
    // Posts directly from the calling thread; the NDI handlers, which may run elsewhere, queue
    // their notice to the main queue instead.
    NotificationCenter::defaultCenter().post(kHVInputDevicesChangedNotification, input);
}

void HVVideoInputController::devicesChanged(const Notification&) {
    HalvoLog("HVVideoInputController devicesChanged:");
    // Each arrival or departure can change which input stands in for Skype, so it is worked out
    // anew.
    figureOutSkypeNDIStandin();
}

// --- Look-ups ----------------------------------------------------------------------------

std::string HVVideoInputController::uniqueName(const std::string& base) {
    // Tries the plain name, then numbers from 2 upwards. With "Cam" and "Cam 2" listed, the base
    // "Cam" is taken, "Cam 2" is taken, and "Cam 3" is returned. Only listed inputs count: the
    // name is not reserved until its input is appended.
    std::string candidate = base;
    int n = 1;
    for (;;) {
        bool taken = false;
        {
            std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
            taken = std::any_of(mVideoInputs.begin(), mVideoInputs.end(),
                                [&](const HVVideoInputRef& in) { return in->name() == candidate; });
        }
        if (!taken) return candidate;
        candidate = base + " " + std::to_string(++n);
    }
}

// Each input decides for itself whether the identifier is its own, and the first match in list
// order wins. matchesIdentifier() runs under the registry lock, so an override must not wait for a
// thread that may need that lock.
HVVideoInputRef HVVideoInputController::findInputWithIdentifier(const std::string& identifier) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    for (const HVVideoInputRef& input : mVideoInputs)
        if (input->matchesIdentifier(identifier)) return input;
    return nullptr;
}

bool HVVideoInputController::connectedInputWithSaveName(const std::string& saveName) {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // An input also counts under the identity it has assumed, which validatedInputs() does not
    // consider.
    return std::any_of(mVideoInputs.begin(), mVideoInputs.end(), [&](const HVVideoInputRef& in) {
        return in->saveName() == saveName || in->assumedIdentity() == saveName;
    });
}

// Keeps the names that belong to a listed input, in the order given. With only "B" connected,
// {"A", "B"} gives {"B"}. If none is left, the Apple device's name is the fallback; without such a
// device the result is empty.
std::vector<std::string> HVVideoInputController::validatedInputs(const std::vector<std::string>& saveNames) {
    std::vector<std::string> valid;
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    for (const std::string& s : saveNames) {
        if (std::any_of(mVideoInputs.begin(), mVideoInputs.end(),
                        [&](const HVVideoInputRef& in) { return in->saveName() == s; }))
            valid.push_back(s);
    }
    if (valid.empty() && mAppleDevice) valid.push_back(mAppleDevice->saveName());
    return valid;
}

HVVideoInputRef HVVideoInputController::anySkypeInput() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HVVideoInputRef found;
    for (const HVVideoInputRef& input : sortedVideoInputsLocked())
        if (startsWith(input->saveName(), "ITS_SKYPE")) found = input;
    return found;
}

avio::CaptureDeviceRef HVVideoInputController::builtInCam() {
    for (const avio::CaptureDeviceRef& device : mDiscovery.devicesWithMediaType(avio::CaptureMediaType::Video)) {
        // There is no direct mark for a built-in camera, so it is told by its maker's name;
        // devices whose ID starts with "EOS" are ruled out even if that name fits. The first match
        // wins.
        if (startsWith(device->manufacturer(), "Apple") && !startsWith(device->uniqueID(), "EOS")) return device;
    }
    return nullptr;
}

avio::CaptureDeviceRef HVVideoInputController::defaultVideoDevice() {
    return mDiscovery.defaultDevice(avio::CaptureMediaType::Video);
}

HVVideoInputList HVVideoInputController::videoInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Returns a copy, so a caller can go through it while devices come and go, and the inputs in
    // it stay alive.
    return mVideoInputs;
}

HVVideoInputList HVVideoInputController::nonHiddenInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    HVVideoInputList list;
    for (const HVVideoInputRef& input : mVideoInputs)
        if (!input->hidden()) list.push_back(input);
    return list;
}

// The caller must hold mVideoInputsLock. Hidden inputs are left out.
HVVideoInputList HVVideoInputController::sortedVideoInputsLocked() {
    HVVideoInputList list;
    for (const HVVideoInputRef& input : mVideoInputs)
        if (!input->hidden()) list.push_back(input);
    // The names are copied before sorting. Another thread may rename an input meanwhile, and a
    // sort whose comparisons change under way has undefined behaviour.
    std::vector<std::pair<std::string, HVVideoInputRef>> named;
    for (const HVVideoInputRef& input : list) named.emplace_back(input->name(), input);
    // Stable, so inputs that compare equal by name keep their list order.
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return namesInOrder(a.first, b.first); });
    list.clear();
    for (auto& entry : named) list.push_back(std::move(entry.second));
    return list;
}

HVVideoInputList HVVideoInputController::sortedVideoInputs() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    return sortedVideoInputsLocked();
}

// Hidden inputs do not count: a list holding nothing else gives false.
bool HVVideoInputController::hasInputs() { return !nonHiddenInputs().empty(); }

bool HVVideoInputController::fullScreenTitlesPrefValue() {
    Value v = UserDefaults::standard().objectForKey(kFullScreenTitlesDefault);
    // A setting that was never stored counts as on, so its absence is tested first; boolForKey()
    // alone could not tell it from a stored false.
    return v.is_null() ? true : UserDefaults::standard().boolForKey(kFullScreenTitlesDefault);
}

void HVVideoInputController::restartCurrentCameras() {
    HVVideoInputList cameras;
    {
        std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
        for (const HVVideoInputRef& input : mVideoInputs)
            if (input->running() && typeid(*input) == typeid(HVAVCVideoInput)) cameras.push_back(input);
    }
    // Done after the lock is released, as a reset may have to wait for the capture thread. The
    // collected references keep the cameras alive if they are unplugged meanwhile.
    for (const HVVideoInputRef& input : cameras) std::static_pointer_cast<HVAVCVideoInput>(input)->resetPixelFormat();
}

HVVideoInputRef HVVideoInputController::appleDevice() {
    std::lock_guard<std::recursive_mutex> lock(mVideoInputsLock);
    // Can be null, so callers have to test it as validatedInputs() does.
    return mAppleDevice;
}

}  // namespace hv
