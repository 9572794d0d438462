#pragma once
// The shared-memory ring through which the call-recording agent hands the
// call's audio to the studio. The studio creates the ring file (mode 0600, in
// "HVVX1_tmp" of the private runtime folder) and reads; the agent opens it by
// path and writes. Both sides run the same rules on the shared header.
//
// Layout, little-endian. Header (28 bytes): put head (u32, 0), take head (u32,
// 4), bytes queued (i32, 8, changed only by atomic addition), sample rate (u32,
// 12), recording status (u8, 16), synced start-up time (u64, 20). Records from
// offset 28 up to M = nominal size + 1052; the region is M + 1024 bytes.
// Record: magic 0xB00BFAAA (u32), numBytes (i32), numPackets (i32), packet
// descriptions follow (u8 at 12), time stamp (u64 at 16), then numPackets × 16
// bytes of descriptions when flagged, then numBytes of audio.
//
// Only the writer moves the put head and only the reader the take head; a
// record becomes visible to the reader when the writer adds its length to the
// bytes queued, after the record is complete. The reader checks every record
// against the region and its private copy before it copies it: a record that
// would reach outside either is treated like a missing magic (logged, nothing
// read until the next reset).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace hv {

inline constexpr std::uint32_t kQNHVAudioRecordMagic = 0xB00BFAAA;
inline constexpr std::uint32_t kQNHVQueueHeaderSize = 28;
inline constexpr std::uint32_t kQNHVRecordHeaderSize = 24;
// The platform's audio packet description: start offset (i64), variable
// frames in packet (u32), data byte size (u32).
struct AudioStreamPacketDescription {
    std::int64_t mStartOffset = 0;
    std::uint32_t mVariableFramesInPacket = 0;
    std::uint32_t mDataByteSize = 0;
};
static_assert(sizeof(AudioStreamPacketDescription) == 16);

class QNHVSharedMemory {
public:
    // The folder of the ring files: "HVVX1_tmp" in the user's temporary folder.
    static std::filesystem::path tempFolder();
    // Deletes every file in that folder (symbolic links themselves, never
    // what they point to); answers how many were deleted.
    static int cleanupTempFiles();

    QNHVSharedMemory() = default;
    virtual ~QNHVSharedMemory();
    QNHVSharedMemory(const QNHVSharedMemory&) = delete;
    QNHVSharedMemory& operator=(const QNHVSharedMemory&) = delete;

    // A region of `size` + 1024 bytes. Shared: a file, made (named by a new
    // UUID in tempFolder()) when creating, else opened by its full path `name`.
    // Not shared: private memory. False when it cannot be made.
    bool initSharedMemoryNamed(const std::optional<std::string>& name, std::uint32_t size, bool create,
                               bool shared = true);

    std::uint8_t* sharedMemory() const { return mSharedMemory; }
    std::uint32_t maxDataSize() const { return mMaxDataSize; }
    std::uint32_t sharedSize() const { return mSharedSize; }
    const std::string& filePath() const { return mFilePath; }
    bool isShared() const { return mIsShared; }

protected:
    std::uint8_t* mSharedMemory = nullptr;
    std::uint32_t mMaxDataSize = 0;
    std::uint32_t mSharedSize = 0;
    int mFD = 0;
    std::string mFilePath;
    bool mIsShared = false;
    bool mCreated = false;
};

class QNHVSharedMemoryQueue : public QNHVSharedMemory {
public:
    static std::unique_ptr<QNHVSharedMemoryQueue> queueWithName(const std::optional<std::string>& name,
                                                                std::uint32_t size, bool create, bool shared = true);
    // Asks the base for `size` + 1052 bytes; a created queue is reset.
    bool initMemoryQueueNamed(const std::optional<std::string>& name, std::uint32_t size, bool create, bool shared);

    virtual void resetQueue();
    // Where a record of `n` bytes may be written, or none (logged).
    std::uint8_t* putHeadForBytes(std::uint32_t n);
    bool advancePutHeadBy(std::uint32_t n);
    // Where the next record stands (after following a wrap of the writer).
    std::uint8_t* nextTakeHead();
    bool advanceTakeHeadBy(std::uint32_t n);
    bool queueEmpty() const;
    double queueFullness() const;

    // Header fields.
    std::uint32_t putHead() const;
    std::uint32_t takeHead() const;
    std::int32_t bytesQueued() const;
    std::uint32_t sampleRate() const;
    void setSampleRate(std::uint32_t rate);
    bool recordingStatus() const;
    void setRecording(bool recording);
    std::uint64_t syncedStartupTime() const;
    void setSyncedStartupTime(std::uint64_t time);

protected:
    void setPutHead(std::uint32_t v);
    void setTakeHead(std::uint32_t v);
    void addBytesQueued(std::int32_t n);
    std::uint32_t magicAt(std::uint32_t offset) const;
};

class QNHVSharedAudioDataQueue : public QNHVSharedMemoryQueue {
public:
    static std::unique_ptr<QNHVSharedAudioDataQueue> queueWithName(const std::optional<std::string>& name,
                                                                   std::uint32_t size, bool create,
                                                                   bool shared = true);
    bool initMemoryQueueNamed(const std::optional<std::string>& name, std::uint32_t size, bool create, bool shared);

    void resetQueue() override;

    // The writer's side: one record, with drift correction while `sync` is on.
    bool enqueueAudioPackets(const void* data, std::int32_t numPackets, std::int32_t numBytes,
                             std::uint64_t timeStamp, const AudioStreamPacketDescription* packetDescs);
    bool doenqueueAudioPackets(const void* data, std::int32_t numPackets, std::int32_t numBytes,
                               std::uint64_t timeStamp, const AudioStreamPacketDescription* packetDescs);
    // The reader's side: the next record's audio in the private copy, or none.
    const std::uint8_t* nextAudioPacket(std::int32_t* numBytes, std::int32_t* numPackets, std::uint64_t* timeStamp,
                                        const AudioStreamPacketDescription** sampleDescs);

    void setSyncSampleRate(std::uint32_t rate) { mSampleRate = rate; }
    void checkSync() { mCheckSync = true; }
    bool sync() const { return mSync; }
    void setSync(bool on) { mSync = on; }
    // The drift in packets that the writer measured (positive: too few written).
    std::int64_t lastDriftRate() const { return mLastDriftRate; }
    void setLastDriftRate(std::int64_t packets) { mLastDriftRate = packets; }
    std::uint64_t bytesAddedToAudioQueue() const { return mBytesAddedToAudioQueue; }

private:
    std::string trackName() const;
    bool mCheckSync = false;
    std::int64_t mLastDriftRate = 0;
    std::vector<std::uint8_t> mLocalCopy;
    std::uint64_t mBytesAddedToAudioQueue = 0;
    std::uint32_t mSampleRate = 0;
    bool mSync = false;
};

}  // namespace hv
