#include "scenes/sounds/HVSoundEffectPlayer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "foundation/HalvoLogger.h"
#include "platform/avio/AudioFileProbe.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/scenes/HVScene.h"
#include "scenes/sounds/HVSoundController.h"
#include "scenes/sounds/SoundsViewController.h"

namespace hv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnableToPlaySoundTitle = "Unable To Play This Sound";
constexpr const char* kSoundMissingDetails = "Sorry, but this sound seems to have gone missing.";

HVSoundRef asSound(const HVOutlineItemRef& item) { return std::dynamic_pointer_cast<HVSound>(item); }

bool endsOrLoops(const std::string& action) { return action == kSoundActionStop || action == kSoundActionLoop; }

}  // namespace

std::shared_ptr<HVSoundEffectPlayer> HVSoundEffectPlayer::initForBus(int bus, HVSoundEffectPlayerServices services) {
    return std::shared_ptr<HVSoundEffectPlayer>(new HVSoundEffectPlayer(bus, std::move(services)));
}

HVSoundEffectPlayer::HVSoundEffectPlayer(int bus, HVSoundEffectPlayerServices services)
    : mBus(bus), mServices(std::move(services)), mLibrary(mServices.library) {
    mPlayer = HVPlayer::initWithBus(bus, mServices.player);
    mPlayer->setBusNum(bus);
}

HVSoundEffectPlayer::~HVSoundEffectPlayer() {
    if (mEndToken) notifications().removeObserver(mEndToken);
}

SoundsViewController* HVSoundEffectPlayer::viewController() const {
    return mServices.viewController ? mServices.viewController : SoundsViewController::sharedController();
}

HVSoundController* HVSoundEffectPlayer::library() const {
    HVSoundController* library = mLibrary.load();
    return library ? library : HVSoundController::sharedController();
}

NotificationCenter& HVSoundEffectPlayer::notifications() const {
    return mServices.player.notifications ? *mServices.player.notifications : NotificationCenter::defaultCenter();
}

HVSoundRef HVSoundEffectPlayer::currentSound() const {
    std::lock_guard<std::mutex> guard(mFieldLock);
    return mCurrentSound;
}
HVSoundRef HVSoundEffectPlayer::currentGroup() const {
    std::lock_guard<std::mutex> guard(mFieldLock);
    return mCurrentGroup;
}
HVSoundRef HVSoundEffectPlayer::soundToFade() const {
    std::lock_guard<std::mutex> guard(mFieldLock);
    return mSoundToFade;
}
std::string HVSoundEffectPlayer::currentPath() const {
    std::lock_guard<std::mutex> guard(mFieldLock);
    return mCurrentPath;
}

float HVSoundEffectPlayer::effectiveVolume(float factor) const {
    SoundsViewController* vc = viewController();
    if (!vc || vc->muteEffects()) return 0.0f;
    const float level = vc->effectsVolume() * factor;
    return level > 0 ? std::pow(level, 1.5f) : 0.0f;
}

void HVSoundEffectPlayer::applyVolume(float v) {
    mPlayer->setVolume(v);
    if (SoundsViewController* vc = viewController()) vc->setAudioControllerVolume(v, mBus);
}

void HVSoundEffectPlayer::update(const HVOutlineItemRef& item) {
    if (!item) return;
    if (HVSoundController* lib = library()) {
        if (ScenesOutlineWindow* window = lib->windowController()) window->update(item);
    }
}

// ---- playing ------------------------------------------------------------------------

void HVSoundEffectPlayer::playSound(const HVOutlineItemRef& item) {
    HVSoundRef x = asSound(item);
    if (!x) return;
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        if (mEndToken) notifications().removeObserver(mEndToken);
        mEndToken = 0;
    }
    const HVSoundRef current = currentSound();
    const HVSoundRef group = currentGroup();
    const bool same =
        x == group || x == current || (current && !x->origPath().empty() && x->origPath() == current->origPath());
    if (mPlayer->rate() != 0 && same && endsOrLoops(x->action())) {
        stopCurrentSound();
        return;
    }
    clearCurrent();
    if (x->group()) {
        {
            std::lock_guard<std::mutex> guard(mFieldLock);
            mCurrentGroup = x;
        }
        HVSoundController* lib = library();
        const HVOutlineItemList members = lib ? lib->arrayOfAllItemsWithItem(x) : x->allChildLeafs();
        x = members.empty() ? nullptr : asSound(members.front());
        if (!x) return;  // an empty group plays nothing
    }
    _playSound(x);
}

