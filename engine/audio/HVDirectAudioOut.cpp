/*
 * Moves audio from the ring to the device on the device's own thread. The constructor opens a
 * playback stream whose callback wraps the raw float block in a buffer list with one entry and
 * hands it to outputProc(), which copies queued frames until the block is full. An open stream
 * marks the player as running, so starting twice or stopping twice does nothing.
 */
#include "engine/audio/HVDirectAudioOut.h"

#include <algorithm>
#include <cstring>

#include "foundation/HalvoLogger.h"

namespace hv {

HVDirectAudioOut::HVDirectAudioOut(audio::AudioRing* ring, const audio::AudioStreamBasicDescription& format,
                                   audio::AudioDeviceID deviceID)
    : mMonitorDevice(deviceID), mDevice(deviceID), mOutputFormat(format), inputBuffer(ring) {
    startAudioMonitoring();
}

HVDirectAudioOut::~HVDirectAudioOut() { stopAudioMonitoring(); }

void HVDirectAudioOut::startAudioMonitoring() {
    // Device 0 stands for no device, so nothing is opened for it.
    if (playthroughUnit || mDevice == 0) return;
    HalvoLog("HVDirectAudioOut startAudioMonitoring");
    mMonitorDevice = mDevice;
    const auto uid = audio::AudioSystem::shared().uidForDeviceID(mDevice);
    // Preset so that the log below reports a missing device when no UID is found and open() is
    // never called.
    std::int32_t status = audio::kAudioDeviceErrNoDevice;
    if (uid) {
        playthroughUnit = audio::AudioPlaybackStream::open(
            *uid, mOutputFormat.mSampleRate, mOutputFormat.mChannelsPerFrame, 2048,
            [this](float* data, std::uint32_t frames) {
                audio::AudioBufferList list;
                list.mNumberBuffers = 1;
                list.mBuffers[0].mNumberChannels = mOutputFormat.mChannelsPerFrame;
                list.mBuffers[0].mDataByteSize = frames * mOutputFormat.mBytesPerFrame;
                list.mBuffers[0].mData = data;
                outputProc(&list, frames);
            },
            &status);
    }
    if (!playthroughUnit) HalvoLog("couldn't open the audio input unit: %d", status);
}

void HVDirectAudioOut::stopAudioMonitoring() {
    if (!playthroughUnit) return;
    HalvoLog("HVDirectAudioOut stopAudioMonitoring");
    // Only the reported device is cleared; mDevice stays, so a later start can open the same
    // device again.
    mMonitorDevice = 0;
    playthroughUnit.reset();
}

void HVDirectAudioOut::outputProc(audio::AudioBufferList* list, std::uint32_t frames) {
    if (!list || frames == 0 || list->mNumberBuffers == 0) return;
    audio::AudioBuffer& out = list->mBuffers[0];
    const std::uint32_t bytesPerFrame = mOutputFormat.mBytesPerFrame;
    // A block is filled from enough frames or not at all: with 300 queued and 512 wanted, the
    // device gets silence and the 300 stay for the next pull.
    if (inputBuffer->framesAvailable(mOutputFormat) < frames) {
        std::memset(out.mData, 0, std::size_t(frames) * bytesPerFrame);
        return;
    }
    auto* dst = static_cast<std::uint8_t*>(out.mData);
    std::uint32_t copied = 0;
    while (copied < frames) {
        audio::AudioBufferList* queued = inputBuffer->nextBufferList(nullptr);
        if (!queued) break;
        const audio::AudioBuffer& src = queued->mBuffers[0];
        // Takes no more than the block still needs. With 512 frames wanted and buffers of 480, the
        // first pass copies 480 and the second 32, leaving 448 queued.
        const std::uint32_t bytes = std::min(src.mDataByteSize, (frames - copied) * bytesPerFrame);
        std::memcpy(dst + std::size_t(copied) * bytesPerFrame, src.mData, bytes);
        out.mNumberChannels = mOutputFormat.isNonInterleaved() ? 1 : mOutputFormat.mChannelsPerFrame;
        const std::uint32_t framesCopied = bytes / bytesPerFrame;
        inputBuffer->consumeNextBufferListPartial(framesCopied, mOutputFormat);
        copied += framesCopied;
        // Less than one whole frame would not advance the count, and the loop would never end.
        if (framesCopied == 0) break;
    }
    // Exactly 4096 frames are kept; one more empties the whole ring.
    if (inputBuffer->framesAvailable(mOutputFormat) > kMaxBacklogFrames) inputBuffer->clear();
}

}  // namespace hv
