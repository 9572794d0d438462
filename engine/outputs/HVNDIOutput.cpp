#include "engine/outputs/HVNDIOutput.h"

#include <chrono>
#include <thread>

#include "foundation/HalvoLogger.h"
#include "platform/media/PixelFormat.h"

namespace hv {

// The runtime's sender, destroyed with the last reference.
struct HVNDIOutput::Sender {
    const ndi::NdiCalls* ndi;
    NDIlib_send_instance_t instance;
    ~Sender() { ndi->send_destroy(instance); }
};

// What the output shares with its audio thread.
struct HVNDIOutput::AudioState {
    std::shared_ptr<Sender> sender;
    AudioFormat format;
    std::mutex lock;  // guards audioBuffers
    std::deque<std::shared_ptr<std::vector<std::uint8_t>>> audioBuffers;
    std::atomic<bool> mAudioThreadRunning{false}, mKeepAudioThreadRunning{false};

    void send(const void* bytes, std::size_t length) {
        if (!sender || format.bytesPerFrame <= 0) return;
        NDIlib_audio_frame_interleaved_32f_t frame{};
        frame.sample_rate = format.sampleRate;
        frame.no_channels = format.channels;
        frame.no_samples = int(length / std::size_t(format.bytesPerFrame));
        frame.p_data = static_cast<float*>(const_cast<void*>(bytes));
        sender->ndi->util_send_send_audio_interleaved_32f(sender->instance, &frame);
    }
};

std::shared_ptr<HVNDIOutput> HVNDIOutput::initWithHeight(int height, const AudioFormat& format) {
    return initWithHeight(height, format, ndi::NdiRuntime::shared());
}

std::shared_ptr<HVNDIOutput> HVNDIOutput::initWithHeight(int height, const AudioFormat& format,
                                                         const ndi::NdiCalls* ndi) {
    if (!ndi) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) HalvoLog("HVNDIOutput: NDI is not installed; no sender for height %d", height);
        return nullptr;
    }
    std::shared_ptr<HVNDIOutput> output(new HVNDIOutput);
    output->mNdi = ndi;
    output->mPixelHeight = height;
    NDIlib_send_instance_t instance = nullptr;
    for (int attempt = 1; attempt <= kMaxSenderAttempts && !instance; ++attempt) {
        const std::string name = attempt == 1 ? "Halvo Vida" : "Halvo Vida (" + std::to_string(attempt) + ")";
        const NDIlib_send_create_t settings{name.c_str(), nullptr, true, true};
        instance = ndi->send_create(&settings);
        if (!instance && attempt < kMaxSenderAttempts) HalvoLog("Could not create NDI sender %d", attempt);
    }
    if (!instance) {
        HalvoLog("Could not create NDI sender");
        return nullptr;
    }
    output->pNDI_send = std::shared_ptr<Sender>(new Sender{ndi, instance});
    output->pixelBufferManager = HVPixelBufferPoolManager::newManagerForPurpose("HVNDIOutput");
    output->mAudio = std::make_shared<AudioState>();
    output->mAudio->sender = output->pNDI_send;
    output->mAudio->format = format;
    output->mAudio->mKeepAudioThreadRunning = true;
    output->mAudio->mAudioThreadRunning = true;
    std::thread(audioThread, output->mAudio).detach();
    return output;
}

std::pair<int, int> HVNDIOutput::outputSize(int width, int height, int pixelHeight) {
    if (width <= 0 || height <= 0) return {0, 0};
    if (width > height) return {int(float(pixelHeight) * (float(width) / float(height))), pixelHeight};
    return {pixelHeight, int(float(pixelHeight) * (float(height) / float(width)))};
}

HVNDIOutput::~HVNDIOutput() {
    HalvoLog("dealloc HVNDIOutput");
    std::lock_guard<std::mutex> hold(ndiSenderMutex);
    if (pNDI_send) {
        // An empty frame makes the runtime give up the last one it holds.
        NDIlib_video_frame_v2_t empty{};
        mNdi->send_send_video_async_v2(pNDI_send->instance, &empty);
        ++frameCounter;
    }
    for (media::PixelBufferRef& frame : ownedFrames) {
        if (frame) frame->unlockBaseAddress(true);
        frame.reset();
    }
    if (mAudio) mAudio->mKeepAudioThreadRunning = false;
    // Destroyed now, or by the audio thread when it leaves a send it is stuck in.
    pNDI_send.reset();
    if (mAudio) {
        std::lock_guard<std::mutex> audio(mAudio->lock);
        mAudio->audioBuffers.clear();
    }
}

