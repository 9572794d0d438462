/*
 * Publishes a live stream to an RTMP server: it opens the connection, wraps encoded video and
 * audio as messages and moves the resulting bytes to the socket. A send call goes through the
 * library, which hands its bytes to customSend; that appends them to the ring and wakes
 * infiniteLoop, whose sendLoop passes write them out. While connecting or shutting down,
 * mStreamConnected is false and customSend runs the pass itself. A negative mLastTimeStamp makes
 * the audio and video senders drop frames until a key frame arrives. Failures land in mLastError,
 * and the writer's first one in mWriteError, which then explains the sends refused after it.
 */
#include "engine/rtmp/libRTMPUtil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "engine/rtmp/FLVMetadata.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpError.h"
#include "platform/rtmp/RtmpLog.h"
#include "platform/rtmp/RtmpSocket.h"
#include "platform/rtmp/RtmpUrl.h"
#include "platform/foundation/ByteOrder.h"
#include "engine/SettingsKeys.h"

#ifndef HV_SHORT_VERSION
// Fallback for builds that define no version, so userAgent() still has a string to join.
#define HV_SHORT_VERSION "0.0"
#endif

namespace hv {
namespace {

// Audio and video messages share this one chunk stream; sendMessageLocked uses it for both.
constexpr uint32_t kMediaChunkStream = 4;
constexpr uint32_t kOutgoingChunkSize = 32768;
// Largest step, in milliseconds, that sendPacket accepts between two time stamps. It also catches
// a stamp that wrapped below zero: 990 - 1000 in uint32_t is 4294967286, far beyond this limit
// when the last stamp was small.
constexpr int64_t kFarFutureMs = 10000000;
// Shared by a whole sendLoop pass and not refilled after a successful write: three retryable
// errors are tolerated, the fourth closes the connection.
constexpr int kRetriesPerPass = 3;
constexpr int kTlsWantWrite = 3;
constexpr int kTlsSyscall = 5;
// PacketTrace keeps at most this many leading bytes of a body, so the trace stays small whatever
// the frame size.
constexpr size_t kTraceBytes = 20;

// Ingest servers of the platforms that expect our user agent.
constexpr const char* kPlatformDomains[] = {"facebook.com", "twitch.tv",   "youtube.com",
                                            "pscp.tv",      "restream.io", "switchboard"};

// The steady clock is not moved by wall clock changes, so differences between two readings are
// true durations. Only differences mean anything.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Big-endian read; the caller guarantees four readable bytes. The casts come before the shifts
// because a plain uint8_t would be promoted to a signed int, and a top byte of 0x80 or more would
// not fit after a shift by 24.
uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace

// Also sets startOfStream, from which the trace's times are measured.
libRTMPUtil::libRTMPUtil() { ClearPacketTrace(); }

libRTMPUtil::~libRTMPUtil() {
    // Stop and join come before the locks: the writer needs the send lock to finish its pass, so
    // joining while holding it would deadlock.
    stopInfiniteLoop();
    if (mWriterThread.joinable()) mWriterThread.join();
    std::lock_guard sendLock(gRTMPSendLock);
    std::lock_guard packetLock(gRTMPLock);
    if (m_pRtmp) {
        m_pRtmp->close();
        m_pRtmp.reset();
    }
}

// ---------------------------------------------------------------- connecting

bool libRTMPUtil::customURL(const std::string& url) {
    // A match anywhere in the address counts, path included, and the comparison is case-sensitive.
    for (const char* domain : kPlatformDomains)
        if (url.find(domain) != std::string::npos) return false;
    return true;
}

std::string libRTMPUtil::userAgent() {
    return std::string("HalvoVida/") + HV_SHORT_VERSION + " (compatible; FMSc/1.0)";
}

// Splits at "::" and accepts exactly one separator: "a::b" gives login "a" and password "b", while
// "a::b::c" or a text without "::" is ignored without an error. It needs an existing connection
// object, so RTMPConnectToURL calls it after creating one and before connect().
void libRTMPUtil::RTMPAddAuth(const std::string& loginPass) {
    const size_t at = loginPass.find("::");
    if (at == std::string::npos || loginPass.find("::", at + 2) != std::string::npos) return;
    if (m_pRtmp) m_pRtmp->addAuth(loginPass.substr(0, at), loginPass.substr(at + 2));
}

void libRTMPUtil::RTMPSetUA(const std::string& agent) {
    if (m_pRtmp) m_pRtmp->setUserAgent(agent);
}

int libRTMPUtil::RTMPConnectToURL(const std::string& url, const std::string& key,
                                  const std::optional<std::string>& loginPass) {
    // The address carries no key, but its query may hold a token: log its shape only.
    const auto parsed = rtmp::parseRtmpUrl(url);
    HalvoLog("RTMPConnectToURL: %s", parsed ? rtmp::maskedUrl(*parsed).c_str() : "(not an rtmp address)");
    // While this is false, customSend writes each piece of the handshake to the socket on the
    // calling thread. Nothing else could send it, since this method holds the send lock that the
    // writer thread needs.
    mStreamConnected = false;
    mFinishing = false;
    {
        // Clears the previous connection's write error too; connectionFailure would otherwise go
        // on reporting it for the new one.
        std::lock_guard lock(mErrorLock);
        mLastError = Error{};
        mWriteError = Error{};
    }

    // Held until the method returns, send lock first. The writer thread therefore makes no pass on
    // a half-open connection, and the same order everywhere prevents deadlock.
    std::lock_guard sendLock(gRTMPSendLock);
    std::lock_guard packetLock(gRTMPLock);
    emptyRing();

    if (m_pRtmp) {
        // A connection that failed earlier and was never shut down.
        m_pRtmp->close();
        m_pRtmp.reset();
        // Whatever closing the old connection left in the ring would otherwise be the first bytes
        // the new server receives.
        emptyRing();
    }
    rtmp::setLogLevel(rtmp::LogLevel::Info);
    m_pRtmp = std::make_unique<rtmp::RtmpConnection>();
    rtmp::setLogCallback([](rtmp::LogLevel, const std::string& line) { HalvoLog("RTMP Log: %s", line.c_str()); });
    rtmp::setLogLevel(UserDefaults::standard().boolForKey(kRTMPLogDebugKey) ? rtmp::LogLevel::Debug
                                                                           : rtmp::LogLevel::Warning);
    // Must be in place before connect(), since the handshake already travels through the hook and
    // the ring.
    m_pRtmp->setSendHook(&libRTMPUtil::sendHook, this);

    if (!m_pRtmp->setupUrl(url)) {
        HalvoLog("RTMP_SetupURL failed");
        // The error is copied before the reset, which destroys the object holding it.
        failWith(m_pRtmp->error());
        m_pRtmp.reset();
        return 1;
    }
    HalvoLog("RTMPConnectToURL");
    // Back to waiting for a key frame; the first one sent on this connection sets a new time base.
    mLastTimeStamp = -1;
    m_pRtmp->addStream(key);
    m_pRtmp->setOutgoingChunkSize(kOutgoingChunkSize);
    // An RTMP receiver assumes 128-byte chunks until a Set Chunk Size message tells it otherwise,
    // so the larger size has to be announced.
    m_pRtmp->setAnnounceChunkSize(true);
    m_pRtmp->setNoDelay(true);
    if (loginPass) RTMPAddAuth(*loginPass);
    if (!customURL(url)) RTMPSetUA(userAgent());

    if (!m_pRtmp->connect()) {
        HalvoLog(m_pRtmp->isTimedOut() ? "RTMP_Connect timed out" : "RTMP_Connect failed");
        failWith(m_pRtmp->error());
        m_pRtmp.reset();
        emptyRing();
        return 2;
    }
    if (!m_pRtmp->connectStream()) {
        HalvoLog("RTMP_ConnectStream failed");
        failWith(m_pRtmp->error());
        m_pRtmp->close();
        m_pRtmp.reset();
        emptyRing();
        return 1;
    }
    // From here on customSend only queues and signals, and the socket belongs to the writer's
    // passes.
    mStreamConnected = true;
    if (auto b = bwidth()) b->startUpdating();
    HalvoLog("RTMP_Connect success");
    return 0;
}

// ---------------------------------------------------------------- parameter sets and bodies

bool libRTMPUtil::isDecoderConfigurationRecord(const uint8_t* data, size_t size) {
    // Walks the record without copying it. With one 4-byte SPS and one 2-byte PPS, pos goes 5 (SPS
    // count), 6 (length), 8, 12 (PPS count), 13 (length), 15, 17, so 17 bytes suffice. Bytes after
    // the last set are accepted, and so is a PPS count of 0.
    if (!data || size < 7 || data[0] != 1) return false;
    size_t pos = 5;
    // The SPS count (low 5 bits), then the PPS count (a byte), each set with a 16-bit length.
    for (int list = 0; list < 2; ++list) {
        if (pos >= size) return false;
        const unsigned count = list == 0 ? data[pos] & 0x1F : data[pos];
        if (list == 0 && count == 0) return false;
        ++pos;
        for (unsigned i = 0; i < count; ++i) {
            // pos never passes size, so size - pos cannot wrap. Comparing the remainder, rather
            // than pos + length with size, keeps that true for every length.
            if (size - pos < 2) return false;
            const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
            pos += 2;
            if (size - pos < length || (list == 0 && length < 4)) return false;
            pos += length;
        }
    }
    return true;
}

bool libRTMPUtil::setupMetadata(const uint8_t* data, size_t size) {
    // Cleared before the check, so a rejected record leaves avcC empty and sendMetadata refuses
    // instead of sending the previous stream's parameters.
    metaData = _RTMPMetadata{};
    if (!isDecoderConfigurationRecord(data, size)) {
        HalvoLog("setupMetadata: not a usable decoder configuration record (%zu bytes)", size);
        return false;
    }
    metaData.avcC.assign(data, data + size);
    return true;
}

std::vector<uint8_t> libRTMPUtil::makeAVCSequenceHeader(const std::vector<uint8_t>& avcC) {
    // Key frame, AVC, sequence header, composition time 0; then the record.
    std::vector<uint8_t> body(5 + avcC.size(), 0);
    body[0] = 0x17;
    std::copy(avcC.begin(), avcC.end(), body.begin() + 5);
    return body;
}

std::vector<uint8_t> libRTMPUtil::makeAVCSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps,
                                                        size_t ppsLen) {
    // Builds the record from one SPS and one PPS and checks nothing: the caller must ensure at
    // least 4 SPS bytes, as profile, compatibility and level are copied from sps[1] to sps[3], and
    // lengths that fit 16 bits. 0xFF declares 4-byte NAL length fields, matching what
    // makeAVCVideoBody passes on, and 0xE1 declares one SPS.
    std::vector<uint8_t> body = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    appendBigEndian(body, spsLen, 2);
    body.insert(body.end(), sps, sps + spsLen);
    body.push_back(0x01);
    appendBigEndian(body, ppsLen, 2);
    body.insert(body.end(), pps, pps + ppsLen);
    return body;
}

// Checks each NAL unit and copies it with its 4-byte length prefix. On failure body holds the
// units copied so far and must not be sent. A frame made only of SEI units succeeds with just the
// 5 header bytes.
bool libRTMPUtil::makeAVCVideoBody(const uint8_t* data, size_t size, bool isSync, int32_t compositionTime,
                                   std::vector<uint8_t>& body, std::string* problem) {
    body.clear();
    body.reserve(size + 5);
    // The high half is the frame type (1 key, 2 inter), the low half the codec (7 for AVC). The
    // 0x01 after it marks NAL units, as opposed to the 0x00 of a sequence header.
    body.push_back(isSync ? 0x17 : 0x27);
    body.push_back(0x01);
    // Composition time as 24 bits, big-endian and two's complement: pts 1066 with dts 1000 gives
    // 66, written 00 00 42.
    body.push_back(uint8_t(compositionTime >> 16));
    body.push_back(uint8_t(compositionTime >> 8));
    body.push_back(uint8_t(compositionTime));
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) {
            if (problem) *problem = "SendVideoPacket NAL length field cut off at the end of the frame";
            return false;
        }
        const uint32_t length = readU32(data + pos);
        if (length == 0) {
            if (problem) {
                uint64_t word = 0;
                // Packs up to 8 bytes from the bad field, left-aligned, with zeros for those past
                // the end. Six remaining bytes 00 00 00 00 65 88 are reported as 0x65880000, as
                // leading zeros are not printed.
                for (size_t i = 0; i < 8 && pos + i < size; ++i) word |= uint64_t(data[pos + i]) << (56 - 8 * i);
                char line[64];
                std::snprintf(line, sizeof line, "SendVideoPacket err data 0x%llx",
                              static_cast<unsigned long long>(word));
                *problem = line;
            }
            return false;
        }
        // At least 4 bytes remain here, so the subtraction cannot wrap: with 10 bytes left, a
        // length of 7 exceeds 6 and is refused. This and the zero check must precede the read of
        // data[pos + 4], the unit's first byte.
        if (length > size - pos - 4) {
            if (problem) *problem = "SendVideoPacket NAL unit runs past the end of the frame";
            return false;
        }
        const bool sei = (data[pos + 4] & 0x1F) == 6;
        if (!sei) body.insert(body.end(), data + pos, data + pos + 4 + length);
        pos += 4 + length;
    }
    return true;
}

