/*
 * Reads the box's settings from the current or the transition scene, fills gaps with defaults and
 * derives the pixel size from fraction, aspect and output height. Both setPercentage() and
 * setAspect() end in the same size calculation, so either may come first. A change of output
 * height reaches the size only when one of them runs again.
 */
#include "video/compositor/HVPIPSettings.h"

#include "platform/foundation/UserDefaults.h"
#include "video/compositor/CompositorSceneController.h"
#include "video/compositor/CompositorViewController.h"
#include "video/SettingsKeys.h"

namespace hv {

namespace {

std::mutex gPickedQueryLock;
std::function<bool()> gSomethingIsPicked;

// Runs the query while holding the lock, so the query must not call setSomethingIsPickedQuery(),
// which would deadlock.
bool somethingIsPicked() {
    std::lock_guard<std::mutex> lock(gPickedQueryLock);
    return gSomethingIsPicked ? gSomethingIsPicked() : true;
}

float floatValue(const Value& v, float fallback) {
    if (v.is_number()) return static_cast<float>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    return fallback;
}

bool boolValue(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return false;
}

}  // namespace

void HVPIPSettings::setSomethingIsPickedQuery(std::function<bool()> query) {
    std::lock_guard<std::mutex> lock(gPickedQueryLock);
    gSomethingIsPicked = std::move(query);
}

void HVPIPSettings::setupForTransition(bool transition) {
    CompositorSceneController* scenes = CompositorSceneController::sharedController();
    // Without a scene controller each setting reads as null, so the defaults below apply.
    auto setting = [&](const char* key) { return scenes ? scenes->settingForCurrentScene(key, transition) : Value(); };

    setLocation({floatValue(setting("pip_x"), 0.025f), floatValue(setting("pip_y"), 0.71f)});
    setPercentage(floatValue(setting("pip_size"), 0.25f));

    float aspect = floatValue(setting("PIP_ASPECT_RATIO"), 0);
    // A missing or zero aspect becomes 16:9.
    if (aspect == 0) aspect = 1.7777778f;
    setSelectedAspect(aspect);
    setAspect(aspect);

    setRound(boolValue(setting("PIP_IS_ROUND")));
    // A round box needs equal sides, so this overrides the aspect stored in the scene.
    if (round()) {
        setSelectedAspect(1);
        setAspect(1);
    }

    // Scenes saved before the box had a flag per source kept one SHOW_PIP.
    Value showPIP = setting("SHOW_PIP");
    if (scenes && !showPIP.is_null()) {
        for (const char* key : {"MOVIE_PIP", "SCREEN_PIP"}) {
            // Fills only flags the scene lacks and writes them back to it, so this must come
            // before the flags are read below.
            if (!setting(key).is_null()) continue;
            if (transition) {
                scenes->setObjectForTransitionScene(showPIP, key);
            } else {
                scenes->setObjectForCurrentScene(showPIP, key);
            }
        }
    }

    setMoviePIP(boolValue(setting("MOVIE_PIP")));
    setScreenPIP(boolValue(setting("SCREEN_PIP")));
    setCamPIP(boolValue(setting("CAM_PIP")));
    setBlankPIP(boolValue(setting("BLANK_PIP")));

    Value crop = setting("CROP_SPLIT_SCREEN");
    // A scene without its own choice follows the user's general cropping setting.
    if (crop.is_null()) crop = UserDefaults::standard().objectForKey(kCroppingModeKey);
    setCropSplitScreen(boolValue(crop));

    setSwapped(boolValue(setting("SWAP_VIDEO_PIP")));
    setScreenSwapped(boolValue(setting("SWAP_SCREEN_PIP")));

    // Must stay after the flags are read, as it overrides them: with no input picked, the
    // transition's box is off for all four sources.
    if (transition && !somethingIsPicked()) {
        setBlankPIP(false);
        setCamPIP(false);
        setMoviePIP(false);
        setScreenPIP(false);
    }
}

void HVPIPSettings::setPercentage(float percentage) {
    mPercentage = percentage;
    image::Size destination;
    if (CompositorViewController* main = CompositorViewController::sharedController())
        destination = main->renderDestinationSize();
    if (destination.width != 0 && destination.height != 0) {
        // With a fraction of 0.25, an output height of 1080 and an aspect of 16:9, the box is 270
        // high and 480 wide. While the output size is unknown it is 1 × 1.
        float height = percentage * static_cast<float>(destination.height);
        float width = aspect() * height;
        setSize({width, height});
    } else {
        setSize({1, 1});
    }
}

void HVPIPSettings::setAspect(float aspect) {
    // Stored first, because setPercentage() reads the aspect back to work out the width.
    mAspect = aspect;
    setPercentage(percentage());
}

image::Size HVPIPSettings::size() const {
    std::lock_guard<std::mutex> lock(mGeometryLock);
    return mSize;
}

void HVPIPSettings::setSize(image::Size size) {
    std::lock_guard<std::mutex> lock(mGeometryLock);
    mSize = size;
}

image::Point HVPIPSettings::location() const {
    std::lock_guard<std::mutex> lock(mGeometryLock);
    return mLocation;
}

void HVPIPSettings::setLocation(image::Point location) {
    std::lock_guard<std::mutex> lock(mGeometryLock);
    mLocation = location;
}

}  // namespace hv