bool HVNDIOutput::haveConnections() {
    std::lock_guard<std::mutex> hold(ndiSenderMutex);
    return pNDI_send && mNdi->send_get_no_connections(pNDI_send->instance, 0) > 0;
}

void HVNDIOutput::sendFrame(const media::PixelBufferRef& frame) {
    if (!frame) return;
    if (!mPixelTransfer) mPixelTransfer = std::make_unique<codec::PixelTransfer>();
    const auto [width, height] = outputSize(frame->width(), frame->height(), pixelHeight());
    // UYVY groups two pixels: the width is kept even.
    media::PixelBufferRef buffer =
        pixelBufferManager->pixelBufferFromPoolWithWidth(width & ~1, height, media::fourCC("2vuy"), false);
    if (!buffer) {
        HalvoLog("pixelBufferFromPool 7 fails");
        return;
    }
    if (!mPixelTransfer->transfer(*frame, *buffer)) {
        HalvoLog("VTPixelTransferSessionTransferImage  4 fails");
        return;
    }
    media::PixelBufferRef previous;
    {
        std::lock_guard<std::mutex> hold(ndiSenderMutex);
        if (!pNDI_send) return;
        buffer->lockBaseAddress(true);
        NDIlib_video_frame_v2_t video{};
        video.xres = buffer->width();
        video.yres = buffer->height();
        video.FourCC = ndi::kFourCC_UYVY;
        video.line_stride_in_bytes = int(buffer->bytesPerRow());
        video.p_data = buffer->baseAddress();
        ownedFrames[frameCounter & 1] = buffer;
        ++frameCounter;
        mNdi->send_send_video_async_v2(pNDI_send->instance, &video);
        // The send before this one is given up now.
        previous = std::move(ownedFrames[frameCounter & 1]);
    }
    if (previous) previous->unlockBaseAddress(true);
}

void HVNDIOutput::audioSampleBuffer(const void* bytes, std::size_t length) {
    if (!mAudio || !bytes || length == 0) return;
    auto block = std::make_shared<std::vector<std::uint8_t>>(static_cast<const std::uint8_t*>(bytes),
                                                             static_cast<const std::uint8_t*>(bytes) + length);
    std::lock_guard<std::mutex> hold(mAudio->lock);
    if (mAudio->audioBuffers.size() > 3) {
        HalvoLog("HVNDIOutput too much audio in send buffer. dumping");
        mAudio->audioBuffers.erase(mAudio->audioBuffers.begin(), mAudio->audioBuffers.end() - 1);
    }
    mAudio->audioBuffers.push_back(std::move(block));
}

void HVNDIOutput::sendAudioBytes(const void* bytes, std::size_t length) {
    if (mAudio) mAudio->send(bytes, length);
}

std::size_t HVNDIOutput::audioBlocksWaiting() {
    if (!mAudio) return 0;
    std::lock_guard<std::mutex> hold(mAudio->lock);
    return mAudio->audioBuffers.size();
}

void HVNDIOutput::audioThread(std::shared_ptr<AudioState> state) {
    HalvoLog("NDI audio thread started");
    while (state->mKeepAudioThreadRunning.load()) {
        std::shared_ptr<std::vector<std::uint8_t>> block;
        {
            std::lock_guard<std::mutex> hold(state->lock);
            if (!state->audioBuffers.empty()) block = state->audioBuffers.front();
        }
        if (!block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        state->send(block->data(), block->size());
        // Removes that same block, unless the queue dropped it meanwhile.
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->audioBuffers.empty() && state->audioBuffers.front() == block) state->audioBuffers.pop_front();
    }
    HalvoLog("NDI audio thread ended");
    state->sender.reset();  // the sender may go now
    state->mAudioThreadRunning = false;
}

void HVNDIOutput::stopSending() {
    if (!mAudio) return;
    mAudio->mKeepAudioThreadRunning = false;
    for (int i = 0; i < 1000 && mAudio->mAudioThreadRunning.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace hv