std::vector<uint8_t> libRTMPUtil::makeAACBody(const uint8_t* data, size_t size, bool isHeader) {
    // 0xAF stands for AAC with the fixed flags FLV prescribes for it (44 kHz, 16 bit, stereo); the
    // real format is in the AAC header packet. The second byte tells that header (0) from audio
    // data (1).
    std::vector<uint8_t> body = {0xAF, uint8_t(isHeader ? 0x00 : 0x01)};
    body.insert(body.end(), data, data + size);
    return body;
}

// ---------------------------------------------------------------- messages

bool libRTMPUtil::sendMessageLocked(uint8_t type, const uint8_t* body, size_t size, uint32_t timeStamp) {
    rtmp::OutgoingMessage message;
    message.headerType = rtmp::HeaderType::Full;
    message.type = type;
    message.chunkStreamId = kMediaChunkStream;
    message.timestamp = timeStamp;
    message.streamId = m_pRtmp->streamId();
    message.body = std::span<const uint8_t>(body, size);
    return m_pRtmp->sendMessage(message);
}

bool libRTMPUtil::sendMetadata() {
    HalvoLog("sending video SPS and PPS pts %d", 0);
    if (metaData.avcC.empty()) {
        HalvoLog("sendMetadata: no decoder configuration record");
        return failWith(rtmp::makeError(rtmp::ErrorCode::BadMedia, "the encoder gave no usable parameter sets"));
    }
    return sendSequenceHeader(makeAVCSequenceHeader(metaData.avcC));
}

