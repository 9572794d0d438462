#pragma once
// Plays one track bus to an output device: the playthrough of the second
// microphone (bus 5). The bus's recording tap hands it every rendered block on
// the render thread; blocks wait as chunks until the device pulls them. Playback
// starts once more than 4 chunks wait, stops (and waits again) when they run out,
// and a backlog of more than 20 chunks is dropped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/AUv3RecordingUnit.h"
#include "platform/audio/AudioDevices.h"

namespace hv {

class HVDirectOutputAudioQueueController : public TrackPlaythroughOutput {
public:
    static constexpr std::size_t kMaxChunks = 20;
    static constexpr std::size_t kStartChunks = 4;

    HVDirectOutputAudioQueueController();
    ~HVDirectOutputAudioQueueController() override;

    void enablePlaythroughFor(int track) override;
    void disablePlaythrough();
    void setPlaythroughDevice(const std::optional<std::string>& uid, int track);
    bool setupWithDefaultDevice();
    bool setDirectOutAudio(const std::optional<std::string>& uid);

    // Render thread: interleaves the two channel buffers and queues them.
    void addAudioBufferList(const AudioBufferList& list, std::uint32_t frames) override;
    void addSampleData(const void* data, std::size_t length);

    std::optional<std::string> audioUUID() const;
    void setAudioUUID(const std::optional<std::string>& uid);
    bool primed() const { return prime.load(); }
    std::size_t chunksWaiting() const;

private:
    void setupAudioQueue(const std::string& uid);
    void makeBuffers();
    void refill(float* data, std::uint32_t frames);

    AudioStreamBasicDescription audioDesc{};
    std::shared_ptr<audio::AudioPlaybackStream> audioQueue;  // main queue only
    std::atomic<bool> prime{true};
    std::atomic<bool> mPlaying{false};

    mutable std::mutex buffersLock;
    std::deque<std::vector<std::uint8_t>> buffers;
    std::size_t mChunkOffset = 0;  // bytes of the front chunk already played

    std::vector<float> mDataBufferp;  // render thread scratch

    mutable std::mutex mUUIDLock;
    std::optional<std::string> mAudioUUID;
    std::atomic<bool> mHasDevice{false};
    // Blocks queued on the main queue hold this and do nothing once it is gone.
    std::shared_ptr<HVDirectOutputAudioQueueController*> mAlive;
};

}  // namespace hv
