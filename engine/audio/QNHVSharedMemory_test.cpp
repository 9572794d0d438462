#include "engine/audio/QNHVSharedMemory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "tests/support/LogLines.h"
#include "tests/support/TestEnv.h"

namespace hv {
namespace {

// M = nominal + 1052: records live in [28, M).
constexpr std::uint32_t kNominal = 256;
constexpr std::uint32_t kM = kNominal + 1052;

std::unique_ptr<QNHVSharedAudioDataQueue> privateQueue(std::uint32_t nominal = kNominal) {
    auto queue = QNHVSharedAudioDataQueue::queueWithName(std::nullopt, nominal, true, false);
    EXPECT_TRUE(queue);
    return queue;
}

struct Record {
    std::int32_t numBytes = 0, numPackets = 0;
    std::uint64_t timeStamp = 0;
    std::vector<std::uint8_t> data;
    std::vector<AudioStreamPacketDescription> descs;
};

std::optional<Record> read(QNHVSharedAudioDataQueue& queue) {
    Record r;
    const AudioStreamPacketDescription* descs = nullptr;
    const std::uint8_t* data = queue.nextAudioPacket(&r.numBytes, &r.numPackets, &r.timeStamp, &descs);
    if (!data) return std::nullopt;
    r.data.assign(data, data + r.numBytes);
    if (descs) r.descs.assign(descs, descs + r.numPackets);
    return r;
}

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(first + i);
    return v;
}

TEST(QNHVSharedMemory, HeaderAndRecordMatchTheGoldenLayout) {
    auto queue = privateQueue();
    queue->setSampleRate(44100);
    queue->setRecording(true);
    queue->setSyncedStartupTime(0x0102030405060708ull);
    const AudioStreamPacketDescription descs[2] = {{0x1122334455667788ll, 0xAABBCCDD, 3}, {5, 6, 7}};
    const std::vector<std::uint8_t> audio = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4};
    ASSERT_TRUE(queue->doenqueueAudioPackets(audio.data(), 2, 5, 0x8877665544332211ull, descs));

    const std::uint32_t length = 24 + 32 + 5;
    const std::vector<std::uint8_t> golden = {
        // header: put, take, bytes queued, sample rate, recording, 3 unused, synced start-up time
        28 + length, 0, 0, 0, 28, 0, 0, 0, length, 0, 0, 0, 0x44, 0xAC, 0, 0, 1, 0, 0, 0,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        // record: magic, numBytes, numPackets, flag, 3 not written, time stamp
        0xAA, 0xFA, 0x0B, 0xB0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
        // two packet descriptions: start offset, variable frames, data byte size
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 3, 0, 0, 0,
        5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0,
        // audio
        0xE0, 0xE1, 0xE2, 0xE3, 0xE4};
    const std::vector<std::uint8_t> actual(queue->sharedMemory(), queue->sharedMemory() + golden.size());
    EXPECT_EQ(actual, golden);
    EXPECT_EQ(queue->maxDataSize(), kM);
    EXPECT_EQ(queue->sharedSize(), kM + 1024);

    const auto record = read(*queue);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->data, audio);
    EXPECT_EQ(record->timeStamp, 0x8877665544332211ull);
    ASSERT_EQ(record->descs.size(), 2u);
    EXPECT_EQ(record->descs[0].mStartOffset, 0x1122334455667788ll);
    EXPECT_EQ(record->descs[1].mDataByteSize, 7u);
    // Read: the magic is gone, the take head moved on, nothing queued.
    EXPECT_EQ(std::vector<std::uint8_t>(queue->sharedMemory() + 28, queue->sharedMemory() + 32),
              std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(queue->takeHead(), 28 + length);
    EXPECT_TRUE(queue->queueEmpty());
    EXPECT_EQ(queue->sampleRate(), 44100u);
    EXPECT_TRUE(queue->recordingStatus());
    EXPECT_EQ(queue->syncedStartupTime(), 0x0102030405060708ull);
}