// pts is only logged; the header goes out at time stamp 0. The length checks protect
// makeAVCSequenceHeader, which reads sps[1] to sps[3] and writes 16-bit lengths. An empty PPS is
// let through.
bool libRTMPUtil::sendVideoSpsPps(const uint8_t* pps, size_t ppsLen, const uint8_t* sps, size_t spsLen, uint32_t pts) {
    HalvoLog("sending video SPS and PPS pts %d", int(pts));
    if (spsLen < 4 || spsLen > 0xFFFF || ppsLen > 0xFFFF || !sps || (ppsLen && !pps)) {
        HalvoLog("sendVideoSpsPps: no usable parameter sets (SPS %zu bytes, PPS %zu bytes)", spsLen, ppsLen);
        return failWith(rtmp::makeError(rtmp::ErrorCode::BadMedia, "the encoder gave no usable parameter sets"));
    }
    return sendSequenceHeader(makeAVCSequenceHeader(sps, spsLen, pps, ppsLen));
}

// Goes around sendPacket, so mLastTimeStamp stays untouched: a header sent before the first key
// frame does not open the gate for other frames, and one sent mid-stream does not trip the order
// check.
bool libRTMPUtil::sendSequenceHeader(const std::vector<uint8_t>& body) {
    std::lock_guard lock(gRTMPLock);
    if (!m_pRtmp || !m_pRtmp->isConnected()) return failWith(connectionFailure(false));
    const bool sent = sendMessageLocked(kVideoMessage, body.data(), body.size(), 0);
    if (!sent) {
        stopMonitor();
        return failWith(connectionFailure(true));
    }
    return true;
}

