/*
 * Carries blocks from the render thread to an output device through a queue of byte chunks.
 * Choosing a device only posts work to the main queue, which opens the stream and then records the
 * UID; from then on blocks are accepted. When enough chunks wait, the main queue sets mPlaying,
 * and the device's refill() drains them until they run out and waiting begins again. One lock
 * guards the chunks and the read offset, while atomic flags tell the threads whether to queue,
 * wait or play.
 */
#include "engine/audio/HVDirectOutputAudioQueueController.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/AudioController.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

namespace hv {

namespace {

AudioControllerDelegate* engineDelegate() {
    auto controller = AudioController::sharedController();
    return controller ? controller->delegate() : nullptr;
}

// Falls back to the standard defaults when there is no audio controller, so the device choice can
// still be read and stored.
UserDefaults& engineDefaults() {
    auto controller = AudioController::sharedController();
    return controller ? *controller->defaults() : UserDefaults::standard();
}

// Each track has its own stored device: track 5 uses "playthrough_5".
std::string playthroughKey(int track) { return "playthrough_" + std::to_string(track); }

}  // namespace

HVDirectOutputAudioQueueController::HVDirectOutputAudioQueueController()
    : mAlive(std::make_shared<HVDirectOutputAudioQueueController*>(this)) {}

HVDirectOutputAudioQueueController::~HVDirectOutputAudioQueueController() {
    // Dropped before the stream closes, so blocks still waiting on the main queue find their weak
    // pointer expired and leave this object alone.
    mAlive.reset();
    // Closing the stream waits for its callback to finish.
    audioQueue.reset();
}

std::optional<std::string> HVDirectOutputAudioQueueController::audioUUID() const {
    std::lock_guard<std::mutex> lock(mUUIDLock);
    return mAudioUUID;
}

void HVDirectOutputAudioQueueController::setAudioUUID(const std::optional<std::string>& uid) {
    std::lock_guard<std::mutex> lock(mUUIDLock);
    mAudioUUID = uid;
    // Mirrors whether a UID is set, so the render thread can check for a device without taking the
    // lock.
    mHasDevice = uid.has_value();
}

std::size_t HVDirectOutputAudioQueueController::chunksWaiting() const {
    std::lock_guard<std::mutex> lock(buffersLock);
    return buffers.size();
}

void HVDirectOutputAudioQueueController::enablePlaythroughFor(int track) {
    HalvoLog("HVDirectOutputAudioQueueController enablePlaythroughFor: %d", track);
    const std::string stored = engineDefaults().stringForKey(playthroughKey(track));
    // An empty string means that no device was stored for this track.
    if (!stored.empty())
        setDirectOutAudio(stored);
    else
        setupWithDefaultDevice();
    // Raised before the device is open, as the opening is only queued. Until the UID is recorded
    // too, addAudioBufferList() drops the blocks.
    if (AudioControllerDelegate* delegate = engineDelegate()) delegate->setIPhonePlaythroughActive(true);
}

void HVDirectOutputAudioQueueController::disablePlaythrough() {
    // Only new blocks are turned away. The stream stays open, plays what is queued and then gives
    // silence.
    if (AudioControllerDelegate* delegate = engineDelegate()) delegate->setIPhonePlaythroughActive(false);
    HalvoLog("HVDirectOutputAudioQueueController disablePlaythrough");
}

void HVDirectOutputAudioQueueController::setPlaythroughDevice(const std::optional<std::string>& uid, int track) {
    if (!uid) return;
    setDirectOutAudio(uid);
    engineDefaults().setString(playthroughKey(track), *uid);
}

bool HVDirectOutputAudioQueueController::setupWithDefaultDevice() {
    // The studio's own virtual system-audio device is never a playthrough target
    // of its own; with no record of the previous output its UID stays.
    const auto uid = audio::AudioSystem::shared().defaultOutputUID();
    HalvoLog("setupWithDefaultDevice: output device is %s", uid ? uid->c_str() : "(null)");
    return uid ? setDirectOutAudio(uid) : false;
}

// True means that this device is already set or that its opening has been queued, not that it
// opened. A failed opening shows later as an empty audioUUID().
bool HVDirectOutputAudioQueueController::setDirectOutAudio(const std::optional<std::string>& uid) {
    HalvoLog("setDirectOutAudio: %s", uid ? uid->c_str() : "(null)");
    // Reopening the current device would throw away the waiting chunks. The second test lets an
    // empty UID through even when none is set, so the stream is still closed below.
    if (uid == audioUUID() && uid) return true;
    std::weak_ptr<HVDirectOutputAudioQueueController*> alive = mAlive;
    if (uid) {
        const std::string device = *uid;
        DispatchQueue::main().async([alive, device] {
            auto self = alive.lock();
            if (!self) return;
            HVDirectOutputAudioQueueController& c = **self;
            c.setupAudioQueue(device);
            // Cleared before the check, so after a failed opening no blocks are queued and a new
            // request for the same device is not taken for one already met.
            c.setAudioUUID(std::nullopt);
            if (!c.audioQueue) {
                HalvoLog("nil audioQueue");
                return;
            }
            c.setAudioUUID(device);
            if (AudioControllerDelegate* delegate = engineDelegate()) delegate->setupPlaythroughMenu();
        });
        return true;
    }
    // Cleared at once, so the render thread stops queuing; the stream itself is closed on the main
    // queue, where it belongs.
    setAudioUUID(std::nullopt);
    DispatchQueue::main().async([alive] {
        auto self = alive.lock();
        if (!self) return;
        (**self).audioQueue.reset();
        (**self).mPlaying = false;
    });
    if (AudioControllerDelegate* delegate = engineDelegate()) delegate->setupPlaythroughMenu();
    return false;
}

void HVDirectOutputAudioQueueController::setupAudioQueue(const std::string& uid) {
    // The old stream closes first, so its callback is no longer running when the format and the
    // chunks change.
    audioQueue.reset();
    mPlaying = false;
    audioDesc = AudioController::sharedController() ? AudioController::outputFormat() : AudioStreamBasicDescription{};
    {
        std::lock_guard<std::mutex> lock(buffersLock);
        // Chunks queued for the previous device are not played on the new one, and the offset into
        // the front chunk goes with them.
        buffers.clear();
        mChunkOffset = 0;
    }
    prime = true;
    // A rate of 0 means that there is no engine format to play in. The stream stays null, which
    // the caller takes as failure.
    if (audioDesc.mSampleRate == 0) {
        HalvoLog("AudioQueueNewOutput err=%d", -1);
        return;
    }
    std::int32_t status = 0;
    // The device pulls from the chunks; while primed it gets silence.
    audioQueue = audio::AudioPlaybackStream::open(
        uid, audioDesc.mSampleRate, audioDesc.mChannelsPerFrame, 4096,
        [this](float* data, std::uint32_t frames) { refill(data, frames); }, &status);
    if (!audioQueue) HalvoLog("AudioQueueNewOutput err=%d", status);
}

void HVDirectOutputAudioQueueController::addAudioBufferList(const AudioBufferList& list, std::uint32_t frames) {
    AudioControllerDelegate* delegate = engineDelegate();
    if (!mHasDevice || !delegate || !delegate->iPhonePlaythroughActive()) return;
    if (list.mNumberBuffers == 0) return;
    const std::size_t samples = std::size_t(frames) * 2;
    // The scratch buffer only grows, so once the largest block has been seen it is not allocated
    // again.
    if (mDataBufferp.size() < samples) mDataBufferp.resize(samples);
    const auto* left = static_cast<const float*>(list.mBuffers[0].mData);
    // With a single buffer both sides read from it, so mono plays on left and right.
    const auto* right = static_cast<const float*>(list.mBuffers[list.mNumberBuffers > 1 ? 1 : 0].mData);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Two frames come out as left 0, right 0, left 1, right 1.
        mDataBufferp[2 * i] = left[i];
        mDataBufferp[2 * i + 1] = right[i];
    }
    addSampleData(mDataBufferp.data(), samples * sizeof(float));
}

