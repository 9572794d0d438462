#pragma once
// The per-track audio recorder of a multi-track recording: one QuickTime movie per
// track bus ("audiotrack01.mov" for bus 0 … "audiotrack08.mov" for bus 7) in the
// recording's bundle folder, each holding
//  - the bus's audio as AAC (128 kbit/s, 44,100 Hz, stereo; a mono bus is written
//    on both channels), placed on the recording's time line: time 0 is the first
//    block any track received, silence before a track's first block is not written;
//  - a timed-text track named "HVVolume" whose samples are the bus volume over time
//    (the first at time 0, each later one at the block that carried the change);
//  - the movie metadata keys "HVTrackName" (the engine's name of the bus) and
//    "HVTrackHidden" (1 when no non-silent audio arrived since the last volume change).
// Each movie is written in fragments, as the program movie is: a recording cut
// short (a crash, a kill) still plays up to its last complete fragment, its
// tracks then marked shown.
//
// The recording taps (`AUv3RecordingUnit`, one per bus) hand each rendered block
// on the audio engine's render thread; that thread only copies the block into the
// track's lock-free ring. A writer thread of the recorder encodes and writes, so no
// file or codec work happens on the render thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/AudioTypes.h"

namespace hv {

class MultiTrackBlockRing;
struct MultiTrackTrackWriter;

// One block of a track as the tap hands it: a view of the rendered channel
// buffers, valid during the render call.
struct MultiTrackAudioBlock {
    const float* channel0 = nullptr;
    const float* channel1 = nullptr;  // null for a mono block
    std::uint32_t numFrames = 0;
    std::int64_t presentationTimeNanos = 0;  // host time − the recording's start time
};

class HVMultitrackRecording {
public:
    static constexpr int kMaxTracks = 10;

    HVMultitrackRecording();
    ~HVMultitrackRecording();  // stops a running recording
    HVMultitrackRecording(const HVMultitrackRecording&) = delete;
    HVMultitrackRecording& operator=(const HVMultitrackRecording&) = delete;

    // The main window controller's recorder, which the taps feed (none: they
    // record nothing). The reference keeps it from being destroyed while held;
    // setMainRecorder(nullptr) waits until none is.
    static void setMainRecorder(HVMultitrackRecording* recorder);
    static std::shared_ptr<HVMultitrackRecording> mainRecorder();

    // Output engine's recording start and stop paths.
    void startWithBasePath(const std::string& basePath);
    void stop();
    bool isRecording() const { return mRecording.load(); }
    std::string basePath() const;

    // Render thread, from the taps. A tap brackets its calls with beginTapBlock /
    // endTapBlock; beginTapBlock answers NO (and needs no endTapBlock) when not recording.
    bool beginTapBlock();
    void endTapBlock();
    std::optional<MultiTrackAudioBlock> sampleBufferFromData(const float* data, const float* otherChannel,
                                                             std::uint32_t numFrames,
                                                             const audio::AudioStreamBasicDescription& format,
                                                             std::uint64_t hostTime, int track, float volume);
    bool captureAudio(const MultiTrackAudioBlock& block, int track, bool isSilence);

    // Blocks dropped because a track's ring was full (writer too slow).
    std::uint64_t droppedBlocks() const { return mDroppedBlocks.load(); }

private:
    void initWriters();
    void startAssetWriting(int track);
    void finishAssetWriting(int track);
    void writerLoop();
    bool drainRings();
    void failRecording();

    std::atomic<bool> mRecording{false};
    mutable std::mutex mBasePathLock;
    std::string mBasePath;

    int numMixerBuses = 0;
    std::array<std::unique_ptr<MultiTrackTrackWriter>, kMaxTracks> mWriters;
    std::array<std::unique_ptr<MultiTrackBlockRing>, kMaxTracks> mRings;

    std::atomic<std::uint64_t> mStartTime{0};
    std::atomic<bool> mHaveStartTime{false};
    // Render-thread side, per track.
    std::array<float, kMaxTracks> lastVolume{};
    std::array<bool, kMaxTracks> writeVolume{};
    std::array<std::atomic<bool>, kMaxTracks> gotNonSilence{};

    std::atomic<int> mTapsInFlight{0};
    std::atomic<bool> mStopWriter{false};
    std::atomic<std::uint64_t> mDroppedBlocks{0};
    std::thread mWriterThread;
    std::mutex mStartStopLock;
};

}  // namespace hv