bool libRTMPUtil::RTMPSendFLVMetadata(int frameRate, int bitrate, int width, int height, int audioDataRate,
                                      int audioSampleRate, int audioSampleSize, int numAudioChannels, bool isStereo) {
    HalvoLog("RTMPSendFLVMetadata %d - %d %dx%d  %d %d %d %d %d", frameRate, bitrate, width, height, audioDataRate,
             audioSampleRate, audioSampleSize, numAudioChannels, int(isStereo));
    FLVStreamDescription stream;
    stream.frameRate = frameRate;
    stream.videoBitRate = bitrate;
    stream.width = width;
    stream.height = height;
    stream.audioBitRate = audioDataRate;
    stream.audioSampleRate = audioSampleRate;
    stream.audioSampleSize = audioSampleSize;
    stream.audioChannels = numAudioChannels;
    stream.stereo = isStereo;
    const std::vector<uint8_t> tag = makeFLVScriptTag(makeOnMetaDataBody(stream));
    std::lock_guard lock(gRTMPLock);
    if (!m_pRtmp) return failWith(connectionFailure(false));
    // A complete FLV tag goes in here, unlike the bare bodies given to sendMessageLocked, so this
    // message gets neither a trace entry nor a time stamp check.
    const bool written = m_pRtmp->writeFlvTags(tag.data(), tag.size());
    HalvoLog("RTMP_Write: metadata %d", written ? 1 : 0);
    return written || failWith(connectionFailure(true));
}

