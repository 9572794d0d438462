/*
 * Checks AudioRing through its list calls: order, time stamps and partial consumes on one thread,
 * wrap-around and refusal in a one-page ring, then a producer and a consumer thread running
 * together. pushFrames is the producer in each test, and its counting samples show which list came
 * out and whether it is intact.
 */
#include "platform/audio/AudioRing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace hv::audio {
namespace {

const AudioStreamBasicDescription kStereo = floatFormat(44100, 2, true);

// Queues one interleaved stereo list whose samples count up from `first`.
bool pushFrames(AudioRing& ring, std::uint32_t frames, float first, double sampleTime = 0) {
    AudioTimeStamp ts;
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioBufferList* list = ring.prepareEmptyAudioBufferList(1, frames * kStereo.mBytesPerFrame, &ts);
    if (!list) return false;
    auto* data = static_cast<float*>(list->mBuffers[0].mData);
    for (std::uint32_t i = 0; i < 2 * frames; ++i) data[i] = first + float(i);
    ring.produceAudioBufferList();
    return true;
}

TEST(AudioRing, ListsComeOutInOrderWithTheirTimeStampsAndPartialConsumes) {
    AudioRing ring(64 * 1024);
    ASSERT_TRUE(ring.valid());
    ASSERT_TRUE(pushFrames(ring, 100, 0, 1000));
    ASSERT_TRUE(pushFrames(ring, 50, 5000, 1100));
    EXPECT_EQ(ring.framesAvailable(kStereo), 150u);

    AudioTimeStamp ts;
    AudioBufferList* list = ring.nextBufferList(&ts);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ts.mSampleTime, 1000);
    // 30 stereo frames are 60 floats or 240 bytes, so sample 60 comes next and 560 of the 800
    // bytes remain.
    ring.consumeNextBufferListPartial(30, kStereo);
    EXPECT_EQ(ring.framesAvailable(kStereo), 120u);
    list = ring.nextBufferList(&ts);
    EXPECT_EQ(ts.mSampleTime, 1030);  // the stamp moves with a partial consume
    EXPECT_EQ(static_cast<float*>(list->mBuffers[0].mData)[0], 60.0f);
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 70u * 8u);

    ring.consumeNextBufferListPartial(70, kStereo);  // the rest of the first list
    list = ring.nextBufferList(&ts);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<float*>(list->mBuffers[0].mData)[0], 5000.0f);
    ring.consumeNextBufferList();
    EXPECT_EQ(ring.nextBufferList(&ts), nullptr);
    EXPECT_EQ(ring.framesAvailable(kStereo), 0u);
}

TEST(AudioRing, RefusesWhatDoesNotFitAndStaysContiguousAcrossTheEnd) {
    AudioRing ring(4096);  // one page
    const std::size_t capacity = ring.capacity();
    // Fill and drain repeatedly with an odd size so lists straddle the end of the
    // mapping; every list must read back intact.
    float next = 0;
    // On a 64-bit build a list takes 560 bytes of header and 776 of samples padded to 784, 1344 in
    // all; with 4096-byte pages the fourth starts at 4032 and crosses the end.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(pushFrames(ring, 97, next));
        AudioBufferList* list = ring.nextBufferList(nullptr);
        ASSERT_NE(list, nullptr);
        auto* data = static_cast<float*>(list->mBuffers[0].mData);
        for (int i = 0; i < 2 * 97; ++i) ASSERT_EQ(data[i], next + float(i)) << "round " << round;
        ring.consumeNextBufferList();
        next += 1000;
    }
    // The ring is empty here, but samples of the full capacity leave no room for the header.
    EXPECT_EQ(ring.prepareEmptyAudioBufferList(1, std::uint32_t(capacity), nullptr), nullptr);
    while (pushFrames(ring, 97, 0)) {}
    EXPECT_GT(ring.fillCount(), 0u);
    ring.clear();
    EXPECT_EQ(ring.fillCount(), 0u);
}

TEST(AudioRing, OneProducerAndOneConsumerOnTwoThreadsLoseNothing) {
    AudioRing ring(16 * 1024);
    constexpr int kLists = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kLists; ++i)
            while (!pushFrames(ring, 7, float(i) * 100)) std::this_thread::yield();
    });
    int received = 0;
    // Lists of 7 frames take 624 bytes, so about 26 fit: 20000 of them wrap the ring many times,
    // and both sides must cope with finding it full or empty.
    while (received < kLists) {
        AudioBufferList* list = ring.nextBufferList(nullptr);
        if (!list) {
            std::this_thread::yield();
            continue;
        }
        // Values up to 1,999,900 are exact in a float, so a lost, repeated or reordered list fails
        // this comparison.
        ASSERT_EQ(static_cast<float*>(list->mBuffers[0].mData)[0], float(received) * 100);
        ring.consumeNextBufferList();
        ++received;
    }
    producer.join();
}

}  // namespace
}  // namespace hv::audio
