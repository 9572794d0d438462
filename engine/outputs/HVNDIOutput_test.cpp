// The program's NDI sender against the stand-in runtime: names, sizes,
// frames as UYVY, the audio queue's drop rule, and stopping while the
// runtime is stuck in an audio send.
#include "engine/outputs/HVNDIOutput.h"

#include <gtest/gtest.h>

#include "platform/media/PixelBuffer.h"
#include "tests/support/FakeNdiNetwork.h"
#include "tests/support/Wait.h"

namespace hv {
namespace {

using test::FakeNdiNetwork;
using test::waitUntil;

// Eight bytes per frame are two channels of 4-byte float samples, so a block's length divided by 8
// gives its sample instants.
constexpr HVNDIOutput::AudioFormat kStereo{44100, 8, 2};

class HVNDIOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        network.install();
        ndi = ndi::NdiRuntime::load();
        ASSERT_NE(ndi, nullptr);
    }
    // Takes a fresh snapshot on each call and gives an empty Value while no sender exists at that
    // index, so it can be polled inside waitUntil.
    Value sender(std::size_t index = 0) {
        const Value senders = network.sent()["senders"];
        return index < senders.size() ? senders[index] : Value();
    }
    FakeNdiNetwork network;
    const ndi::NdiCalls* ndi = nullptr;
};

TEST(HVNDIOutputSize, TheShorterSideBecomesTheChosenHeight) {
    struct Case {
        int w, h, pixelHeight, outW, outH;
    };
    // The other side scales in proportion: 1920x1080 at 720 gives 1920 * 720 / 1080 = 1280. A
    // source smaller than the chosen height is scaled up, and a zero side gives 0x0.
    for (const Case& c : {Case{1920, 1080, 720, 1280, 720}, Case{1080, 1920, 720, 720, 1280},
                          Case{1280, 720, 1080, 1920, 1080}, Case{1000, 1000, 540, 540, 540},
                          Case{0, 1080, 720, 0, 0}}) {
        EXPECT_EQ(HVNDIOutput::outputSize(c.w, c.h, c.pixelHeight), std::make_pair(c.outW, c.outH))
            << c.w << "x" << c.h << " at " << c.pixelHeight;
    }
}

TEST_F(HVNDIOutputTest, ASenderRefusedTakesTheNextNameAndNineteenRefusalsGiveNone) {
    // One refusal uses up the plain name, so the second attempt carries the suffix "(2)" and
    // succeeds.
    network.setScript({{"refuseSenders", 1}});
    std::shared_ptr<HVNDIOutput> output = HVNDIOutput::initWithHeight(720, kStereo, ndi);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(sender(0)["name"], "Halvo Vida");
    EXPECT_EQ(sender(0)["refused"], true);
    EXPECT_EQ(sender(1)["name"], "Halvo Vida (2)");
    EXPECT_EQ(sender(1)["refused"], false);
    EXPECT_EQ(sender(1)["clockVideo"], true);
    EXPECT_EQ(sender(1)["clockAudio"], true);
    output->stopSending();
    output.reset();
    EXPECT_EQ(sender(1)["destroyed"], true);

    test::FakeNdiNetwork refusing;
    refusing.install();
    // Nineteen refusals match kMaxSenderAttempts. The first attempt has no number, so the last
    // one, at index 18, is "Halvo Vida (19)".
    refusing.setScript({{"refuseSenders", 19}});
    EXPECT_EQ(HVNDIOutput::initWithHeight(720, kStereo, ndi), nullptr);
    const Value tried = refusing.sent()["senders"];
    ASSERT_EQ(tried.size(), 19u);
    EXPECT_EQ(tried[18]["name"], "Halvo Vida (19)");
}