// The header goes out at its own pts, while audio data is rebased on the first key frame's dts.
// Audio dropped before that frame returns true, as waiting is not a failure.
bool libRTMPUtil::sendAACPacket(const uint8_t* data, size_t size, bool isHeader, uint32_t pts) {
    if (!data || size == 0) return failWith(rtmp::makeError(rtmp::ErrorCode::BadMedia, "an AAC packet without bytes"));
    const std::vector<uint8_t> body = makeAACBody(data, size, isHeader);
    if (isHeader) {
        const bool sent = sendPacket(kAudioMessage, body.data(), body.size(), pts);
        // Audio waits for the first key frame, whatever the header's send did.
        std::lock_guard lock(gRTMPLock);
        // sendPacket stored the header's stamp, and a header sent at pts 0 leaves 0 here, which
        // would read as a started stream. Restoring -1 keeps audio and inter frames waiting.
        if (mLastTimeStamp == 0) mLastTimeStamp = -1;
        return sent;
    }
    uint32_t timeStamp;
    {
        std::lock_guard lock(gRTMPLock);
        if (mLastTimeStamp < 0) {
            HalvoLog("dropping audio frame here waiting for key frame");
            return true;
        }
        // Same base as the video, so both tracks share one clock: with a first key frame at dts
        // 5000, audio at pts 5040 is sent at 40.
        timeStamp = pts - mFirstTimeStamp;
    }
    return sendPacket(kAudioMessage, body.data(), body.size(), timeStamp);
}

bool libRTMPUtil::sendVideoPacket(const uint8_t* data, size_t size, bool isSync, uint32_t pts, uint32_t dts) {
    if (!data || size == 0) return failWith(rtmp::makeError(rtmp::ErrorCode::BadMedia, "a video frame without bytes"));
    uint32_t timeStamp;
    {
        std::lock_guard lock(gRTMPLock);
        if (mLastTimeStamp < 0) {
            if (!isSync) {
                HalvoLog("dropping video frame here waiting for key frame");
                return true;
            }
            // The first key frame sets the base and thus goes out at 0. mLastTimeStamp moves only
            // after a successful send, so if this frame is broken or refused, the next key frame
            // picks a new base.
            mFirstTimeStamp = dts;
        }
        timeStamp = dts - mFirstTimeStamp;
    }
    std::vector<uint8_t> body;
    std::string problem;
    // The message is stamped with the decode time; the distance to the presentation time travels
    // in the body. The unsigned difference cast to int32_t stays correct for a pts below its dts.
    if (!makeAVCVideoBody(data, size, isSync, int32_t(pts - dts), body, &problem)) {
        HalvoLog("%s", problem.c_str());
        return failWith(rtmp::makeError(rtmp::ErrorCode::BadMedia, "the encoder gave a broken frame"));
    }
    return sendPacket(kVideoMessage, body.data(), body.size(), timeStamp);
}

// Common path for audio and video. The packet lock covers the checks, the send and the update of
// mLastTimeStamp, so two callers cannot interleave messages or pass the order check with a stale
// stamp.
bool libRTMPUtil::sendPacket(uint8_t type, const uint8_t* data, size_t size, uint32_t timeStamp) {
    std::lock_guard lock(gRTMPLock);
    if (!m_pRtmp) return failWith(connectionFailure(false));
    // Traced before the checks, so refused packets show up in the dump as well.
    PacketTrace(type, data, size, timeStamp);
    // Widened to signed 64 bits so that it compares correctly with the -1 of a stream not yet
    // started. Equal stamps pass, as audio and video may fall on the same millisecond.
    const int64_t stamp = timeStamp;
    // A message out of order, or implausibly far ahead, is not sent; the caller
    // learns of it, since the stream it belongs to is broken.
    if (stamp < mLastTimeStamp) {
        HalvoLog("*** Timestamp %d before previous packet %d. Not gonna send this packet.", int(timeStamp),
                 int(mLastTimeStamp));
        return failWith(rtmp::makeError(rtmp::ErrorCode::BadTimestamp, "a packet came out of order"));
    }
    if (stamp - mLastTimeStamp > kFarFutureMs) {
        HalvoLog("*** Timestamp %d too far in the future of last packet %d.", int(timeStamp), int(mLastTimeStamp));
        return failWith(
            rtmp::makeError(rtmp::ErrorCode::BadTimestamp, "a packet was timed too far ahead of the one before"));
    }
    if (!m_pRtmp->isConnected()) {
        HalvoLog("SendPacket: not connected.");
        return failWith(connectionFailure(false));
    }
    if (mMessageBody.size() < size) mMessageBody.resize(size);
    if (size) std::memcpy(mMessageBody.data(), data, size);
    // The buffer keeps the largest size seen, so size, not mMessageBody.size(), bounds this
    // message.
    const bool sent = sendMessageLocked(type, mMessageBody.data(), size, timeStamp);
    if (!sent) {
        stopMonitor();
        return failWith(connectionFailure(true));
    }
    // Not reached after a failed send, so a refused packet does not raise the limit for the next
    // one.
    mLastTimeStamp = stamp;
    return true;
}

