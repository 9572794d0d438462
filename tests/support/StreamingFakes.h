#pragma once
// Doubles for the engine's streaming side: a movie writer that records what
// the sending thread hands it, in order.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/encoding/EngineMovieWriter.h"
#include "platform/media/SampleBuffer.h"

namespace hv::test {

class StreamingFakeMovieWriter : public EngineMovieWriter {
public:
    struct Entry {
        char kind;             // 'V' video, 'A' audio
        double decodeSeconds;  // the sample's decode time (presentation time without one)
        media::SampleBufferRef sample;
    };

    bool isRecording() const override { return recording; }
    bool recordVideoSample(const media::SampleBufferRef& sample) override { return add('V', sample); }
    bool recordAudioSample(const media::SampleBufferRef& sample) override { return add('A', sample); }
    void stopRecording(std::function<void()> finished) override {
        ++stops;
        recording = false;
        if (finishAtOnce)
            finished();
        else
            pendingFinish = std::move(finished);
    }

    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    // The kinds in order, e.g. "VAAV".
    std::string order() {
        std::string kinds;
        for (const Entry& e : entries()) kinds += e.kind;
        return kinds;
    }

    std::atomic<bool> recording{true};
    std::atomic<bool> refuse{false};
    bool finishAtOnce = true;
    std::function<void()> pendingFinish;
    std::atomic<int> stops{0};

private:
    bool add(char kind, const media::SampleBufferRef& sample) {
        if (refuse) return false;
        const auto dts =
            sample->decodeTimeStamp().isValid() ? sample->decodeTimeStamp() : sample->presentationTimeStamp();
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back({kind, dts.seconds(), sample});
        return true;
    }

    std::mutex mutex;
    std::vector<Entry> log;
};

}  // namespace hv::test