TEST(QNHVSharedMemory, TheRingFillsWrapsAndTheReaderFollows) {
    test::LogLines log;
    auto queue = privateQueue();
    // Nine records of 24 + 100 bytes: put at 1144. One of 24 + 156 bytes would
    // pass M although the ring holds room for it: with take at 28 it cannot wrap.
    const std::vector<std::uint8_t> audio = bytes(100, 1), larger = bytes(156, 1);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 25, 100, std::uint64_t(i), nullptr));
    EXPECT_EQ(queue->putHead(), 28u + 9 * 124);
    EXPECT_FALSE(queue->enqueueAudioPackets(larger.data(), 39, 156, 50, nullptr));
    EXPECT_TRUE(log.contains("queue full. can't wrap because take is at beginning."));
    EXPECT_TRUE(log.contains("queue had no room to enqueue packets"));

    // Two read: the writer wraps to 28 and the reader follows when the old
    // position holds no magic.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(read(*queue)->timeStamp, std::uint64_t(i));
    ASSERT_TRUE(queue->enqueueAudioPackets(larger.data(), 39, 156, 100, nullptr));
    EXPECT_EQ(queue->putHead(), 28u + 180);
    EXPECT_GT(queue->queueFullness(), 0.8);
    // No more room between put and take.
    EXPECT_FALSE(queue->enqueueAudioPackets(audio.data(), 25, 100, 101, nullptr));
    EXPECT_TRUE(log.contains("no space in queue."));
    std::vector<std::uint64_t> order;
    while (auto r = read(*queue)) order.push_back(r->timeStamp);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 100}));
    EXPECT_TRUE(queue->queueEmpty());

    // Blocks of nothing are refused.
    EXPECT_FALSE(queue->enqueueAudioPackets(audio.data(), 0, 100, 0, nullptr));
    EXPECT_FALSE(queue->enqueueAudioPackets(audio.data(), 25, 0, 0, nullptr));
    // A block larger than the whole ring.
    const std::vector<std::uint8_t> huge(kM, 0);
    EXPECT_FALSE(queue->enqueueAudioPackets(huge.data(), 1, std::int32_t(kM), 0, nullptr));
    EXPECT_TRUE(log.contains("queue can't fit"));
    // Deferred: written just before that ordinary line.
    EXPECT_TRUE(log.contains("numBytes was < 1 || numPackets < 1"));
}

TEST(QNHVSharedMemory, AMissingMagicStopsReadingUntilTheNextReset) {
    test::LogLines log;
    auto queue = privateQueue();
    const std::vector<std::uint8_t> audio = bytes(8, 1);
    ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 2, 8, 1, nullptr));
    queue->sharedMemory()[28] = 0;  // the magic of the only record
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(read(*queue));
    EXPECT_TRUE(log.contains("nextAudioPacket invalid magic"));
    EXPECT_EQ(queue->takeHead(), 28u);
    queue->resetQueue();
    ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 2, 8, 2, nullptr));
    EXPECT_EQ(read(*queue)->timeStamp, 2u);
}

TEST(QNHVSharedMemory, ForgedRecordsAreNeverReadOutsideTheRingOrTheCopy) {
    test::LogLines log;
    struct Forgery {
        const char* what;
        std::function<void(std::uint8_t* record)> forge;
    };
    const std::vector<Forgery> forgeries = {
        {"negative numBytes", [](std::uint8_t* r) { std::int32_t v = -24; std::memcpy(r + 4, &v, 4); }},
        {"negative numPackets with descriptions",
         [](std::uint8_t* r) { std::int32_t v = -1000; std::memcpy(r + 8, &v, 4); r[12] = 1; }},
        {"descriptions past the region",
         [](std::uint8_t* r) { std::int32_t v = 0x7fffffff; std::memcpy(r + 8, &v, 4); r[12] = 1; }},
        {"numBytes past the region", [](std::uint8_t* r) { std::int32_t v = kM; std::memcpy(r + 4, &v, 4); }},
        // Fits the region (M > nominal) but not the reader's copy of nominal size.
        {"numBytes over the nominal size",
         [](std::uint8_t* r) { std::int32_t v = kNominal + 1; std::memcpy(r + 4, &v, 4); }},
    };
    for (const Forgery& f : forgeries) {
        auto queue = privateQueue();
        const std::vector<std::uint8_t> audio = bytes(16, 1);
        ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 4, 16, 7, nullptr));
        f.forge(queue->sharedMemory() + 28);
        for (int pass = 0; pass < 2; ++pass) EXPECT_FALSE(read(*queue)) << f.what;
        EXPECT_EQ(queue->takeHead(), 28u) << f.what;
        queue->resetQueue();
        ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 4, 16, 8, nullptr));
        const auto record = read(*queue);
        ASSERT_TRUE(record) << f.what;
        EXPECT_EQ(record->data, audio) << f.what;
    }
    EXPECT_TRUE(log.contains("nextAudioPacket invalid record"));

    // A take head that another program moved outside the ring is taken for a wrap.
    auto queue = privateQueue();
    const std::vector<std::uint8_t> audio = bytes(16, 1);
    ASSERT_TRUE(queue->enqueueAudioPackets(audio.data(), 4, 16, 9, nullptr));
    const std::uint32_t farAway = 0xfffffff0u;
    std::memcpy(queue->sharedMemory() + 4, &farAway, 4);
    EXPECT_EQ(read(*queue)->timeStamp, 9u);
}