// ---------------------------------------------------------------- failures

Error libRTMPUtil::lastError() const {
    std::lock_guard lock(mErrorLock);
    return mLastError;
}

bool libRTMPUtil::failWith(Error error) {
    std::lock_guard lock(mErrorLock);
    mLastError = std::move(error);
    return false;
}

// Returns a copy and releases mErrorLock first. Callers pass the result straight to failWith,
// which takes that non-recursive lock again.
Error libRTMPUtil::connectionFailure(bool refusedByConnection) const {
    {
        std::lock_guard lock(mErrorLock);
        if (mWriteError.code != 0) return mWriteError;
    }
    if (refusedByConnection && m_pRtmp) {
        if (m_pRtmp->lastErrorCode() == rtmp::ErrorCode::SendBufferFull)
            return rtmp::makeError(rtmp::ErrorCode::SendBufferFull,
                                   "the connection is too slow for the stream: the send buffer is full");
        if (m_pRtmp->error().code != 0) return m_pRtmp->error();
    }
    return rtmp::makeError(rtmp::ErrorCode::ConnectionLost, "the connection to the server is closed");
}

int64_t libRTMPUtil::lastTimeStamp() const {
    std::lock_guard lock(gRTMPLock);
    return mLastTimeStamp;
}

// ---------------------------------------------------------------- the ring

long libRTMPUtil::sendHook(const uint8_t* data, size_t size, void* param) {
    return static_cast<libRTMPUtil*>(param)->customSend(data, size);
}

// Runs inside the library's send, with the packet lock held by the sender. Returning 0 tells the
// library that nothing was taken.
long libRTMPUtil::customSend(const uint8_t* data, size_t length) {
    auto monitor = bwidth();
    if (monitor) monitor->queuedBytes(int64_t(length));
    size_t count = length;
    if (!writeBytesToFifo(data, &count)) {
        HalvoLog("write to buffer failed... we are full?");
        stopMonitor();
        // The writer may be in the middle of a write: it empties the ring itself.
        mEmptyRequested = true;
        // The lock works as a wake-up flag: condition 0 means there is work, 1 means the writer
        // may sleep. The request is set before the signal, so a woken writer sees it.
        mLoopCondLock.lock();
        mLoopCondLock.unlockWithCondition(0);
        return 0;
    }
    if (monitor) monitor->showBufferSize(int64_t(mRing.pending()));
    if (!mStreamConnected) {
        // Still connecting: the handshake and the commands go out at once, on this thread.
        mInConnectPass = true;
        sendLoop();
        mInConnectPass = false;
    }
    mLoopCondLock.lock();
    mLoopCondLock.unlockWithCondition(0);
    return long(count);
}

bool libRTMPUtil::writeBytesToFifo(const uint8_t* data, size_t* size) { return mRing.append(data, size); }

// Resetting moves the producer's offset as well as the consumer's, hence the packet lock, which
// keeps customSend out. It signals too: dropped bytes also end a wait in waitUntilDoneSending.
void libRTMPUtil::emptyRing() {
    {
        std::lock_guard lock(gRTMPLock);
        mRing.reset();
        mEmptyRequested = false;
    }
    signalIfDrained();
}

void libRTMPUtil::signalIfDrained() {
    if (!doneSending()) return;
    { std::lock_guard lock(mDrainedLock); }
    mDrained.notify_all();
}

// True means the ring is empty, not that the server received everything: emptying it after a lost
// connection also counts as done.
bool libRTMPUtil::waitUntilDoneSending(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mDrainedLock);
    return mDrained.wait_until(lock, deadline, [this] { return doneSending(); });
}

void libRTMPUtil::stopMonitor() {
    if (auto b = bwidth()) b->stopUpdating();
}

// Stores the reason before closing, so a sender that finds the connection gone gets this error
// rather than a general one. Runs with the send lock held; taking the packet lock second keeps the
// usual order.
void libRTMPUtil::closeAfterWriteError(const Error& why) {
    {
        // The first failure explains the ones after it.
        std::lock_guard lock(mErrorLock);
        if (mWriteError.code == 0) mWriteError = why;
    }
    if (mInConnectPass) {
        // The library is inside connect on this very thread; breaking the socket
        // makes connect fail on its own.
        m_pRtmp->closeSocket();
        return;
    }
    std::lock_guard lock(gRTMPLock);
    m_pRtmp->closeSocket();
    m_pRtmp->close();
}