void HVDirectOutputAudioQueueController::addSampleData(const void* data, std::size_t length) {
    std::vector<std::uint8_t> chunk(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + length);
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(buffersLock);
        // Checked before the new chunk is added, so up to 21 can wait; the next call then drops
        // those 21 and keeps only its own.
        if (buffers.size() > kMaxChunks) {
            HalvoLog("HVDirectOutputAudioQueueController too much app audio in play buffer. dumping");
            buffers.clear();
            mChunkOffset = 0;
        }
        buffers.push_back(std::move(chunk));
        // The fifth chunk triggers the start. Clearing the flag under the lock means that only one
        // start is posted while more chunks arrive.
        if (prime && buffers.size() > kStartChunks) {
            prime = false;
            start = true;
        }
    }
    if (start) {
        std::weak_ptr<HVDirectOutputAudioQueueController*> alive = mAlive;
        DispatchQueue::main().async([alive] {
            if (auto self = alive.lock()) (**self).makeBuffers();
        });
    }
}

void HVDirectOutputAudioQueueController::makeBuffers() {
    // The stream may have been closed between the posting and now. Clearing the UID stops further
    // blocks from being queued.
    if (!audioQueue) {
        HalvoLog("HVDirectOutputAudioQueueController AudioQueueStart: %d", -1);
        setAudioUUID(std::nullopt);
        return;
    }
    mPlaying = true;
}

void HVDirectOutputAudioQueueController::refill(float* data, std::uint32_t frames) {
    auto* out = reinterpret_cast<std::uint8_t*>(data);
    // Counted in bytes: two float channels make 8 per frame.
    std::size_t wanted = std::size_t(frames) * 8;
    // Between the fifth chunk and makeBuffers() the first flag is already down, so the second
    // keeps the output silent until the start.
    if (prime || !mPlaying) {
        std::memset(out, 0, wanted);
        return;
    }
    std::lock_guard<std::mutex> lock(buffersLock);
    while (wanted > 0 && !buffers.empty()) {
        const auto& front = buffers.front();
        // With 2048 bytes wanted and 1024 left in the front chunk, this takes 1024, removes the
        // chunk and takes the rest from the next one.
        const std::size_t take = std::min(wanted, front.size() - mChunkOffset);
        std::memcpy(out, front.data() + mChunkOffset, take);
        out += take;
        wanted -= take;
        mChunkOffset += take;
        if (mChunkOffset >= front.size()) {
            buffers.pop_front();
            mChunkOffset = 0;
        }
    }
    if (wanted > 0) {
        // The pointer has moved past the copied bytes, so only the unfilled end is silenced. A
        // pull that uses up the last chunk exactly does not come here and playing goes on.
        std::memset(out, 0, wanted);
        HalvoLog("Direct out HandleOutputBuffer stopped queue");
        mPlaying = false;
        prime = true;
    }
}

}  // namespace hv
