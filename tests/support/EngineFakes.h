/*
 * Lets a test drive the output engine and watch what it does without a window, sound device or
 * encoder. Test code writes plain fields that the overrides hand back to the engine, and the
 * engine's calls come back as counters or stored frames and gains. Values touched from several
 * threads are atomics, while containers and stored buffers sit behind the mutex of their own
 * object. The audio double also makes the encoder doubles and keeps them listed, so a test can
 * reach the one the engine is using and queue packets in it.
 */
#pragma once
// Doubles of what the output engine calls: the main window controller, the
// input and scene controllers, the audio side (sample clock, volume, AAC
// encoder) and the frame views and NDI sender. Each controller double
// registers itself as the app-wide one while it lives; every call is recorded
// in plain view.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/audio/AACSampleBuffers.h"
#include "engine/encoding/EngineAudio.h"
#include "engine/encoding/EngineFrameOutputs.h"
#include "engine/encoding/EngineViewController.h"

namespace hv::test {

class EngineFakeViewController : public EngineViewController {
public:
    EngineFakeViewController() { EngineViewController::setSharedController(this); }
    // Unregisters only if this object is still the registered one, so a double made later keeps
    // its place when an earlier one dies. A controller that was registered before this one is not
    // put back.
    ~EngineFakeViewController() override {
        if (EngineViewController::sharedController().get() == this) EngineViewController::setSharedController(nullptr);
    }