// Sends at most one chunk of kMaxWriteSize. With 200000 bytes pending, successive passes return
// 134464, 68928, 3392 and 0 if nothing is appended meanwhile.
int64_t libRTMPUtil::sendLoop() {
    if (mEmptyRequested) emptyRing();
    rtmp::RtmpConnection* c = connection();
    if (!c || !c->isConnected()) return -1;
    const uint64_t pending = mRing.pending();
    if (pending == 0) return 0;
    auto monitor = bwidth();
    if (monitor) monitor->showBufferSize(int64_t(pending));

    // The producer may append meanwhile: this pass works on what was pending at its start.
    const std::span<const uint8_t> chunk = mRing.readable(std::min<uint64_t>(pending, kMaxWriteSize));
    size_t written = 0;
    int retries = kRetriesPerPass;
    // The socket may take less than offered. Progress is kept only in written; the ring's take
    // offset moves once the whole chunk is out, and the failure paths empty the ring instead.
    while (written < chunk.size()) {
        const rtmp::WriteOutcome out = c->writeToSocket(chunk.data() + written, chunk.size() - written);
        if (out.written < 0) {
            rtmp::rtmpLog(rtmp::LogLevel::Error, "%s, RTMP send errno %d sslsockerr %d (%d bytes) retry %d",
                          "-[libRTMPUtil sendLoop]", out.sysErrno, out.tlsError, int(chunk.size()), retries);
            const bool again = out.sysErrno == EAGAIN || out.sysErrno == EWOULDBLOCK || out.sysErrno == EINTR ||
                               out.tlsError == kTlsWantWrite;
            if (again && retries > 0) {
                --retries;
                rtmp::rtmpLog(rtmp::LogLevel::Error, "sendLoop RTMP retrying");
                continue;
            }
            // The system error text is used when there is one. A TLS error replaces it, except
            // kTlsSyscall, where the cause lies in the system call and errno explains it better.
            std::string reason = out.sysErrno ? std::strerror(out.sysErrno) : "the connection was closed";
            if (out.tlsError != 0 && out.tlsError != kTlsSyscall) reason = "the secure connection failed";
            if (out.tlsError == kTlsSyscall) (void)rtmp::tlsErrorText();
            rtmp::rtmpLog(rtmp::LogLevel::Error, "sendLoop, RTMP closing after error.");
            // The connection is closed before the ring is emptied, so bytes queued while closing
            // are discarded with the rest.
            closeAfterWriteError(
                rtmp::makeError(rtmp::ErrorCode::ConnectionLost, "the connection to the server was lost: " + reason));
            stopMonitor();
            emptyRing();
            return int64_t(pending - written);
        }
        if (retries < kRetriesPerPass)
            HalvoLog("retried and it actually worked after %d retries", kRetriesPerPass - retries);
        if (monitor) monitor->sentBytes(out.written);
        if (out.written == 0) {
            stopMonitor();
            emptyRing();
            return int64_t(pending - written);
        }
        written += size_t(out.written);
    }
    mRing.advanceTake(chunk.size());
    rewindIfDrained();
    signalIfDrained();
    return int64_t(pending - chunk.size());
}

void libRTMPUtil::rewindIfDrained() {
    if (mRing.pending() != 0 || mRing.takeHead() == 0) return;
    // Never waits for the producer: a pass that finds it appending rewinds next time.
    std::unique_lock packetLock(gRTMPLock, std::try_to_lock);
    // pending is read again under the lock, because the producer may have appended between the
    // first check and here; a reset would then drop those bytes.
    if (packetLock.owns_lock() && mRing.pending() == 0) mRing.reset();
}

