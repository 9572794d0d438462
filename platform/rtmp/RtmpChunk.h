#pragma once
// RTMP chunk streams: splitting messages into chunks and putting them back
// together. Pure byte work, no sockets, so every rule can be checked by bytes.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtmp/Amf0.h"

namespace hv::rtmp {

// Message type ids.
enum class MessageType : uint8_t {
    SetChunkSize = 1,
    Abort = 2,
    Acknowledgement = 3,
    UserControl = 4,
    WindowAckSize = 5,
    SetPeerBandwidth = 6,
    Audio = 8,
    Video = 9,
    DataAmf3 = 15,
    CommandAmf3 = 17,
    DataAmf0 = 18,
    CommandAmf0 = 20,
};

// How the first chunk header of a message may be written.
enum class HeaderType {
    Full,     // always a type-0 header (absolute time stamp)
    Compact,  // the smallest header the chunk stream's previous message allows
};

// Chunk streams this library uses.
constexpr uint32_t kControlChunkStream = 2;        // protocol control, user control
constexpr uint32_t kCommandChunkStream = 3;        // connect, createStream, ...
constexpr uint32_t kMediaChunkStream = 4;          // audio, video, data
constexpr uint32_t kStreamCommandChunkStream = 8;  // publish, deleteStream

constexpr uint32_t kDefaultChunkSize = 128;
constexpr uint32_t kMaxChunkHeader = 18;  // 3 basic + 11 message + 4 extended

// A message to send; the body is not copied.
struct OutgoingMessage {
    HeaderType headerType = HeaderType::Full;
    uint8_t type = 0;
    uint32_t chunkStreamId = kMediaChunkStream;
    uint32_t timestamp = 0;  // milliseconds, absolute
    uint32_t streamId = 0;
    std::span<const uint8_t> body;
};

// A message put back together from chunks.
struct Message {
    uint8_t type = 0;
    uint32_t chunkStreamId = 0;
    uint32_t timestamp = 0;
    uint32_t streamId = 0;
    Bytes body;
};

class ChunkWriter {
public:
    void setChunkSize(uint32_t size) { mChunkSize = size ? size : 1; }
    uint32_t chunkSize() const { return mChunkSize; }
    // Appends the chunks of one message to `out`. Chunk stream ids 2 to 65,599.
    void write(const OutgoingMessage& message, Bytes& out);
    // Forgets every chunk stream's previous header (a new connection).
    void reset() { mStreams.clear(); }
    // Forgets one chunk stream's previous header: its next message gets a full header.
    void forget(uint32_t chunkStreamId) { mStreams.erase(chunkStreamId); }

private:
    struct StreamState {
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint32_t streamId = 0;
        uint8_t type = 0;
        bool lastHadDelta = false;  // the previous message began with a type-1 or type-2 header
    };
    std::unordered_map<uint32_t, StreamState> mStreams;
    uint32_t mChunkSize = kDefaultChunkSize;
};

class ChunkReader {
public:
    enum class Result { Message, NeedMore, Error };

    void setChunkSize(uint32_t size) { mChunkSize = size ? size : 1; }
    uint32_t chunkSize() const { return mChunkSize; }
    // Messages larger than this are a protocol error (a hostile peer cannot make us allocate gigabytes),
    // and so are unfinished messages on several chunk streams holding more than this together.
    void setMaxMessageSize(uint32_t size) { mMaxMessage = size; }

    void append(const uint8_t* data, size_t size);
    // Takes the next complete message out of the bytes appended so far.
    Result next(Message& out);
    // Drops the partial message of a chunk stream (the Abort message).
    void abort(uint32_t chunkStreamId);
    const std::string& error() const { return mError; }
    void reset();

private:
    struct StreamState {
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint32_t streamId = 0;
        uint8_t type = 0;
        bool extended = false;  // the current header carried an extended time stamp
        uint32_t extendedValue = 0;
        bool started = false;  // a header has been seen on this chunk stream
        Bytes partial;         // body received so far of the message in progress
    };
    // Parses one chunk; NeedMore leaves the buffer untouched.
    Result parseChunk(Message& out, bool& complete);

    Bytes mBuffer;
    size_t mOffset = 0;
    std::unordered_map<uint32_t, StreamState> mStreams;
    size_t mPartialBytes = 0;  // body bytes held by unfinished messages of every chunk stream
    uint32_t mChunkSize = kDefaultChunkSize;
    uint32_t mMaxMessage = 16 * 1024 * 1024;
    std::string mError;
};

}  // namespace hv::rtmp