struct DriftCase {
    const char* what;
    std::int64_t drift;
    bool checkSyncBeforeSecond;
    std::vector<std::int32_t> packetsRead;  // packets of each record read after two blocks
    std::int64_t driftAfter;
};

TEST(QNHVSharedMemory, DriftIsCorrectedWithSilenceOrByDroppingPackets) {
    const std::vector<DriftCase> cases = {
        {"+3 inside the limit is left alone", 3, false, {1024, 1024}, 3},
        {"+3 after checkSync: silence first", 3, true, {1024, 3, 1024}, 0},
        {"-5000: the first block dropped, then whole blocks", -5000, false, {1024}, -3976},
        {"-5000 then checkSync: the second block dropped too", -5000, true, {}, -2952},
        {"+5000 beyond the limit: 5000 packets of silence at once", 5000, false, {5000, 1024, 1024}, 0},
    };
    for (const DriftCase& c : cases) {
        auto queue = privateQueue(4 << 20);
        queue->setSync(true);
        queue->setSyncSampleRate(44100);  // L = 4410
        queue->setLastDriftRate(c.drift);
        const std::vector<std::uint8_t> block(1024 * 8, 0x55);
        ASSERT_TRUE(queue->enqueueAudioPackets(block.data(), 1024, 1024 * 8, 1, nullptr)) << c.what;
        if (c.checkSyncBeforeSecond) queue->checkSync();
        ASSERT_TRUE(queue->enqueueAudioPackets(block.data(), 1024, 1024 * 8, 2, nullptr)) << c.what;
        std::vector<std::int32_t> packets;
        while (auto r = read(*queue)) {
            packets.push_back(r->numPackets);
            EXPECT_EQ(r->numBytes, r->numPackets * 8) << c.what;
            const bool silence = r->data.front() == 0;
            if (silence) {
                EXPECT_EQ(std::count(r->data.begin(), r->data.end(), 0), r->numBytes) << c.what;
            }
        }
        EXPECT_EQ(packets, c.packetsRead) << c.what;
        EXPECT_EQ(queue->lastDriftRate(), c.driftAfter) << c.what;
    }
    // Without sync the drift is not looked at.
    auto queue = privateQueue();
    queue->setLastDriftRate(-5000);
    const std::vector<std::uint8_t> block(64, 1);
    ASSERT_TRUE(queue->enqueueAudioPackets(block.data(), 8, 64, 1, nullptr));
    EXPECT_EQ(read(*queue)->numPackets, 8);
    queue->resetQueue();
    EXPECT_EQ(queue->lastDriftRate(), 0);
}

TEST(QNHVSharedMemory, TheRingFileIsPrivateAndTheOtherSideMapsItByPath) {
    test::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    std::string path;
    {
        auto reader = QNHVSharedAudioDataQueue::queueWithName(std::nullopt, kNominal, true, true);
        ASSERT_TRUE(reader);
        path = reader->filePath();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), runtime.path() / "halvovida/HVVX1_tmp");
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(std::uint64_t(info.st_size), std::uint64_t(kM) + 1024);

        auto writer = QNHVSharedAudioDataQueue::queueWithName(path, kNominal, false, true);
        ASSERT_TRUE(writer);
        const std::vector<std::uint8_t> audio = bytes(32, 9);
        ASSERT_TRUE(writer->enqueueAudioPackets(audio.data(), 4, 32, 77, nullptr));
        const auto record = read(*reader);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->data, audio);
        writer.reset();
        EXPECT_TRUE(std::filesystem::exists(path)) << "the writer's going removed the reader's ring";

        // A file shorter than the ring is not mapped.
        std::ofstream(runtime / "short") << "x";
        EXPECT_FALSE(QNHVSharedAudioDataQueue::queueWithName((runtime / "short").string(), kNominal, false, true));
        EXPECT_FALSE(QNHVSharedAudioDataQueue::queueWithName(std::nullopt, kNominal, false, true));
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the maker removes its ring file";
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace hv
