#pragma once
// The output engine's link to an RTMP or RTMPS server.
//
// It opens a publishing connection through the RTMP client library, wraps H.264
// frames and AAC packets as RTMP video and audio messages (FLV tag bodies), sends
// the onMetaData tag, and takes every byte the library would write into a
// 128 MiB ring that the writer thread drains into the socket in writes of at
// most 64 KiB. Once connected the sending thread never waits on the network.
//
// Locks: the send lock (writer passes, connecting, shutting down) is always taken
// before the packet lock (every library call that builds or sends messages).
// The ring has one producer, the send hook (it runs inside the library, under
// the packet lock), and one consumer, the writer pass (under the send lock).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtmp/BandwidthController.h"
#include "engine/rtmp/RTMPSendRing.h"
#include "platform/foundation/ConditionLock.h"
#include "platform/foundation/Error.h"

namespace hv {
namespace rtmp {
class RtmpConnection;
}

// The stream's H.264 decoder configuration record (avcC) as the encoder made
// it: every SPS and PPS, whatever their sizes, and any extension after them.
struct _RTMPMetadata {
    int nWidth = 0;
    int nHeight = 0;
    int nFrameRate = 0;
    std::vector<uint8_t> avcC;
};

class libRTMPUtil {
public:
    static constexpr uint8_t kAudioMessage = 8;
    static constexpr uint8_t kVideoMessage = 9;
    static constexpr size_t kMaxWriteSize = 65536;
    static constexpr size_t kTraceCapacity = 100;

    libRTMPUtil();
    // Stops the writer thread when startWriterThread() started it, then closes
    // and frees any connection.
    ~libRTMPUtil();
    libRTMPUtil(const libRTMPUtil&) = delete;
    libRTMPUtil& operator=(const libRTMPUtil&) = delete;

    // ---- Connecting ----
    // 0 connected; 1 the URL was refused or the stream was not created; 2 the
    // server could not be reached or timed out. `loginPass` is "login::password".
    // lastError() says why it failed.
    int RTMPConnectToURL(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass);
    void RTMPAddAuth(const std::string& loginPass);
    void RTMPSetUA(const std::string& userAgent);
    // False for the ingest servers of the platforms that expect our user agent.
    static bool customURL(const std::string& url);
    // The user agent sent to those servers.
    static std::string userAgent();

    // ---- Stream set-up and messages (the engine's sending thread) ----
    // Keeps the encoder's decoder configuration record; false (keeping none)
    // when it is not a well-formed record with at least one SPS.
    bool setupMetadata(const uint8_t* data, size_t size);
    // Sends the AVC sequence header: the kept record, unchanged.
    bool sendMetadata();
    bool sendVideoSpsPps(const uint8_t* pps, size_t ppsLen, const uint8_t* sps, size_t spsLen, uint32_t pts);
    bool RTMPSendFLVMetadata(int frameRate, int bitrate, int width, int height, int audioDataRate, int audioSampleRate,
                             int audioSampleSize, int numAudioChannels, bool isStereo);
    bool sendAACPacket(const uint8_t* data, size_t size, bool isHeader, uint32_t pts);
    bool sendVideoPacket(const uint8_t* data, size_t size, bool isSync, uint32_t pts, uint32_t dts);
    bool sendPacket(uint8_t type, const uint8_t* data, size_t size, uint32_t timeStamp);

    // ---- Message bodies ----
    static std::vector<uint8_t> makeAVCSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps,
                                                      size_t ppsLen);
    // The AVC sequence header that carries a decoder configuration record.
    static std::vector<uint8_t> makeAVCSequenceHeader(const std::vector<uint8_t>& avcC);
    // A well-formed decoder configuration record: version 1, at least one SPS
    // of at least 4 bytes, every length inside the record.
    static bool isDecoderConfigurationRecord(const uint8_t* data, size_t size);
    // A frame of length-prefixed NAL units as a video body, SEI units left out.
    // False (with `problem`) for a zero length field or one running past the end.
    static bool makeAVCVideoBody(const uint8_t* data, size_t size, bool isSync, int32_t compositionTime,
                                 std::vector<uint8_t>& body, std::string* problem = nullptr);
    static std::vector<uint8_t> makeAACBody(const uint8_t* data, size_t size, bool isHeader);

    // ---- The ring ----
    // The send hook: takes all `length` bytes or none (0).
    long customSend(const uint8_t* data, size_t length);
    bool writeBytesToFifo(const uint8_t* data, size_t* size);
    uint64_t toWrite(uint64_t putHead) const { return mRing.toWrite(putHead); }
    // One writer pass (call with the send lock held, or let the writer thread run):
    // the bytes still pending, or -1 without a connected connection.
    int64_t sendLoop();
    // The writer thread's body; returns only after stopInfiniteLoop().
    void infiniteLoop();
    void stopInfiniteLoop();
    // Runs infiniteLoop() on a thread of its own until this object goes.
    void startWriterThread();
    bool doneSending() const { return mRing.pending() == 0 && !mEmptyRequested.load(); }
    // Waits until doneSending() or the deadline; whether it is done.
    bool waitUntilDoneSending(std::chrono::steady_clock::time_point deadline);
    void finishUp() { mFinishing = true; }