    // The count goes up before any stall, so a test can see that the slow tick has begun. The
    // exchange uses the stall up: 200 delays one tick by 200 ms and the next runs at full speed.
    void rendereredFrame() override {
        ++renderedFrames;
        // A tick that takes long: the render queue is held for that time.
        if (const int ms = stallNextTickMs.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void completeTransition() override { ++completedTransitions; }
    int transitionForScene() override { return style; }
    bool virtualCamOutputSetting() override { return virtualCamOn; }
    bool sharingWindowSetting() override { return sharingOn; }
    // Holds on to each frame until the test clears the list, so those buffers stay referenced
    // meanwhile.
    void sendVirtualFrame(media::PixelBufferRef frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        virtualFrames.push_back(std::move(frame));
    }
    void sendFrameToSharing(const media::PixelBufferRef& frame) override {
        std::lock_guard<std::mutex> lock(mutex);
        sharingFrame = frame;  // kept until the next one, as the sharing pipe does
        ++sharingFrames;
    }
    bool demonstrateHalvoVidaConfirmed() override { return demo; }
    // Reading clears the flag, so setting it once gives a single true answer.
    bool takeJustAgreed() override { return justAgreed.exchange(false); }

    std::atomic<int> renderedFrames{0};
    std::atomic<int> stallNextTickMs{0};
    std::atomic<int> completedTransitions{0};
    std::atomic<int> style{0};
    std::atomic<bool> virtualCamOn{false};
    std::atomic<bool> sharingOn{false};
    std::atomic<bool> demo{false};
    std::atomic<bool> justAgreed{false};
    // Guards the two frame fields and sharingFrames below; a test that reads them while the engine
    // runs has to take it as well.
    std::mutex mutex;
    std::vector<media::PixelBufferRef> virtualFrames;
    media::PixelBufferRef sharingFrame;
    int sharingFrames = 0;
};

class EngineFakeInputController : public EngineInputController {
public:
    EngineFakeInputController() { EngineInputController::setSharedController(this); }
    ~EngineFakeInputController() override {
        if (EngineInputController::sharedController().get() == this)
            EngineInputController::setSharedController(nullptr);
    }
    // Hands out a copy of the list. Neither list is locked, so fill them while no other thread can
    // be asking.
    std::vector<CompositorInputRef> cameraInputsForTransition(bool transition) override {
        return transition ? transitionInputs : programInputs;
    }
    void completeTransition() override { ++completedTransitions; }

    std::vector<CompositorInputRef> programInputs;
    std::vector<CompositorInputRef> transitionInputs;
    std::atomic<int> completedTransitions{0};
};

class EngineFakeSceneController : public EngineSceneController {
public:
    EngineFakeSceneController() { EngineSceneController::setSharedController(this); }
    ~EngineFakeSceneController() override {
        if (EngineSceneController::sharedController().get() == this)
            EngineSceneController::setSharedController(nullptr);
    }
    void completeTransition() override { ++completedTransitions; }
    std::atomic<int> completedTransitions{0};
};

// Unlike the controllers above, this one does not register itself; the test has to hand it over.
class EngineFakeOverlayController : public EngineOverlayController {
public:
    void stopAnimations() override { ++stops; }
    std::atomic<int> stops{0};
};

// An MPEG-4 elementary-stream descriptor around `audioSpecificConfig`, as an
// AAC encoder's magic cookie holds it (one-byte sizes).
inline std::vector<std::uint8_t> engineFakeESDescriptor(const std::vector<std::uint8_t>& audioSpecificConfig) {
    // A size byte of this format carries seven bits, and the outermost size comes to 23 plus the
    // config's length, so a config may be at most 104 bytes long.
    const auto asc = std::uint8_t(audioSpecificConfig.size());
    std::vector<std::uint8_t> decoderSpecific{0x05, asc};
    decoderSpecific.insert(decoderSpecific.end(), audioSpecificConfig.begin(), audioSpecificConfig.end());
    // 13 counts the fixed bytes that follow the size byte, and the nested descriptor is added with
    // its own tag and size. A two-byte config nests as 4 bytes, giving a size of 17 and 19 bytes
    // in all.
    std::vector<std::uint8_t> decoderConfig{
        0x04, std::uint8_t(13 + decoderSpecific.size()), 0x40, 0x15, 0, 0, 0, 0, 1, 0xf4, 0, 0, 1, 0xf4, 0};
    decoderConfig.insert(decoderConfig.end(), decoderSpecific.begin(), decoderSpecific.end());
    // The first 3 are the bytes after this size, the last 3 the closing descriptor appended below.
    // With a two-byte config that is 3 + 19 + 3 = 25, or 27 bytes for the whole cookie.
    std::vector<std::uint8_t> es{0x03, std::uint8_t(3 + decoderConfig.size() + 3), 0, 1, 0};
    es.insert(es.end(), decoderConfig.begin(), decoderConfig.end());
    es.insert(es.end(), {0x06, 0x01, 0x02});
    return es;
}

// AAC packet number `index` of a 44.1 kHz stereo stream: presentation time
// index × 1024 / 44,100 s, its magic cookie holding the AudioSpecificConfig 0x12 0x10.
inline media::SampleBufferRef engineFakeAACPacket(std::int64_t index, std::vector<std::uint8_t> bytes) {
    Value extensions = Value::object();
    extensions[kAudioFormatExtensionMagicCookie] = Value::binary(engineFakeESDescriptor({0x12, 0x10}));
    auto format = media::FormatDescription::createAudio(media::kCodecType_AAC, 44100, 2, extensions);
    media::SampleTiming timing;
    // Counting in units of the sample rate keeps times exact and packets touching: packet 3 starts
    // at 3072 and ends at 4096, where packet 4 starts.
    timing.presentationTimeStamp = media::MediaTime::make(index * 1024, 44100);
    timing.duration = media::MediaTime::make(1024, 44100);
    return media::SampleBuffer::createWithBytes(std::move(bytes), format, timing, 1);
}

// An encoder whose packets the test queues (or, with `packetPerBlock`, one
// packet of 7 bytes per block handed over).
class EngineFakeAACEncoder : public EngineAACEncoder {
public:
    bool receivedAudio() const override { return received; }
    std::optional<double> audioStartTime() const override {
        // Read once, so the NaN check and the returned value agree even if the test changes the
        // field in between.
        const double start = startTime;
        return std::isnan(start) ? std::nullopt : std::optional<double>(start);
    }
    double dataRate() const override { return rate; }
    // The block itself is ignored. Made packets are numbered from 0 in order, so their times
    // follow the number of blocks, not the blocks' own times or lengths.
    void addSampleBuffer(const media::SampleBufferRef&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++blocksAdded;
        if (packetPerBlock) packets.push_back(engineFakeAACPacket(packetsMade++, {0x21, 1, 2, 3, 4, 5, 6}));
    }
    // Silent blocks count in both totals: three with sound and two silent give blocksAdded 5 and
    // silentBlocks 2. The lock is left to addSampleBuffer, since taking this mutex twice on one
    // thread would deadlock.
    void addSampleBufferSilence(const media::SampleBufferRef& block) override {
        ++silentBlocks;
        addSampleBuffer(block);
    }
    // First in, first out; null means nothing is queued now, and a later call may still return a
    // packet.
    media::SampleBufferRef getNextAACSample() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (packets.empty()) return nullptr;
        auto packet = packets.front();
        packets.pop_front();
        return packet;
    }
    // The queued packets are all there is: nothing is held back at the end.
    void finishInput() override {}
    // True even while packets are queued, so only a null from getNextAACSample shows that the
    // queue is empty.
    bool finished() const override { return true; }
    // Does not advance packetsMade, so a queued packet can carry the same time as one made per
    // block.
    void queuePacket(media::SampleBufferRef packet) {
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(std::move(packet));
    }

    std::atomic<bool> received{true};
    std::atomic<double> startTime{std::numeric_limits<double>::quiet_NaN()};  // of the first block; NaN: none
    std::atomic<double> rate{16000};
    std::atomic<bool> packetPerBlock{false};
    std::atomic<int> silentBlocks{0};
    std::mutex mutex;
    std::deque<media::SampleBufferRef> packets;
    int blocksAdded = 0;
    std::int64_t packetsMade = 0;
};

// The audio side with a clock the test sets.
class EngineFakeAudio : public EngineAudio {
public:
    EngineFakeAudio() { EngineAudio::setShared(this); }
    ~EngineFakeAudio() override {
        if (EngineAudio::shared().get() == this) EngineAudio::setShared(nullptr);
    }
    double audioTime() override { return time; }
    bool resettingClock() override { return resetting; }
    void setOutputVolume(float gain) override {
        std::lock_guard<std::mutex> lock(mutex);
        volumes.push_back(gain);
    }
    std::shared_ptr<EngineAACEncoder> makeAACEncoder() override {
        auto made = std::make_shared<EngineFakeAACEncoder>();
        // Copied when the encoder is made; changing encodersReceiveAudio later affects new
        // encoders only. It is set before the encoder is listed, so a test never finds one without
        // it.
        made->received = encodersReceiveAudio.load();
        std::lock_guard<std::mutex> lock(mutex);
        encoders.push_back(made);
        return made;
    }
    // Returns a copy, so the test can go through it while the engine keeps setting volumes.
    std::vector<float> volumeLog() {
        std::lock_guard<std::mutex> lock(mutex);
        return volumes;
    }

