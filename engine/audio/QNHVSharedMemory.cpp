/*
 * Carries audio records between two processes through one mapped region, or through private zeroed
 * memory when sharing is off. The lowest layer makes, opens and releases the region; the middle
 * one keeps two byte offsets and a byte count in its header; the top one frames audio as records.
 * A write asks for space, fills it in, then advances the put head, which also publishes the
 * record; a read finds the record at the take head, checks and copies it, then advances the take
 * head. A record is never split at the end of the ring: the writer starts again behind the header,
 * and the reader infers this from the absent magic.
 */
#include "engine/audio/QNHVSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/HalvoLogger.h"
#include "platform/foundation/Paths.h"

namespace hv {

// Numbers are copied into the region in native byte order, so a big-endian build would write a
// different layout.
static_assert(std::endian::native == std::endian::little, "the ring's layout is little-endian");

namespace fs = std::filesystem;

namespace shared_ring {

// Slack behind the last ring offset. A take head standing exactly at M can still have a 24-byte
// record header read there without leaving the mapping.
constexpr std::uint32_t kExtraRegionBytes = 1024;
// Added to the nominal size to give M. A size of 1000 gives M = 2052, a region of 3076 bytes, and
// 2024 bytes for records after the 28-byte header.
constexpr std::uint32_t kQueueExtraBytes = 1052;

// Makes a random version 4 UUID in upper case, which serves as the file name when the creator
// gives none.
std::string newUUIDString() {
    unsigned char b[16];
    if (getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        for (unsigned char& x : b) x = static_cast<unsigned char>(std::rand());
    }
    // The high four bits become the version, the top two bits of byte 8 the variant: 0xFF turns
    // into 0x4F here and into 0xBF below.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Views a header field in place as an atomic, so that both processes work on the same word. The
// offset must suit T's alignment, which the 32-bit fields at 0, 4, 8 and 12 do.
template <class T>
std::atomic_ref<T> field(std::uint8_t* base, std::uint32_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// Copies instead of dereferencing because the address may be unaligned: the 64-bit start-up time
// sits at offset 20, and a record starts wherever the previous one ended, which can be an odd
// offset.
template <class T>
T readAt(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void writeAt(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace shared_ring

using namespace shared_ring;

// --- Shared memory ----------------------------------------------------------------

fs::path QNHVSharedMemory::tempFolder() { return paths::runtimeDir() / "HVVX1_tmp"; }

// A folder that does not exist yields an empty iteration and the answer 0. A ring that is already
// mapped goes on working after its file is deleted, but can no longer be opened by path, so this
// belongs before rings are handed out.
int QNHVSharedMemory::cleanupTempFiles() {
    std::error_code ec;
    int removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(tempFolder(), ec)) {
        const fs::file_status status = entry.symlink_status(ec);
        if (ec || fs::is_directory(status)) continue;
        // False without an error means the file had already gone; that is neither counted nor
        // logged.
        if (fs::remove(entry.path(), ec)) {
            ++removed;
        } else if (ec) {
            HalvoLog("QNHVSharedMemory cannot delete %s: %s", entry.path().c_str(), ec.message().c_str());
        }
    }
    return removed;
}

// Also clears up after an initialisation that failed halfway, since each resource is tested on its
// own.
QNHVSharedMemory::~QNHVSharedMemory() {
    if (mSharedMemory) {
        if (mIsShared)
            munmap(mSharedMemory, mSharedSize);
        else
            std::free(mSharedMemory);
    }
    // 0 stands for "no file", the initial value of mFD; a private region keeps it.
    if (mFD > 0) {
        close(mFD);
        // Only the side that made the file removes it: the other side's
        // going must not take the ring from under its maker.
        if (mCreated) unlink(mFilePath.c_str());
    }
}

// Fills in the members step by step and leaves them as they are on failure, for the destructor to
// release. `size` + 1024 must fit in 32 bits; initMemoryQueueNamed checks that before it calls
// here.
bool QNHVSharedMemory::initSharedMemoryNamed(const std::optional<std::string>& name, std::uint32_t size, bool create,
                                             bool shared) {
    if (!name && !create) return false;
    std::string path = name ? *name : newUUIDString();
    if (shared && create) {
        std::error_code ec;
        fs::create_directories(tempFolder(), ec);
        if (ec) HalvoLog("Couldn't not make directory at %s %s", path.c_str(), ec.message().c_str());
        // create_directories obeys the umask and leaves an existing folder's mode alone, so the
        // mode is set explicitly each time.
        chmod(tempFolder().c_str(), 0700);
        path = (tempFolder() / path).string();
    }
    HalvoLog("temp file is %s", path.c_str());
    mMaxDataSize = size;
    mSharedSize = size + kExtraRegionBytes;
    mFilePath = path;
    mIsShared = shared;
    if (!shared) {
        // Zeroed like a freshly extended file, so header fields that no reset touches, such as the
        // sample rate, start at 0 either way.
        mSharedMemory = static_cast<std::uint8_t*>(std::calloc(mSharedSize, 1));
        return mSharedMemory != nullptr;
    }
    if (create) {
        // O_EXCL makes an existing file of that name an error, so a creator cannot take over and
        // reset a ring in use.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            HalvoLog("Could not open shared file for creating %d %d", fd, errno);
            return false;
        }
        mFD = fd;
        // Set before the file is extended, so that a failure from here on still removes it in the
        // destructor.
        mCreated = true;
        if (ftruncate(fd, off_t(mSharedSize)) != 0) {
            HalvoLog("Couldn't extend shared file. probably disk full");
            return false;
        }
    } else {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            HalvoLog("Could not open shared file %s %d %d", path.c_str(), fd, errno);
            return false;
        }
        mFD = fd;
        struct stat info {};
        // A file shorter than the region would fault on access beyond its end.
        if (fstat(fd, &info) != 0 || info.st_size < off_t(mSharedSize)) {
            HalvoLog("Could not open shared file %s: shorter than %u bytes", path.c_str(), mSharedSize);
            return false;
        }
    }
    void* region = mmap(nullptr, mSharedSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFD, 0);
    if (region == MAP_FAILED) return false;
    mSharedMemory = static_cast<std::uint8_t*>(region);
    return true;
}

// --- The ring ---------------------------------------------------------------------------

std::unique_ptr<QNHVSharedMemoryQueue> QNHVSharedMemoryQueue::queueWithName(const std::optional<std::string>& name,
                                                                            std::uint32_t size, bool create,
                                                                            bool shared) {
    // If initialisation fails, the half-made queue is destroyed on return, which closes and
    // removes what it had made.
    auto queue = std::make_unique<QNHVSharedMemoryQueue>();
    if (!queue->initMemoryQueueNamed(name, size, create, shared)) return nullptr;
    return queue;
}

bool QNHVSharedMemoryQueue::initMemoryQueueNamed(const std::optional<std::string>& name, std::uint32_t size,
                                                 bool create, bool shared) {
    // Keeps both later additions from wrapping round to a tiny region with a huge nominal size.
    if (size > UINT32_MAX - kQueueExtraBytes - kExtraRegionBytes) return false;
    if (!initSharedMemoryNamed(name, size + kQueueExtraBytes, create, shared)) return false;
    // Only the creator resets: an opener doing so would discard records already queued. The
    // qualified call bypasses the override, so just the shared header is set here.
    if (create) QNHVSharedMemoryQueue::resetQueue();
    return true;
}

// Moves the heads of both sides, so neither may be in the middle of a record. The record bytes
// themselves stay as they were.
void QNHVSharedMemoryQueue::resetQueue() {
    setPutHead(kQNHVQueueHeaderSize);
    setTakeHead(kQNHVQueueHeaderSize);
    field<std::int32_t>(mSharedMemory, 8).store(0, std::memory_order_release);
}

std::uint32_t QNHVSharedMemoryQueue::putHead() const {
    return field<std::uint32_t>(mSharedMemory, 0).load(std::memory_order_acquire);
}
std::uint32_t QNHVSharedMemoryQueue::takeHead() const {
    return field<std::uint32_t>(mSharedMemory, 4).load(std::memory_order_acquire);
}
std::int32_t QNHVSharedMemoryQueue::bytesQueued() const {
    return field<std::int32_t>(mSharedMemory, 8).load(std::memory_order_acquire);
}
void QNHVSharedMemoryQueue::setPutHead(std::uint32_t v) {
    field<std::uint32_t>(mSharedMemory, 0).store(v, std::memory_order_release);
}
void QNHVSharedMemoryQueue::setTakeHead(std::uint32_t v) {
    field<std::uint32_t>(mSharedMemory, 4).store(v, std::memory_order_release);
}
// Writer and reader both change this count, so a separate load and store could lose the other
// side's update.
void QNHVSharedMemoryQueue::addBytesQueued(std::int32_t n) {
    field<std::int32_t>(mSharedMemory, 8).fetch_add(n, std::memory_order_acq_rel);
}
std::uint32_t QNHVSharedMemoryQueue::sampleRate() const {
    // Relaxed suffices because the rate does not announce other data; the heads and the byte count
    // carry the ordering.
    return field<std::uint32_t>(mSharedMemory, 12).load(std::memory_order_relaxed);
}
void QNHVSharedMemoryQueue::setSampleRate(std::uint32_t rate) {
    field<std::uint32_t>(mSharedMemory, 12).store(rate, std::memory_order_relaxed);
}
bool QNHVSharedMemoryQueue::recordingStatus() const { return mSharedMemory[16] != 0; }
void QNHVSharedMemoryQueue::setRecording(bool recording) { mSharedMemory[16] = recording ? 1 : 0; }
std::uint64_t QNHVSharedMemoryQueue::syncedStartupTime() const { return readAt<std::uint64_t>(mSharedMemory + 20); }
void QNHVSharedMemoryQueue::setSyncedStartupTime(std::uint64_t time) { writeAt(mSharedMemory + 20, time); }

std::uint32_t QNHVSharedMemoryQueue::magicAt(std::uint32_t offset) const {
    return readAt<std::uint32_t>(mSharedMemory + offset);
}

// Finds one unbroken stretch of `n` bytes, wrapping to the front if the tail is too short. Nothing
// is reserved: the caller fills the bytes and then calls advancePutHeadBy with the same `n`. With
// M = 2052, put 1900, take 500 and n = 200, the end would be 2100, so the put head moves to 28 and
// the 472 bytes before the take head suffice.
std::uint8_t* QNHVSharedMemoryQueue::putHeadForBytes(std::uint32_t n) {
    const std::uint32_t M = mMaxDataSize;
    const std::int32_t queued = bytesQueued();
    std::uint32_t put = putHead();
    const std::uint32_t take = takeHead();
    // A first filter only: the count leaves out the header and any stretch skipped at a wrap, so
    // the positions still have to be checked below. The 64-bit subtraction keeps an odd count in
    // the shared header from overflowing.
    if (std::int64_t(M) - queued <= std::int64_t(n)) {
        HalvoLog("memory[0x%lx] queue can't fit 0x%x bytes. mBytesInQueue is 0x%x. take 0x%x put 0%x",
                 (unsigned long)mSharedMemory, n, queued, take, put);
        return nullptr;
    }
    if (std::uint64_t(put) + n > M) {
        // With the take head at the front, a wrap would put the new record over the next one to be
        // read, or make both heads equal.
        if (take == kQNHVQueueHeaderSize) {
            HalvoLog("memory[0x%lx] queue full. can't wrap because take is at beginning.", (unsigned long)mSharedMemory);
            return nullptr;
        }
        put = kQNHVQueueHeaderSize;
        // Stored at once, even if the space check below then refuses. The reader needs no notice:
        // it finds no magic at its own position and follows to the front.
        setPutHead(put);
    }
    if (take > put) {
        // Strictly greater, so the put head cannot land on the take head; equal heads would make a
        // full ring look empty. With put 28 and take 500, at most 471 bytes are granted.
        if (take - put > n) return mSharedMemory + put;
        HalvoLog("memory[0x%lx] no space in queue.", (unsigned long)mSharedMemory);
        return nullptr;
    }
    if (std::uint64_t(put) + n <= M) return mSharedMemory + put;
    HalvoLog("memory[0x%lx] data too big for queue", (unsigned long)mSharedMemory);
    return nullptr;
}

// Publishes a finished record, so it must come after the last byte is written. The head moves
// first and the count last, because a positive count is what tells the reader that a record is
// there.
bool QNHVSharedMemoryQueue::advancePutHeadBy(std::uint32_t n) {
    const std::uint32_t put = putHead();
    if (std::uint64_t(put) + n > mMaxDataSize) {
        HalvoLog("memory[0x%lx] error: advancePutHeadBy %d advancing putHead off end of memory queue",
                 (unsigned long)mSharedMemory, int(n));
        return false;
    }
    setPutHead(put + n);
    addBytesQueued(std::int32_t(n));
    return true;
}

bool QNHVSharedMemoryQueue::advanceTakeHeadBy(std::uint32_t n) {
    const std::uint32_t take = takeHead();
    if (std::uint64_t(take) + n > mMaxDataSize) {
        HalvoLog("memory[0x%lx] error: advanceTakeHeadBy %d advancing takeHead off end of memory queue",
                 (unsigned long)mSharedMemory, int(n));
        return false;
    }
    // Erased while the record still belongs to the reader. Otherwise, after a later wrap, the old
    // magic could pass for a live record and keep the reader from returning to the front.
    writeAt<std::uint32_t>(mSharedMemory + take, 0);
    setTakeHead(take + n);
    addBytesQueued(-std::int32_t(n));
    return true;
}

// Only looks up the position, though it may move the take head to the front. Missing magic counts
// as a wrap only while bytes are queued; in an empty ring the head must wait where it is, since
// the next record may be written there.
std::uint8_t* QNHVSharedMemoryQueue::nextTakeHead() {
    std::uint32_t take = takeHead();
    // The take head may stand anywhere up to M: a record header there is
    // still inside the region. One beyond (a writer that broke the rules)
    // is taken for a wrap.
    if (take < kQNHVQueueHeaderSize || take > mMaxDataSize ||
        (bytesQueued() > 0 && magicAt(take) != kQNHVAudioRecordMagic)) {
        take = kQNHVQueueHeaderSize;
        setTakeHead(take);
    }
    return mSharedMemory + take;
}

bool QNHVSharedMemoryQueue::queueEmpty() const { return bytesQueued() < 1; }

// Distance between the heads as a share of M. After a wrap the usable length is added: put 100,
// take 2000 and M = 2052 give -1900 + 2024 = 124 bytes, about 0.06. The stretch skipped at the end
// counts as used.
double QNHVSharedMemoryQueue::queueFullness() const {
    const std::uint32_t put = putHead(), take = takeHead();
    double used = double(put) - double(take);
    if (put < take) used += double(mMaxDataSize) - kQNHVQueueHeaderSize;
    return used / double(mMaxDataSize);
}

// --- Audio records -------------------------------------------------------------------------

std::unique_ptr<QNHVSharedAudioDataQueue> QNHVSharedAudioDataQueue::queueWithName(
    const std::optional<std::string>& name, std::uint32_t size, bool create, bool shared) {
    auto queue = std::make_unique<QNHVSharedAudioDataQueue>();
    if (!queue->initMemoryQueueNamed(name, size, create, shared)) return nullptr;
    return queue;
}

bool QNHVSharedAudioDataQueue::initMemoryQueueNamed(const std::optional<std::string>& name, std::uint32_t size,
                                                    bool create, bool shared) {
    if (!QNHVSharedMemoryQueue::initMemoryQueueNamed(name, size, create, shared)) return false;
    // Sets the largest body, descriptions plus audio, that nextAudioPacket accepts. The ring
    // itself is larger than `size`, so a body may fit there and still be refused by the reader.
    mLocalCopy.assign(size, 0);
    return true;
}

// Forgets pending drift and the byte total along with the queued records; the sync switch and its
// sample rate are kept.
void QNHVSharedAudioDataQueue::resetQueue() {
    QNHVSharedMemoryQueue::resetQueue();
    mBytesAddedToAudioQueue = 0;
    mCheckSync = false;
    mLastDriftRate = 0;
}

std::string QNHVSharedAudioDataQueue::trackName() const { return fs::path(mFilePath).filename().string(); }

// Writes one record without drift correction. Null `data` means silence: the audio bytes are
// zeroed. On failure nothing is published and the byte total stays unchanged.
bool QNHVSharedAudioDataQueue::doenqueueAudioPackets(const void* data, std::int32_t numPackets, std::int32_t numBytes,
                                                     std::uint64_t timeStamp,
                                                     const AudioStreamPacketDescription* packetDescs) {
    if (numPackets < 0 || numBytes < 0) return false;
    const std::uint64_t descBytes = packetDescs ? 16ull * std::uint64_t(numPackets) : 0;
    // Summed in 64 bits and checked before narrowing. 512 packets with 4096 bytes of audio take
    // 4120 bytes, or 12312 with descriptions.
    const std::uint64_t length = kQNHVRecordHeaderSize + descBytes + std::uint64_t(numBytes);
    std::uint8_t* at = length > UINT32_MAX ? nullptr : putHeadForBytes(std::uint32_t(length));
    if (!at) {
        HalvoLog("queue had no room to enqueue packets");
        return false;
    }
    writeAt<std::uint32_t>(at, kQNHVAudioRecordMagic);
    writeAt<std::int32_t>(at + 4, numBytes);
    writeAt<std::int32_t>(at + 8, numPackets);
    at[12] = packetDescs ? 1 : 0;
    writeAt<std::uint64_t>(at + 16, timeStamp);
    std::uint8_t* body = at + kQNHVRecordHeaderSize;
    if (packetDescs) std::memcpy(body, packetDescs, descBytes);
    if (data)
        std::memcpy(body + descBytes, data, std::size_t(numBytes));
    else
        std::memset(body + descBytes, 0, std::size_t(numBytes));
    if (!advancePutHeadBy(std::uint32_t(length))) return false;
    // Counts audio alone, inserted silence included, without headers or descriptions.
    mBytesAddedToAudioQueue += std::uint64_t(numBytes);
    return true;
}

// With sync on, corrects the stream by the drift set through setLastDriftRate: silence goes in
// ahead of the data when too little was written, packets are dropped when too much was. The
// correction is subtracted from the stored drift, so it is not applied twice.
bool QNHVSharedAudioDataQueue::enqueueAudioPackets(const void* data, std::int32_t numPackets, std::int32_t numBytes,
                                                   std::uint64_t timeStamp,
                                                   const AudioStreamPacketDescription* packetDescs) {
    if (numPackets < 1 || numBytes < 1) {
        HalvoLogDeferred("numBytes was < 1 || numPackets < 1");
        return false;
    }
    if (!mSync) return doenqueueAudioPackets(data, numPackets, numBytes, timeStamp, packetDescs);
    // A tenth of a second when a packet is one frame: 48000 gives 4800. Smaller drift is tolerated
    // until checkSync() is called; from then on nonzero drift is corrected until the queue is
    // reset.
    const std::int64_t limit = mSampleRate / 10;
    // An average when packets vary in size; integer division drops a remainder.
    const std::int32_t bytesPerPacket = numBytes / numPackets;
    const std::int64_t drift = mLastDriftRate;
    const std::string track = trackName();
    if (drift > limit || (drift > 0 && mCheckSync)) {
        HalvoLogDeferred("track[%s] detected drift:  %d", track.c_str(), int(drift));
        // A drift of 6000 packets at 8 bytes each asks for 48000 bytes of zeros. They form a
        // record of their own, with the same time stamp as the data that follows.
        const std::int64_t silenceBytes = drift * bytesPerPacket;
        HalvoLogDeferred("track[%s] going to do %d bytes of silence", track.c_str(), int(silenceBytes));
        if (silenceBytes <= INT32_MAX && drift <= INT32_MAX)
            doenqueueAudioPackets(nullptr, std::int32_t(drift), std::int32_t(silenceBytes), timeStamp, nullptr);
        mLastDriftRate -= drift;
        HalvoLogDeferred("track[%s] drift now:  %d", track.c_str(), int(mLastDriftRate));
        if (mLastDriftRate > 0) {
            mCheckSync = true;
            return true;
        }
        return doenqueueAudioPackets(data, numPackets, numBytes, timeStamp, packetDescs);
    }
    if (drift < -limit || (drift < 0 && mCheckSync)) {
        HalvoLogDeferred("track[%s] detected negative drift: %d", track.c_str(), int(drift));
        // At most this whole buffer goes; the rest of the drift waits for later calls. A drift of
        // -5000 with 512 packets drops all of them and leaves -4488, which is within a limit of
        // 4800 and is then left alone unless checkSync() was called.
        const std::int32_t dropped = std::int32_t(std::min<std::int64_t>(-drift, numPackets));
        numPackets -= dropped;
        // Shortens the buffer from its end, as `data` still points to the first packet. With -300
        // pending, 512 packets of 8 bytes become 212 packets and 1696 bytes.
        numBytes -= dropped * bytesPerPacket;
        mLastDriftRate += dropped;
        if (numPackets == 0) return true;
        return doenqueueAudioPackets(data, numPackets, numBytes, timeStamp, packetDescs);
    }
    return doenqueueAudioPackets(data, numPackets, numBytes, timeStamp, packetDescs);
}

// Copies the record out before freeing its space, so the writer may reuse the ring at once. The
// returned audio and descriptions point into the private copy and last until the next call. The
// byte count is not consulted here; queueEmpty() tells an empty ring from a bad record. Only
// `sampleDescs` may be null.
const std::uint8_t* QNHVSharedAudioDataQueue::nextAudioPacket(std::int32_t* numBytes, std::int32_t* numPackets,
                                                              std::uint64_t* timeStamp,
                                                              const AudioStreamPacketDescription** sampleDescs) {
    const std::uint8_t* record = nextTakeHead();
    const std::uint32_t take = std::uint32_t(record - mSharedMemory);
    if (readAt<std::uint32_t>(record) != kQNHVAudioRecordMagic) {
        HalvoLog("nextAudioPacket invalid magic");
        return nullptr;
    }
    const std::int32_t bytes = readAt<std::int32_t>(record + 4);
    const std::int32_t packets = readAt<std::int32_t>(record + 8);
    const bool hasDescs = record[12] == 1;
    if (bytes == 0) return nullptr;
    // The writer is another program: a record must lie inside the ring and fit the copy.
    const std::int64_t descBytes = hasDescs ? 16 * std::int64_t(packets) : 0;
    // 64-bit arithmetic, as 16 times a large packet count would overflow 32 bits and could slip
    // past the check below.
    const std::int64_t length = kQNHVRecordHeaderSize + descBytes + std::int64_t(bytes);
    // With M = 2052 and the take head at 2000, 52 bytes remain: the 24-byte header and at most 28
    // of body. A refusal leaves the take head in place and the outputs unset.
    if (bytes < 0 || packets < 0 || length > std::int64_t(mMaxDataSize) - take ||
        descBytes + bytes > std::int64_t(mLocalCopy.size())) {
        HalvoLog("nextAudioPacket invalid record (numBytes %d numPackets %d at 0x%x)", bytes, packets, take);
        return nullptr;
    }
    std::memcpy(mLocalCopy.data(), record + kQNHVRecordHeaderSize, std::size_t(descBytes + bytes));
    *numBytes = bytes;
    *numPackets = packets;
    *timeStamp = readAt<std::uint64_t>(record + 16);
    // Descriptions lie at the start of the copy and the audio directly after them, hence the
    // offset in the returned pointer.
    if (sampleDescs)
        *sampleDescs = hasDescs ? reinterpret_cast<const AudioStreamPacketDescription*>(mLocalCopy.data()) : nullptr;
    if (!advanceTakeHeadBy(std::uint32_t(length))) return nullptr;
    return mLocalCopy.data() + descBytes;
}

}  // namespace hv