void HVSoundEffectPlayer::playSound(const std::string& path, float volume, const std::string& action) {
    HVSoundRef sound = HVSound::initWithFile(path);
    if (!sound) return;
    sound->setVolume(volume);
    sound->setAction(action);
    playSound(sound);
}

bool HVSoundEffectPlayer::restoreCacheFile(const HVSound& sound) {
    const fs::path cache = sound.cachePath();
    std::error_code ec;
    if (fs::exists(cache, ec)) return true;
    fs::create_directories(cache.parent_path(), ec);
    const std::string orig = sound.origPath();
    std::optional<fs::path> source;
    if (orig.rfind("PRELOADED", 0) == 0) {
        source = HVSound::preloadedResourcePath(fs::path(orig).filename().string());
    } else if (!orig.empty() && fs::is_regular_file(orig, ec)) {
        source = fs::path(orig);
    }
    if (source) fs::copy_file(*source, cache, ec);
    return fs::exists(cache, ec);
}

void HVSoundEffectPlayer::_playSound(const HVSoundRef& s) {
    if (!s || s->cachePath().empty()) return;
    if (!restoreCacheFile(*s)) {
        if (SoundsViewController* vc = viewController())
            vc->generalErrorHappened(kUnableToPlaySoundTitle, kSoundMissingDetails);
        return;
    }
    std::lock_guard<std::mutex> playing(mPlayLock);
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        mCurrentSound = s;
    }
    update(s);
    HVPlayerItemRef item = mPlayer->playerItemForPath(s->cachePath());
    if (SoundsViewController* vc = viewController(); vc && !vc->soundEffectGotPlayed()) {
        vc->setSoundEffectGotPlayed(true);
        vc->updateAudioWarnings();
    }
    mPlayer->pausePlayback();
    mPlayer->setItem(item);
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        mCurrentPath = s->cachePath();
        if (mEndToken) notifications().removeObserver(mEndToken);
        std::weak_ptr<HVSoundEffectPlayer> weak = weak_from_this();
        mEndToken = notifications().addObserver(
            kPlayerItemDidPlayToEndTimeNotification, item.get(), [weak](const Notification& note) {
                if (auto self = weak.lock())
                    self->itemDidPlayToEnd(std::static_pointer_cast<HVPlayerItem>(note.object));
            });
        mObservedItem = item;
    }
    applyVolume(effectiveVolume(s->volume()));
    mPlayer->seekToSeconds(0, false);
    mPlayer->startPlaying();
}

void HVSoundEffectPlayer::forgetCurrentSound() {
    HVSoundRef sound;
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        sound = std::move(mCurrentSound);
        mCurrentSound.reset();
    }
    update(sound);
}

void HVSoundEffectPlayer::clearCurrent() {
    HVSoundRef group;
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        if (mCurrentSound && mCurrentGroup) group = std::move(mCurrentGroup);
        mCurrentGroup.reset();
    }
    update(group);
    forgetCurrentSound();
}

void HVSoundEffectPlayer::itemDidPlayToEnd(const HVPlayerItemRef& item) {
    if (!item || item != mPlayer->currentItem()) return;
    const HVSoundRef group = currentGroup();
    const HVSoundRef sound = currentSound();
    std::weak_ptr<HVSoundEffectPlayer> weak = weak_from_this();
    if (group) {
        HVSoundController* lib = library();
        const HVOutlineItemList members = lib ? lib->arrayOfAllItemsWithItem(group) : group->allChildLeafs();
        auto at = std::find(members.begin(), members.end(), std::static_pointer_cast<HVOutlineItem>(sound));
        HVSoundRef next;
        if (at != members.end() && at + 1 != members.end()) {
            next = asSound(*(at + 1));
        } else if (group->action() == kSoundActionLoop && !members.empty()) {
            next = asSound(members.front());
        }
        DispatchQueue::main().async([weak, next] {
            auto self = weak.lock();
            if (!self) return;
            if (next) {
                self->forgetCurrentSound();
                self->_playSound(next);
            } else {
                self->clearCurrent();
            }
        });
        return;
    }
    if (sound && sound->action() == kSoundActionLoop) {
        mPlayer->seekToSeconds(0, false);
        mPlayer->startPlaying();
        return;
    }
    DispatchQueue::main().async([weak] {
        if (auto self = weak.lock()) self->clearCurrent();
    });
}