    std::atomic<double> time{0};
    std::atomic<bool> resetting{false};
    std::atomic<bool> encodersReceiveAudio{true};
    std::mutex mutex;
    std::vector<float> volumes;
    std::vector<std::shared_ptr<EngineFakeAACEncoder>> encoders;
};

// A view that keeps what its display layer was given.
class EngineFakeFrameView : public EngineFrameView {
public:
    explicit EngineFakeFrameView(double scale = 1.0) : scale(scale) {}
    void enqueueSampleBuffer(const media::SampleBufferRef& sample) override {
        std::lock_guard<std::mutex> lock(mutex);
        last = sample;
        ++count;
    }
    double backingScaleFactor() const override { return scale; }
    // Null until the first sample arrives. This and samples() lock separately, so a new frame may
    // land between the two calls.
    media::SampleBufferRef lastSample() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    int samples() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    double scale;
    std::mutex mutex;
    media::SampleBufferRef last;
    int count = 0;
};

class EngineFakeNDIOutput : public EngineNDIOutput {
public:
    bool haveConnections() override { return connections; }
    // Counts whether or not connections is set, so a frame sent with nobody connected shows up;
    // the picture is not kept.
    void sendFrame(const media::PixelBufferRef&) override { ++frames; }
    std::atomic<bool> connections{false};
    std::atomic<int> frames{0};
};

}  // namespace hv::test