TEST_F(HVNDIOutputTest, FramesAreSentAsUYVYAtTheChosenHeightAndTheLastIsGivenUpAtTheEnd) {
    network.setScript({{"connections", 1}});
    std::shared_ptr<HVNDIOutput> output = HVNDIOutput::initWithHeight(720, kStereo, ndi);
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->haveConnections());
    media::PixelBufferRef program = media::PixelBuffer::create(1920, 1080, media::fourCC("BGRA"));
    program->lockBaseAddress(false);
    for (int y = 0; y < 1080; ++y) {
        // Rows are stepped by bytesPerRow, which may be larger than 1920 * 4.
        std::uint8_t* row = program->baseAddress() + y * program->bytesPerRow();
        for (int x = 0; x < 1920; ++x) {
            row[x * 4 + 0] = 0, row[x * 4 + 1] = 0, row[x * 4 + 2] = 255, row[x * 4 + 3] = 255;  // red
        }
    }
    program->unlockBaseAddress(false);
    for (int i = 0; i < 3; ++i) output->sendFrame(program);
    const Value sent = sender();
    EXPECT_EQ(sent["videoFrames"], 3);
    EXPECT_EQ(sent["width"], 1280);
    EXPECT_EQ(sent["height"], 720);
    EXPECT_EQ(sent["fourcc"], "UYVY");
    // UYVY takes two bytes a pixel, so 1280 pixels need at least 2560; a pool buffer may pad its
    // rows beyond that.
    EXPECT_GE(sent["stride"].get<int>(), 2560);
    // The bytes of a UYVY pair run Cb, Y, Cr, Y, which is why Cr is read at index 2 and Cb at
    // index 0.
    EXPECT_GT(sent["centre"][2].get<int>(), 200);  // Cr of red
    EXPECT_LT(sent["centre"][0].get<int>(), 128);  // Cb of red

    // The height can change while the sender lives: the next frame goes out at 540 through the
    // same sender.
    output->setPixelHeight(540);
    output->sendFrame(program);
    EXPECT_EQ(sender()["height"], 540);
    output->stopSending();
    output.reset();
    // Frames are sent asynchronously, so one empty send at the end makes the runtime let go of the
    // last picture before its buffer is released.
    EXPECT_EQ(sender()["emptyFrames"], 1);
    EXPECT_EQ(sender()["destroyed"], true);
}

TEST_F(HVNDIOutputTest, AFifthBlockDropsTheOldestWaitingAndTheOneBeingSentIsSentOnce) {
    network.setScript({{"stuckAudio", true}});
    std::shared_ptr<HVNDIOutput> output = HVNDIOutput::initWithHeight(720, kStereo, ndi);
    ASSERT_NE(output, nullptr);
    // 441 stereo instants are 10 ms at 44100 Hz: 882 floats, or 3528 bytes.
    auto block = [](float value) { return std::vector<float>(2 * 441, value); };
    std::vector<std::vector<float>> blocks = {block(0.1f), block(0.2f), block(0.3f), block(0.4f), block(0.5f)};
    output->audioSampleBuffer(blocks[0].data(), blocks[0].size() * 4);
    ASSERT_TRUE(waitUntil([&] { return sender()["stuck"] == true; }));  // the first block is in its send
    for (int i = 1; i < 4; ++i) output->audioSampleBuffer(blocks[i].data(), blocks[i].size() * 4);
    // The block inside its send still counts as waiting, so 0.1 to 0.4 fill the queue of four.
    EXPECT_EQ(output->audioBlocksWaiting(), 4u);
    output->audioSampleBuffer(blocks[4].data(), blocks[4].size() * 4);
    // 0.2 and 0.3 are never sent. 0.1 has left the count too, but its send is already under way
    // and still completes, which makes three sends in all.
    EXPECT_EQ(output->audioBlocksWaiting(), 2u);  // 0.4 and 0.5
    network.setScript({{"stuckAudio", false}});
    ASSERT_TRUE(waitUntil([&] { return sender()["audioBlocks"] == 3; }));
    // A block can still be counted just after its send is recorded, so the empty queue needs a
    // wait of its own.
    ASSERT_TRUE(waitUntil([&] { return output->audioBlocksWaiting() == 0; }));
    const Value sent = sender();
    EXPECT_EQ(sent["audioBlocks"], 3);  // 0.1 (once), 0.4, 0.5
    EXPECT_FLOAT_EQ(sent["firstSample"].get<float>(), 0.5f);
    EXPECT_EQ(sent["samples"], 441);
    EXPECT_EQ(sent["channels"], 2);
    EXPECT_EQ(sent["sampleRate"], 44100);
    output->stopSending();
}

TEST_F(HVNDIOutputTest, StoppingWhileAnAudioSendIsStuckLeavesTheSenderToTheThread) {
    network.setScript({{"stuckAudio", true}});
    std::shared_ptr<HVNDIOutput> output = HVNDIOutput::initWithHeight(720, kStereo, ndi);
    ASSERT_NE(output, nullptr);
    std::vector<float> samples(2 * 441, 0.25f);
    output->audioSampleBuffer(samples.data(), samples.size() * 4);
    // Stopping earlier could end the thread before it entered the send, and the case under test
    // would not arise.
    ASSERT_TRUE(waitUntil([&] { return sender()["stuck"] == true; }));
    output->stopSending();  // gives up after about a second
    output.reset();
    EXPECT_EQ(sender()["destroyed"], false);  // the thread is still inside the send
    network.setScript({{"stuckAudio", false}});
    // Once released, the thread leaves its send and drops the last reference, which destroys the
    // sender without the output.
    EXPECT_TRUE(waitUntil([&] { return sender()["destroyed"] == true; }));
    EXPECT_EQ(sender()["audioBlocks"], 1);
}

}  // namespace
}  // namespace hv
