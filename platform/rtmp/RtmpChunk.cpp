/*
 * Turns whole messages into chunks and back, keeping for each chunk stream the header fields that
 * later, shorter headers leave out. On the way out, write() compares a message with the previous
 * one on its chunk stream, picks a header form and cuts the body at the chunk size. On the way in,
 * append() buffers raw bytes and next() parses chunk after chunk until a body is complete. Writer
 * and reader each hold their own chunk size, which has to match the other end's at every point of
 * the byte stream.
 */
#include "platform/rtmp/RtmpChunk.h"
#include "platform/foundation/ByteOrder.h"

#include <algorithm>
#include <cstdio>

namespace hv::rtmp {
namespace {

constexpr uint32_t kTimestampEscape = 0xFFFFFF;
// Room set aside when a message begins; the rest grows as its bytes arrive, so
// a header announcing a large message costs nothing until the bytes come.
constexpr size_t kInitialReserve = 4096;

// Ids from 64 on are stored minus 64, in one extra byte or in two with the low byte first: with a
// type-0 header 300 becomes 00 EC and 1000 becomes 01 A8 03.
void putBasicHeader(Bytes& out, int fmt, uint32_t csid) {
    if (csid < 64) {
        out.push_back(uint8_t(fmt << 6 | csid));
    } else if (csid < 320) {
        out.push_back(uint8_t(fmt << 6));
        out.push_back(uint8_t(csid - 64));
    } else {
        out.push_back(uint8_t(fmt << 6 | 1));
        out.push_back(uint8_t((csid - 64) & 0xFF));
        out.push_back(uint8_t((csid - 64) >> 8));
    }
}

uint32_t u24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

void ChunkWriter::write(const OutgoingMessage& m, Bytes& out) {
    const uint32_t length = uint32_t(m.body.size());
    // Looked up before operator[] inserts an entry: the zeros of a new entry could pass for a
    // previous message, and the peer would get a compact header with nothing to refer to.
    auto found = mStreams.find(m.chunkStreamId);
    const bool known = found != mStreams.end();
    StreamState& st = mStreams[m.chunkStreamId];

    int fmt = 0;
    uint32_t field = m.timestamp;  // absolute time for type 0, delta otherwise
    // Only a type-0 header carries the stream id or can set the time back, so a change of stream
    // or an earlier time rules out the compact forms.
    if (m.headerType == HeaderType::Compact && known && m.streamId == st.streamId && m.timestamp >= st.timestamp) {
        const uint32_t delta = m.timestamp - st.timestamp;
        field = delta;
        if (m.type != st.type || length != st.length) {
            fmt = 1;
        } else if (st.lastHadDelta && delta == st.delta) {
            // Type 3 starting a message repeats the previous delta. We use it only
            // after an explicit delta header so no reader has to guess what a
            // type 3 after a type 0 means.
            fmt = 3;
        } else {
            fmt = 2;
        }
    }
    // A value equal to the escape has to take the long form too, or the reader would expect four
    // bytes that are not there.
    const bool extended = field >= kTimestampEscape;
    const uint32_t field24 = extended ? kTimestampEscape : field;

    putBasicHeader(out, fmt, m.chunkStreamId);
    switch (fmt) {
    case 0:
        appendBigEndian(out, field24, 3);
        appendBigEndian(out, length, 3);
        out.push_back(m.type);
        appendLittleEndian(out, m.streamId, 4);
        break;
    case 1:
        appendBigEndian(out, field24, 3);
        appendBigEndian(out, length, 3);
        out.push_back(m.type);
        break;
    case 2:
        appendBigEndian(out, field24, 3);
        break;
    default:
        break;
    }
    if (extended) appendBigEndian(out, field, 4);

    size_t sent = 0;
    do {
        if (sent > 0) {
            putBasicHeader(out, 3, m.chunkStreamId);
            // Continuation chunks repeat the extended time stamp when the message has one.
            if (extended) appendBigEndian(out, field, 4);
        }
        // With 300 bytes and a chunk size of 128 the parts are 128, 128 and 44; an empty body ends
        // the loop with its header alone.
        size_t part = std::min<size_t>(mChunkSize, length - sent);
        out.insert(out.end(), m.body.begin() + sent, m.body.begin() + sent + part);
        sent += part;
    } while (sent < length);

    // A type-3 start keeps the flag it relied on, so compact messages at 0, 33, 66 and 99 with
    // equal length and type go out as types 0, 2, 3 and 3.
    st.lastHadDelta = fmt == 1 || fmt == 2 || (fmt == 3 && st.lastHadDelta);
    st.delta = fmt == 0 ? m.timestamp : field;
    st.timestamp = m.timestamp;
    st.length = length;
    st.type = m.type;
    st.streamId = m.streamId;
}

// Drops consumed bytes before adding new ones. A partly consumed buffer is shifted only when more
// than 65536 bytes, and over half of it, are used up, so fewer bytes are moved than dropped.
void ChunkReader::append(const uint8_t* data, size_t size) {
    if (mOffset > 0 && mOffset == mBuffer.size()) {
        mBuffer.clear();
        mOffset = 0;
    } else if (mOffset > 65536 && mOffset * 2 > mBuffer.size()) {
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + mOffset);
        mOffset = 0;
    }
    mBuffer.insert(mBuffer.end(), data, data + size);
}

// Gives the held bytes back to the shared total but keeps the header fields, so the chunk stream
// can go on with a compact header.
void ChunkReader::abort(uint32_t chunkStreamId) {
    auto it = mStreams.find(chunkStreamId);
    if (it == mStreams.end()) return;
    mPartialBytes -= it->second.partial.size();
    it->second.partial.clear();
}

void ChunkReader::reset() {
    mBuffer.clear();
    mOffset = 0;
    mStreams.clear();
    mPartialBytes = 0;
    mChunkSize = kDefaultChunkSize;
    mError.clear();
}

// parseChunk() reports Message for each chunk it consumes, so the flag decides whether to return
// or go on. An error stays until reset(), because the start of the next chunk is no longer known.
ChunkReader::Result ChunkReader::next(Message& out) {
    if (!mError.empty()) return Result::Error;
    for (;;) {
        bool complete = false;
        Result r = parseChunk(out, complete);
        if (r != Result::Message) return r;
        if (complete) return Result::Message;
    }
}

// Reads one chunk in two phases: sizes are checked and fields decoded into locals first, and only
// then do the stream's header fields and mOffset change. After NeedMore the next call therefore
// starts over at the same chunk.
ChunkReader::Result ChunkReader::parseChunk(Message& out, bool& complete) {
    const uint8_t* p = mBuffer.data() + mOffset;
    const size_t avail = mBuffer.size() - mOffset;
    if (avail < 1) return Result::NeedMore;

    const int fmt = p[0] >> 6;
    uint32_t csid = p[0] & 0x3F;
    size_t pos = 1;
    if (csid == 0) {
        if (avail < 2) return Result::NeedMore;
        csid = 64 + p[1];
        pos = 2;
    } else if (csid == 1) {
        if (avail < 3) return Result::NeedMore;
        csid = 64 + p[1] + uint32_t(p[2]) * 256;
        pos = 3;
    }
    static constexpr size_t kHeaderSize[4] = {11, 7, 3, 0};
    if (avail < pos + kHeaderSize[fmt]) return Result::NeedMore;

    StreamState& st = mStreams[csid];
    if (fmt != 0 && !st.started) {
        char text[96];
        std::snprintf(text, sizeof text, "chunk stream %u begins without a full header", csid);
        mError = text;
        return Result::Error;
    }
    // Work on copies of the header fields: nothing changes until the whole chunk is here.
    const bool inProgress = fmt == 3 && !st.partial.empty();
    uint32_t length = st.length, streamId = st.streamId, timestamp = st.timestamp, delta = st.delta;
    uint8_t type = st.type;
    uint32_t field = 0;
    if (fmt < 3) field = u24(p + pos);
    if (fmt <= 1) {
        length = u24(p + pos + 3);
        type = p[pos + 6];
    }
    if (fmt == 0)
        streamId =
            uint32_t(p[pos + 7]) | uint32_t(p[pos + 8]) << 8 | uint32_t(p[pos + 9]) << 16 | uint32_t(p[pos + 10]) << 24;
    pos += kHeaderSize[fmt];

    // A type-3 header has no time field to show the escape, so the last header on this chunk
    // stream tells whether four more bytes must be skipped.
    const bool extended = fmt < 3 ? field == kTimestampEscape : st.extended;
    if (extended) {
        if (avail < pos + 4) return Result::NeedMore;
        if (fmt < 3) field = u32(p + pos);
        pos += 4;
    }
    switch (fmt) {
    case 0:
        timestamp = field;
        delta = field;
        break;
    case 1:
    case 2:
        delta = field;
        timestamp += field;
        break;
    default:
        if (!inProgress) timestamp += delta;  // a new message repeating the last delta
        break;
    }
    if (length > mMaxMessage) {
        char text[96];
        std::snprintf(text, sizeof text, "message of %u bytes is larger than allowed", length);
        mError = text;
        return Result::Error;
    }

    const size_t have = inProgress ? st.partial.size() : 0;
    const size_t part = std::min<size_t>(mChunkSize, length - have);
    if (avail < pos + part) return Result::NeedMore;
    const size_t abandoned = inProgress ? 0 : st.partial.size();
    // A message being replaced frees its bytes, so they are left out of the sum; the last chunk of
    // a message is counted as well.
    if (mPartialBytes - abandoned + part > mMaxMessage) {
        char text[112];
        std::snprintf(text, sizeof text, "unfinished messages hold more than %u bytes", mMaxMessage);
        mError = text;
        return Result::Error;
    }

    // Commit. A new header abandons an unfinished message on the same chunk stream.
    if (!inProgress) {
        st.partial.clear();
        st.partial.reserve(std::min<size_t>(length, kInitialReserve));
    }
    mPartialBytes = mPartialBytes - abandoned + part;
    st.length = length;
    st.streamId = streamId;
    st.timestamp = timestamp;
    st.delta = delta;
    st.type = type;
    st.extended = extended;
    st.started = true;
    st.partial.insert(st.partial.end(), p + pos, p + pos + part);
    mOffset += pos + part;

    complete = st.partial.size() >= length;
    if (complete) {
        mPartialBytes -= st.partial.size();
        out.type = type;
        out.chunkStreamId = csid;
        out.timestamp = timestamp;
        out.streamId = streamId;
        out.body = std::move(st.partial);
        // An empty partial is what marks the next type-3 chunk as the start of a new message.
        st.partial = Bytes();
    }
    return Result::Message;
}

}  // namespace hv::rtmp