    // ---- Ending ----
    void RTMPShutdownConnection();
    // Breaks the connection at once, also while the writer is blocked in a write.
    void RTMPCloseUpShop();

    // ---- Monitor and trace ----
    void RTMPBufferCheck(bool flag);
    std::shared_ptr<BandwidthController> bwidth() const { return mBwidth.load(); }
    void setBwidth(std::shared_ptr<BandwidthController> b) { mBwidth.store(std::move(b)); }
    void PacketTrace(uint8_t type, const uint8_t* data, size_t size, uint32_t timeStamp);
    void DumpPacketTrace();
    void ClearPacketTrace();
    // The trace lines as DumpPacketTrace writes them.
    std::vector<std::string> packetTraceLines() const;

    // ---- Failures ----
    // Why the last connection attempt or the last refused send failed: an error
    // of the "RTMP" domain (rtmp::ErrorCode). After the writer lost the
    // connection, every refused send reports the writer's failure. Its message
    // never holds the stream key, the login or the password.
    Error lastError() const;

    // ---- State for the engine and tests ----
    bool streamConnected() const { return mStreamConnected.load(); }
    bool isFinishing() const { return mFinishing.load(); }
    int64_t lastTimeStamp() const;
    const _RTMPMetadata& keptMetadata() const { return metaData; }
    RTMPSendRing& ring() { return mRing; }
    // The send lock, for callers that run writer passes themselves.
    std::mutex& sendLock() { return gRTMPSendLock; }

private:
    struct TraceEntry {
        double seconds = 0;
        uint8_t type = 0;
        size_t size = 0;
        uint32_t timeStamp = 0;
        std::vector<uint8_t> firstBytes;
    };

    static long sendHook(const uint8_t* data, size_t size, void* param);
    // Sends an AVC sequence header at time stamp 0.
    bool sendSequenceHeader(const std::vector<uint8_t>& body);
    // Sends one message record built around `body` (packet lock held).
    bool sendMessageLocked(uint8_t type, const uint8_t* body, size_t size, uint32_t timeStamp);
    // Empties the ring; the caller is the consumer (send lock held, or connecting).
    void emptyRing();
    // Once the writer has sent everything, both offsets go back to the ring's
    // start unless the producer is appending (send lock held). Without it the
    // offsets walked the whole 128 MiB, and every page they passed stayed
    // resident: the ring held as much memory as the stream's last 128 MiB.
    void rewindIfDrained();
    // Closes the connection after a failed write, without re-entering the library
    // while it is connecting on this thread.
    void closeAfterWriteError(const Error& why);
    // Remembers why an operation failed; returns false for the caller to answer.
    bool failWith(Error error);
    // Why a send could not go out: the writer's failure when it lost the
    // connection, else the connection's own when it refused the message
    // (`refusedByConnection`), else a closed connection. Packet lock held.
    Error connectionFailure(bool refusedByConnection) const;
    void stopMonitor();

    rtmp::RtmpConnection* connection() const { return m_pRtmp.get(); }

    std::unique_ptr<rtmp::RtmpConnection> m_pRtmp;
    std::atomic<bool> mStreamConnected{false};
    std::atomic<bool> mFinishing{false};
    _RTMPMetadata metaData;
    int64_t mLastTimeStamp = -1;             // packet lock
    uint32_t mFirstTimeStamp = 0;            // packet lock
    mutable std::recursive_mutex gRTMPLock;  // the packet lock (re-taken by the connecting thread's own pass)
    std::mutex gRTMPSendLock;                // the send lock
    RTMPSendRing mRing;
    // Set by the producer when the ring overflowed; the consumer empties the ring.
    std::atomic<bool> mEmptyRequested{false};
    // Signalled by the consumer whenever the ring runs empty.
    std::mutex mDrainedLock;
    std::condition_variable mDrained;
    void signalIfDrained();
    std::atomic<bool> mInConnectPass{false};  // a pass on the thread that connects or closes (it holds the send lock)
    ConditionLock mLoopCondLock{1};
    std::atomic<bool> mStopWriter{false};
    std::thread mWriterThread;
    std::vector<uint8_t> mMessageBody;  // packet lock; grown, never shrunk
    mutable std::mutex mTraceLock;
    std::deque<TraceEntry> packetTraces;
    double startOfStream = 0;
    std::atomic<std::shared_ptr<BandwidthController>> mBwidth;
    mutable std::mutex mErrorLock;
    Error mLastError;   // under mErrorLock
    Error mWriteError;  // under mErrorLock: the writer lost the connection
};

}  // namespace hv
