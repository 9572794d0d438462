// Transitions between the program picture and the picture of the transition
// target, and fades of the program to black (and its sound to silence).
#include <cmath>

#include "engine/encoding/RTMPEngine.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "video/SettingsKeys.h"

namespace hv {

using image::Image;
using image::Rect;

// ---------------------------------------------------------------------------
// Priming, start and the per-tick blend

void RTMPEngine::primeTransitionForSource(int source, float length, bool sourceTransition) {
    // Arms a transition without starting its clock: the target goes to the preview renderer, and
    // blending time runs only once startTransition has stamped the start.
    mTransitionDuration = length;
    previewRenderer()->setSource(source);
    mTransition = true;
    mSourceTransition = sourceTransition;
}

void RTMPEngine::startTransition() {
    std::lock_guard<std::mutex> lock(mTransitionLock);
    // Needs a primed transition and runs once per transition. A second call while one is under way
    // returns here, so the first start and end times stand.
    if (!mTransition || mTransitionPrimed) return;
    HalvoLog("startTransition");
    mFadeStartTime = now();
    // The length is in seconds, so 0.5 puts the end half a second after the start. Both times are
    // written under the lock before the primed flag goes up.
    mFadeEndTime = mFadeStartTime + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(double(mTransitionDuration.load())));
    mTransitionPrimed = true;
}

RTMPEngine::Date RTMPEngine::fadeStartTime() const {
    // startTransition writes both times under this lock. Each getter locks for itself, so two
    // calls in a row may fall on either side of a new start; advanceTransition copies the pair
    // under one lock instead.
    std::lock_guard<std::mutex> lock(mTransitionLock);
    return mFadeStartTime;
}

RTMPEngine::Date RTMPEngine::fadeEndTime() const {
    std::lock_guard<std::mutex> lock(mTransitionLock);
    return mFadeEndTime;
}

void RTMPEngine::setTransition(bool transition) {
    // Raising the flag is all that true does. False abandons the transition: flags and filter are
    // cleared, the renderers keep their roles and no controller is told of a completion.
    if (transition) {
        mTransition = true;
        return;
    }
    std::lock_guard<std::mutex> lock(mTransitionLock);
    if (mTransitionPrimed) HalvoLog("transition abandoned");
    mTransition = false;
    mTransitionPrimed = false;
    // The filter object lives on in mTransitionFilters, so without this it would hold on to the
    // last two frames. Resetting the pointer afterwards makes the next transition ask for its
    // style again.
    if (mTransitionFilter) {
        mTransitionFilter->setValue(image::kCIInputImageKey, Image());
        mTransitionFilter->setValue(image::kCIInputTargetImageKey, Image());
    }
    mTransitionFilter.reset();
}

std::shared_ptr<image::Filter> RTMPEngine::transitionFilter() const {
    std::lock_guard<std::mutex> lock(mTransitionLock);
    return mTransitionFilter;
}

void RTMPEngine::advanceTransition(Image& programImage) {
    Date start, end;
    {
        // Held just for the copy. composite_ and completeTransition take the same mutex further
        // down, and it is not recursive, so keeping it would deadlock.
        std::lock_guard<std::mutex> lock(mTransitionLock);
        start = mFadeStartTime;
        end = mFadeEndTime;
    }
    const double D = std::chrono::duration<double>(end - start).count();
    const double E = std::chrono::duration<double>(now() - start).count();

    std::shared_ptr<HVRenderer> preview = previewRenderer();
    preview->render();
    const Image incoming = preview->outputImage();
    // If either picture is empty the program goes out unblended for this tick. Time still counts,
    // so the transition ends when it would have anyway.
    if (!incoming.isEmpty() && !programImage.isEmpty()) {
        // With a length of 1 s, a tick at 0.5 s gives 0.5 and a late one at 1.2 s gives 1.2, which
        // composite_ caps. A zero length counts as finished and avoids the division.
        const float position = D > 0 ? float(E / D) : 1.0f;
        programImage = composite_(incoming, programImage, position);
    }
    if (!mTransitionPrimed) {
        // Abandoned meanwhile: the program stays as it is, and so does the
        // next transition's filter.
        programImage = renderer()->outputImage();
        // composite_ may have stored a filter after setTransition(false) had cleared it. Left in
        // place, it would be picked up by the next transition whatever style that one asks for.
        std::lock_guard<std::mutex> lock(mTransitionLock);
        mTransitionFilter.reset();
        return;
    }
    // The last blend is thrown away on completion. After the swap renderer() is the former
    // preview, already rendered above, so its own picture goes out on this very tick.
    if (E >= double(mTransitionDuration.load())) {
        completeTransition();
        programImage = renderer()->outputImage();
    }
}