void libRTMPUtil::infiniteLoop() {
    using namespace std::chrono;
    while (!mStopWriter) {
        if (mRing.pending() == 0 && !mEmptyRequested) {
            // A signal given after the check above is not lost: the condition is then already 0
            // and this returns at once. Setting it to 1 before the ring is looked at again means a
            // later append wakes the loop anew.
            mLoopCondLock.lockWhenCondition(0);
            mLoopCondLock.unlockWithCondition(1);
            continue;
        }
        const auto started = steady_clock::now();
        int64_t left;
        {
            std::lock_guard lock(gRTMPSendLock);
            left = sendLoop();
        }
        // No connected connection: the queued bytes have nowhere to go, and keeping them would
        // make this loop spin on a ring that does not drain.
        if (left < 0) {
            HalvoLog("sendLoop leftInBuffer %d ... resetting head and tail", int(left));
            std::lock_guard lock(gRTMPSendLock);
            emptyRing();
        } else if (left > 0) {
            // A backlog goes on without the pause, so the rate is not held to one chunk per
            // millisecond.
            continue;
        }
        // Counted from the start of the pass: one that took 0.3 ms sleeps about 0.7 ms, one that
        // took longer than 1 ms does not sleep. Small appends meanwhile gather into one write.
        std::this_thread::sleep_until(started + milliseconds(1));
    }
}

void libRTMPUtil::stopInfiniteLoop() {
    // The flag is set before the wake-up; the other way round the writer could wake, miss it and
    // sleep again. A pass under way is finished first, and this method does not wait for it.
    mStopWriter = true;
    mLoopCondLock.lock();
    mLoopCondLock.unlockWithCondition(0);
}

void libRTMPUtil::startWriterThread() {
    // A thread that was stopped stays joinable until the destructor joins it, so a later call does
    // not start another.
    if (mWriterThread.joinable()) return;
    mStopWriter = false;
    mWriterThread = std::thread([this] { infiniteLoop(); });
}

// ---------------------------------------------------------------- ending

void libRTMPUtil::RTMPShutdownConnection() {
    {
        std::lock_guard sendLock(gRTMPSendLock);
        std::lock_guard packetLock(gRTMPLock);
        if (m_pRtmp) {
            // The goodbye (unpublish, delete stream) the library writes while
            // closing goes out at once, like the connect traffic, before the socket closes.
            mStreamConnected = false;
            m_pRtmp->close();
            m_pRtmp.reset();
        }
    }
    // Media still queued is not waited for in this method; a caller that wants it sent uses
    // waitUntilDoneSending beforehand.
    stopMonitor();
}

void libRTMPUtil::RTMPCloseUpShop() {
    // Only the packet lock: the writer may hold the send lock inside a write that
    // waits on a stalled network, and breaking the socket is what frees it.
    std::lock_guard packetLock(gRTMPLock);
    // The object itself is kept, since the writer may still be using it inside a write. A
    // shutdown, a new connect or the destructor frees it later.
    if (m_pRtmp) m_pRtmp->closeSocket();
}

// ---------------------------------------------------------------- monitor and trace

void libRTMPUtil::RTMPBufferCheck(bool flag) {
    if (auto b = bwidth()) b->RTMPBufferCheck(flag);
}

// size is the full body length even though only the first bytes are kept, and null data gives an
// entry without bytes.
void libRTMPUtil::PacketTrace(uint8_t type, const uint8_t* data, size_t size, uint32_t timeStamp) {
    TraceEntry entry;
    entry.type = type;
    entry.size = size;
    entry.timeStamp = timeStamp;
    if (data) entry.firstBytes.assign(data, data + std::min(size, kTraceBytes));
    std::lock_guard lock(mTraceLock);
    // Read under the trace lock because ClearPacketTrace rewrites startOfStream.
    entry.seconds = secondsNow() - startOfStream;
    packetTraces.push_back(std::move(entry));
    while (packetTraces.size() > kTraceCapacity) packetTraces.pop_front();
}

std::vector<std::string> libRTMPUtil::packetTraceLines() const {
    std::lock_guard lock(mTraceLock);
    std::vector<std::string> lines;
    for (const TraceEntry& e : packetTraces) {
        char head[96];
        // An audio body of two bytes gives, for example, (1.500000, 8, 2, 40, <af01>): seconds,
        // type, size, time stamp, first bytes.
        std::snprintf(head, sizeof head, "(%.6f, %d, %zu, %u, <", e.seconds, int(e.type), e.size, e.timeStamp);
        lines.push_back(head + hexBytes(e.firstBytes) + ">)");
    }
    return lines;
}

void libRTMPUtil::DumpPacketTrace() {
    HalvoLog("DumpPacketTrace");
    // The lines are copies, so logging runs without the trace lock and does not hold up a sender
    // in PacketTrace.
    for (const std::string& line : packetTraceLines()) HalvoLog("%s", line.c_str());
    ClearPacketTrace();
}

void libRTMPUtil::ClearPacketTrace() {
    std::lock_guard lock(mTraceLock);
    packetTraces.clear();
    // Restarts the clock along with the list, so times in the next dump count from this call.
    startOfStream = secondsNow();
}

}  // namespace hv
