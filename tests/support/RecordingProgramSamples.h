#pragma once
// Real encoded program samples for recording tests: H.264 from the compression
// session over moving BGRA frames (30 fps, frame reordering on, a key frame
// every 2 s) and AAC from HVAACEncoder over a 440 Hz tone, in the order the
// sending thread hands them on (by decode time). Header-only: the test that
// includes it links hv_platform_codec and hv_engine_audio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/AACSampleBuffers.h"
#include "engine/audio/HVAACEncoder.h"
#include "platform/codec/H264CompressionSession.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelBuffer.h"
#include "tests/support/TestEnv.h"

namespace hv::test {

struct RecordingProgramSample {
    bool video = false;
    media::SampleBufferRef sample;
    double sendTime() const {
        const auto dts = sample->decodeTimeStamp();
        return (video && dts.isValid() ? dts : sample->presentationTimeStamp()).seconds();
    }
};

inline media::PixelBufferRef recordingTestFrame(int w, int h, int n) {
    auto frame = media::PixelBuffer::create(w, h, media::kPixelFormat_32BGRA);
    frame->lockBaseAddress();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->baseAddress() + y * frame->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            row[4 * x + 0] = uint8_t(x + n * 4);
            row[4 * x + 1] = uint8_t(y * 2 + n);
            row[4 * x + 2] = uint8_t((x ^ y) + n);
            row[4 * x + 3] = 255;
        }
    }
    frame->unlockBaseAddress();
    return frame;
}

// `seconds` of program, interleaved. Empty when an encoder could not be made.
inline std::vector<RecordingProgramSample> makeRecordingProgramSamples(double seconds, int w = 320, int h = 240) {
    std::vector<RecordingProgramSample> out;
    std::mutex mutex;
    std::unique_ptr<codec::H264CompressionSession> session;
    const auto status = codec::H264CompressionSession::create(
        w, h, {},
        [&](int32_t st, media::SampleBufferRef sample, std::shared_ptr<void>) {
            if (st != codec::kStatusSuccess || !sample) return;
            std::lock_guard lock(mutex);
            out.push_back({true, std::move(sample)});
        },
        session);
    if (status != codec::kStatusSuccess) return {};
    session->setExpectedFrameRate(30);
    session->setAllowFrameReordering(true);
    session->setMaxKeyFrameInterval(60);
    session->setMaxKeyFrameIntervalDuration(2.0);
    session->setAverageBitRate(300000);
    const int frames = int(std::lround(seconds * 30));
    for (int n = 0; n < frames; ++n) {
        while (session->queuedFrameCount() > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->encodeFrame(recordingTestFrame(w, h, n), media::MediaTime::make(n * 1000000LL / 30, 1000000),
                             media::MediaTime::make(1000000 / 30, 1000000), false);
    }
    session->completeFrames();
    session.reset();

    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    HVAACEncoder encoder({}, &defaults);
    const double rate = 44100;
    const long blocks = long(std::ceil(seconds * rate / 1024.0)) + 3;  // the encoder holds packets back
    std::vector<float> pcm(1024 * 2);
    for (long b = 0; b < blocks; ++b) {
        for (int i = 0; i < 1024; ++i) {
            const double t = double(b * 1024 + i) / rate;
            pcm[2 * i] = pcm[2 * i + 1] = float(0.4 * std::sin(2 * M_PI * 440.0 * t));
        }
        encoder.addSampleBuffer(makePCMSampleBuffer(pcm.data(), 1024, audio::floatFormat(rate, 2, true),
                                                    media::MediaTime::fromSeconds(double(b * 1024) / rate, 1000000)));
        while (auto packet = encoder.getNextAACSample()) {
            if (packet->presentationTimeStamp().seconds() < seconds - 1e-9) out.push_back({false, packet});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sendTime() < b.sendTime(); });
    return out;
}

}  // namespace hv::test