void RTMPEngine::completeTransition() {
    HalvoLog("amountThroughTransition >= mTransitionDuration");
    std::shared_ptr<HVRenderer> newPreview;
    {
        // Both pointers change under one lock. The copy in newPreview, the renderer that has just
        // left the program, lets the later steps work on it without holding the lock.
        std::lock_guard<std::mutex> lock(mRolesLock);
        std::swap(mRenderer, mPreviewRenderer);
        newPreview = mPreviewRenderer;
    }
    if (auto inputs = EngineInputController::sharedController()) inputs->completeTransition();
    if (auto scenes = EngineSceneController::sharedController()) scenes->completeTransition();
    std::shared_ptr<EngineOverlayController> overlays;
    {
        std::lock_guard<std::mutex> lock(mOverlayControllersLock);
        // Overlay controllers belong to renderer objects, not to roles, so this finds the ones
        // that were on the program until now. The pointer is copied out so that stopAnimations
        // runs without the lock.
        auto it = mOverlayControllers.find(newPreview.get());
        if (it != mOverlayControllers.end()) overlays = it->second;
    }
    if (overlays) overlays->stopAnimations();
    if (auto controller = EngineViewController::sharedController()) controller->completeTransition();
    // Ended last: the next transition may be primed as soon as this one is
    // seen to be over, and its first frames reach the new preview renderer.
    newPreview->totallyClearBuffers();
    std::lock_guard<std::mutex> lock(mTransitionLock);
    mTransition = false;
    mTransitionPrimed = false;
    if (mTransitionFilter) {
        // The filter is kept for the next transition of its style; let go of the pictures.
        mTransitionFilter->setValue(image::kCIInputImageKey, Image());
        mTransitionFilter->setValue(image::kCIInputTargetImageKey, Image());
    }
    mTransitionFilter.reset();
}

Image RTMPEngine::composite_(const Image& incoming, const Image& outgoing, float position) {
    std::shared_ptr<image::Filter> filter = transitionFilter();
    // Later ticks reuse the filter and replace its pictures. The first tick finds none and asks
    // the view controller for the style, which then holds until the transition ends; without a
    // controller it is 0, a dissolve.
    if (filter) {
        filter->setValue(image::kCIInputImageKey, outgoing);
        filter->setValue(image::kCIInputTargetImageKey, incoming);
    } else {
        auto controller = EngineViewController::sharedController();
        const int style = controller ? controller->transitionForScene() : 0;
        filter = createTransitionFilterForRect(Rect{0, 0, double(mContextWidth), double(mContextHeight)}, outgoing,
                                               incoming, style);
        std::lock_guard<std::mutex> lock(mTransitionLock);
        mTransitionFilter = filter;
    }
    filter->setValue(image::kCIInputTimeKey, double(std::min(position, 1.0f)));
    return filter->outputImage();
}

// ---------------------------------------------------------------------------
// Transition filters