// ---- stopping and fading ------------------------------------------------------------

void HVSoundEffectPlayer::stopCurrentSound(bool immediate) {
    if (!immediate) {
        fadeOutSoundVolume(kStopFadeStepMicroseconds);
        return;
    }
    mPlayer->pausePlayback();
    clearCurrent();
    std::lock_guard<std::mutex> guard(mFieldLock);
    mSoundToFade.reset();
}

void HVSoundEffectPlayer::fadeOutSoundVolume(int stepMicroseconds) {
    HVSoundRef sound = currentSound();
    {
        std::lock_guard<std::mutex> guard(mFieldLock);
        mSoundToFade = sound;
    }
    std::thread([self = shared_from_this(), sound, stepMicroseconds] {
        self->runFade(sound, stepMicroseconds);
    }).detach();
}

void HVSoundEffectPlayer::runFade(HVSoundRef sound, int stepMicroseconds) {
    const float start = mPlayer->volume();
    const auto stillFading = [this, &sound] { return currentSound() == soundToFade() && soundToFade() == sound; };
    for (int n = 100; n >= 0; --n) {
        {
            std::lock_guard<std::mutex> step(mPlayLock);
            if (!stillFading()) break;
            applyVolume(std::max(0.0f, std::pow(n * 0.01f * start, 1.5f)));
        }
        if (mServices.sleep) {
            mServices.sleep(std::chrono::microseconds(stepMicroseconds));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(stepMicroseconds));
        }
    }
    std::lock_guard<std::mutex> ending(mPlayLock);
    if (!stillFading()) return;
    mPlayer->pausePlayback();
    std::weak_ptr<HVSoundEffectPlayer> weak = weak_from_this();
    DispatchQueue::main().async([weak, sound] {
        auto self = weak.lock();
        // Unless another sound was started in the meantime.
        if (self && self->currentSound() == sound) self->clearCurrent();
    });
}

void HVSoundEffectPlayer::setVolume(float factor) {
    if (mPlayer->rate() == 0) return;
    applyVolume(effectiveVolume(factor));
}

bool HVSoundEffectPlayer::playingSceneSoundForScene(const HVOutlineItemRef& scene) const {
    const auto* s = dynamic_cast<const HVScene*>(scene.get());
    if (!s) return false;
    const HVOutlineItemRef sceneSound = s->sceneSound();
    if (!sceneSound) return false;
    const HVSoundRef sound = currentSound(), group = currentGroup();
    return (sound && sound == sceneSound) || (group && group == sceneSound);
}

// ---- checking -------------------------------------------------------------------------

void HVSoundEffectPlayer::checkSound(const HVSoundRef& sound, std::function<void(int)> completion) {
    if (!sound || sound->cachePath().empty() || !completion) return;
    const std::string path = sound->cachePath();
    DispatchQueue::global().async([sound, path, completion = std::move(completion)] {
        const avio::AudioFileProbe probe = avio::probeAudioFile(path);
        if (!probe.readable) {
            sound->setStatus(2);
            HalvoLog("failed");
            completion(-1);
            return;
        }
        sound->setStatus(1);
        if (probe.hasProtectedContent || !probe.playable) {
            if (probe.hasProtectedContent) HalvoLog("hasProtectedContent");
            if (!probe.playable) HalvoLog("not playable");
            completion(-1);
            return;
        }
        sound->setDuration(static_cast<float>(probe.duration));
        completion(static_cast<int>(probe.duration));
    });
}

}  // namespace hv