std::shared_ptr<image::Filter> RTMPEngine::createTransitionFilterForRect(const Rect& rect, const Image& initial,
                                                                         const Image& final, int style) {
    // Styles outside 1 to 8 fall back to the dissolve, so 9 and -1 both become 0.
    const int key = style >= 1 && style <= 8 ? style : 0;
    // A reference into the cache, so the assignment below stores the new filter. Styles 1, 2 and 5
    // share a filter name but have separate entries, which keeps the colour of style 5 out of the
    // other two.
    std::shared_ptr<image::Filter>& filter = mTransitionFilters[key];
    if (!filter) {
        static const char* const names[] = {"CIDissolveTransition", "CIFlashTransition",       "CIFlashTransition",
                                            "CISwipeTransition",    "HVCrossZoomTransition",   "CIFlashTransition",
                                            "CIRippleTransition",   "CICopyMachineTransition", "CIPageCurlTransition"};
        filter = image::Filter::filterWithName(names[key]);
        if (!filter) {
            HalvoLog("no transition filter %s", names[key]);
            filter = image::Filter::filterWithName("CIDissolveTransition");
        }
        // Defaults and the fixed settings of a style are applied once, when its filter is made.
        // They must come in this order, or the defaults would overwrite the settings.
        filter->setDefaults();
        switch (key) {
        case 1:
            filter->setValue("inputFadeThreshold", 0.0);
            filter->setValue("inputStriationContrast", 0.0);
            break;
        case 2:
            filter->setValue("inputFadeThreshold", 0.0);
            break;
        case 6:
            filter->setValue(image::kCIInputShadingImageKey, Image());
            break;
        case 8:
            filter->setValue(image::kCIInputAngleKey, -0.85);
            filter->setValue(image::kCIInputShadingImageKey, Image());
            break;
        default:
            break;
        }
    }
    const image::Point center{rect.x + rect.width * 0.5, rect.y + rect.height * 0.5};
    // Repeated on every call, because a cached filter may still carry the geometry of another
    // rectangle. For 1280 by 720 at the origin the centre is 640, 360.
    switch (key) {
    case 1:
    case 2:
        filter->setValue(image::kCIInputCenterKey, center);
        filter->setValue(image::kCIInputExtentKey, rect);
        break;
    case 3:
    case 4:
    case 7:
    case 8:
        filter->setValue(image::kCIInputExtentKey, rect);
        break;
    case 5:
        filter->setValue(image::kCIInputColorKey, image::Color{0.28515625, 0.484375, 0.98046875, 1.0});
        filter->setValue(image::kCIInputCenterKey, center);
        filter->setValue(image::kCIInputExtentKey, rect);
        break;
    case 6:
        filter->setValue(image::kCIInputCenterKey, center);
        break;
    default:
        break;
    }
    filter->setValue(image::kCIInputImageKey, initial);
    filter->setValue(image::kCIInputTargetImageKey, final);
    return filter;
}

// ---------------------------------------------------------------------------
// Fades

void RTMPEngine::fadeOut(bool out, float duration, float wait, std::function<void()> completion) {
    // With the preference off the length becomes 0, whatever the caller asked for: the sound fade
    // is skipped and the renderer is told to change without a ramp.
    const float length = defaults().boolForKey(kFadeOutKey) ? duration : 0.0f;
    if (length > 0.01f) {
        // The sound fades on its own thread and at its own pace; duration governs the picture
        // alone.
        if (out) fadeOutVolume();
        mFadedOut = true;
    }
    if (!out) {
        if (auto audio = EngineAudio::shared()) audio->setOutputVolume(1.0f);
    }
    renderer()->fadeOut(out, length, wait, std::move(completion));
    // A transition may have moved a faded renderer to the preview role, so fading in clears that
    // one as well, at once and without a completion.
    if (!out) previewRenderer()->fadeOut(false, 0, 0, nullptr);
}

void RTMPEngine::fadeBackUp() {
    if (mFadedOut) fadeOut(false, 0.3f, 0, nullptr);
}

void RTMPEngine::fadeOutVolume() {
    std::lock_guard<std::mutex> lock(mAudioFadeLock);
    // Waits for an earlier sound fade to finish, so two never set the volume in turns. Assigning
    // to a std::thread that is still joinable would also end the program.
    if (mAudioFadeThread.joinable()) mAudioFadeThread.join();
    mAudioFadeThread = std::thread([this] { _fadeOutVolume(); });
}

void RTMPEngine::_fadeOutVolume() {
    // Takes 101 steps, both ends included, so the last one sets exactly 0. At 4 ms of sleep each
    // the fade lasts at least 404 ms.
    for (int n = 100; n >= 0; --n) {
        // The power of 1.5 makes the gain fall faster than a straight line at first: halfway, at n
        // = 50, it is about 0.354 rather than 0.5.
        const float gain = std::max(0.0f, float(std::pow(double(n) * 0.01, 1.5)));
        if (auto audio = EngineAudio::shared()) audio->setOutputVolume(gain);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    HalvoLog("audio faded");
}

}  // namespace hv
