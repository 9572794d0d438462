/*
 * Checks the chunk writer against exact expected bytes, and the reader against both writer output
 * and hand-written wire data. The helpers build a patterned body and a message around it; the
 * tests then cover splitting, extended time stamps, header compression, interleaving, long chunk
 * stream ids and the size limits. Each test makes its own objects, so they can run in any order.
 */
#include "platform/rtmp/RtmpChunk.h"

#include <gtest/gtest.h>

#include <numeric>

namespace hv::rtmp {
namespace {

// Counts up from 1 and wraps after 255 to 0, so a chunk that is lost, repeated or swapped shows up
// in a comparison.
Bytes body(size_t size) {
    Bytes b(size);
    std::iota(b.begin(), b.end(), uint8_t(1));
    return b;
}

// The returned message only views b, which therefore has to outlive it. The defaults give a full
// header and type 9.
OutgoingMessage message(const Bytes& b, uint32_t timestamp, HeaderType header = HeaderType::Full, uint8_t type = 9) {
    OutgoingMessage m;
    m.headerType = header;
    m.type = type;
    m.chunkStreamId = kMediaChunkStream;
    m.timestamp = timestamp;
    m.streamId = 1;
    m.body = b;
    return m;
}

// 300 bytes make parts of 128, 128 and 44. In the expected header 00 03 E8 is time 1000, 00 01 2C
// is length 300, and stream id 1 is written low byte first.
TEST(RtmpChunk, SplitsA300ByteMessageAtChunkSize128) {
    const Bytes b = body(300);
    ChunkWriter w;
    Bytes out;
    w.write(message(b, 1000), out);
    // Type 0 header on chunk stream 4, then two type-3 continuation headers (0xC4).
    Bytes expected = {0x04, 0x00, 0x03, 0xE8, 0x00, 0x01, 0x2C, 0x09, 0x01, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), b.begin(), b.begin() + 128);
    expected.push_back(0xC4);
    expected.insert(expected.end(), b.begin() + 128, b.begin() + 256);
    expected.push_back(0xC4);
    expected.insert(expected.end(), b.begin() + 256, b.end());
    EXPECT_EQ(out, expected);
}

// The three-byte field holds only FF FF FF and the real time follows the stream id. Reading the
// bytes back shows that the reader skips the repeated copies and does not take them for body
// bytes.
TEST(RtmpChunk, ExtendedTimestampIsRepeatedInEveryContinuationChunk) {
    const Bytes b = body(300);
    ChunkWriter w;
    Bytes out;
    const uint32_t ts = 0x01234567;  // above 0xFFFFFF
    w.write(message(b, ts), out);
    Bytes expected = {0x04, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x2C, 0x09, 0x01, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67};
    expected.insert(expected.end(), b.begin(), b.begin() + 128);
    expected.insert(expected.end(), {0xC4, 0x01, 0x23, 0x45, 0x67});
    expected.insert(expected.end(), b.begin() + 128, b.begin() + 256);
    expected.insert(expected.end(), {0xC4, 0x01, 0x23, 0x45, 0x67});
    expected.insert(expected.end(), b.begin() + 256, b.end());
    EXPECT_EQ(out, expected);

    ChunkReader r;
    r.append(out.data(), out.size());
    Message m;
    ASSERT_EQ(r.next(m), ChunkReader::Result::Message);
    EXPECT_EQ(m.timestamp, ts);
    EXPECT_EQ(m.body, b);
}

// One writer runs through all steps, so their order matters: after the first, each expected header
// depends on the step before. The last step has delta 50, the same number the writer stored from
// the full header at time 50, and still has to come out as type 2.
TEST(RtmpChunk, CompactHeadersShrinkOnlyWhenThePreviousMessageAllowsIt) {
    const Bytes a = body(10), c = body(20);
    ChunkWriter w;
    struct Step {
        const char* name;
        const Bytes* body;
        uint32_t timestamp;
        uint8_t type;
        Bytes header;  // expected header bytes before the body
    };
    const std::vector<Step> steps = {
        {"first message: full header", &a, 0, 9, {0x04, 0, 0, 0, 0, 0, 10, 9, 1, 0, 0, 0}},
        {"same length and type: type 2 with the delta", &a, 33, 9, {0x84, 0, 0, 33}},
        {"same delta again: type 3", &a, 66, 9, {0xC4}},
        {"other length: type 1", &c, 100, 9, {0x44, 0, 0, 34, 0, 0, 20, 9}},
        {"other type: type 1", &c, 110, 8, {0x44, 0, 0, 10, 0, 0, 20, 8}},
        {"time going back: full header", &c, 50, 8, {0x04, 0, 0, 50, 0, 0, 20, 8, 1, 0, 0, 0}},
        {"after a full header, an equal delta still gets type 2", &c, 100, 8, {0x84, 0, 0, 50}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        Bytes out;
        w.write(message(*s.body, s.timestamp, HeaderType::Compact, s.type), out);
        Bytes expected = s.header;
        expected.insert(expected.end(), s.body->begin(), s.body->end());
        EXPECT_EQ(out, expected);
    }
}

// The 120-byte messages split into 50, 50 and 20, and start with types 0, 2 and 3 because the
// delta of 40 repeats. The control messages keep the default full header.
TEST(RtmpChunk, ReaderRebuildsInterleavedCompressedMessages) {
    // What a server may send: small chunks, two chunk streams interleaved, compact headers.
    ChunkWriter w;
    w.setChunkSize(50);
    const Bytes big = body(120), small = body(4);
    Bytes out;
    for (uint32_t i = 0; i < 3; ++i) {
        w.write(message(big, 1000 + i * 40, HeaderType::Compact), out);
        OutgoingMessage control;
        control.type = uint8_t(MessageType::Acknowledgement);
        control.chunkStreamId = kControlChunkStream;
        control.body = small;
        w.write(control, out);
    }
    ChunkReader r;
    r.setChunkSize(50);
    std::vector<Message> got;
    // Fed one byte at a time: the reader must wait for whole chunks.
    for (uint8_t byte : out) {
        r.append(&byte, 1);
        Message m;
        while (r.next(m) == ChunkReader::Result::Message) got.push_back(m);
    }
    ASSERT_EQ(got.size(), 6u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[2 * i].timestamp, 1000 + i * 40);
        EXPECT_EQ(got[2 * i].body, big);
        EXPECT_EQ(got[2 * i].streamId, 1u);
        EXPECT_EQ(got[2 * i + 1].type, uint8_t(MessageType::Acknowledgement));
        EXPECT_EQ(got[2 * i + 1].body, small);
    }
}

// 300 - 64 = 236 fits one extra byte; 1000 - 64 = 936 needs two. The byte C5 is a type-3 header on
// chunk stream 5, which a new reader has not seen before, so there is nothing to repeat.
TEST(RtmpChunk, ReaderHandlesLongChunkStreamIdsAndRefusesHeadlessStreams) {
    ChunkWriter w;
    Bytes out;
    const Bytes b = body(5);
    OutgoingMessage m = message(b, 7);
    m.chunkStreamId = 300;  // two-byte form
    w.write(m, out);
    m.chunkStreamId = 1000;  // three-byte form
    w.write(m, out);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 300 - 64);
    ChunkReader r;
    r.append(out.data(), out.size());
    Message got;
    ASSERT_EQ(r.next(got), ChunkReader::Result::Message);
    EXPECT_EQ(got.chunkStreamId, 300u);
    ASSERT_EQ(r.next(got), ChunkReader::Result::Message);
    EXPECT_EQ(got.chunkStreamId, 1000u);
    EXPECT_EQ(r.next(got), ChunkReader::Result::NeedMore);

    ChunkReader fresh;
    const uint8_t headless[] = {0xC5, 1, 2, 3};
    fresh.append(headless, sizeof headless);
    EXPECT_EQ(fresh.next(got), ChunkReader::Result::Error);
    EXPECT_NE(fresh.error().find("without a full header"), std::string::npos);
}

// Every body is one byte long, so each chunk completes its message and a following C4 starts a new
// one instead of continuing. 84 is a type-2 header on the same chunk stream.
TEST(RtmpChunk, ReaderTimesType3MessagesByTheLastDelta) {
    // Type 0 at 100 (its delta counts as 100), type 3 -> 200; type 2 with delta 5 -> 205, type 3 -> 210.
    const Bytes wire = {0x04, 0, 0, 100, 0, 0, 1, 9, 1, 0, 0, 0, 0xAA, 0xC4, 0xBB, 0x84, 0, 0, 5, 0xCC, 0xC4, 0xDD};
    ChunkReader r;
    r.append(wire.data(), wire.size());
    std::vector<std::pair<uint32_t, uint8_t>> got;
    Message m;
    while (r.next(m) == ChunkReader::Result::Message) got.emplace_back(m.timestamp, m.body.at(0));
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint8_t>>{{100, 0xAA}, {200, 0xBB}, {205, 0xCC}, {210, 0xDD}}));
}

// Only the header is fed, with length 0x100000 against a limit of 1000: the refusal comes from the
// announced length, before a body byte arrives.
TEST(RtmpChunk, ReaderRefusesOversizedMessages) {
    ChunkReader r;
    r.setMaxMessageSize(1000);
    const uint8_t header[] = {0x04, 0, 0, 0, 0x10, 0, 0, 9, 1, 0, 0, 0};  // 1 MiB body announced
    r.append(header, sizeof header);
    Message m;
    EXPECT_EQ(r.next(m), ChunkReader::Result::Error);
}

// Messages begun on many chunk streams and never finished: together they may
// hold no more than one message of the largest size, however many streams.
TEST(RtmpChunk, UnfinishedMessagesTogetherAreBounded) {
    // Ten chunk streams bring 128 bytes each. Seven make 896, and the eighth would raise the sum
    // to 1024, over the limit of 1000.
    ChunkReader r;
    r.setMaxMessageSize(1000);
    Bytes wire;
    for (uint8_t csid = 3; csid < 13; ++csid) {
        const uint8_t header[] = {csid, 0, 0, 0, 0, 0x03, 0xE8, 9, 1, 0, 0, 0};  // 1000-byte message, first chunk only
        wire.insert(wire.end(), header, header + sizeof header);
        wire.insert(wire.end(), 128, csid);
    }
    r.append(wire.data(), wire.size());
    Message m;
    EXPECT_EQ(r.next(m), ChunkReader::Result::Error);
    EXPECT_NE(r.error().find("unfinished messages"), std::string::npos) << r.error();

    // Finished and aborted messages give their room back.
    ChunkReader again;
    // With 900-byte messages under the same limit, 128 bytes still held by chunk stream 5 would
    // make the last two fail, as 900 + 128 = 1028.
    again.setMaxMessageSize(1000);
    ChunkWriter w;
    Bytes out;
    const Bytes b = body(900);
    for (int i = 0; i < 5; ++i) w.write(message(b, uint32_t(i)), out);
    const uint8_t started[] = {0x05, 0, 0, 0, 0, 0x03, 0x84, 9, 1, 0, 0, 0};  // 900 bytes on chunk stream 5...
    out.insert(out.end(), started, started + sizeof started);
    out.insert(out.end(), 128, 0x55);
    const uint8_t abort[] = {0x02, 0, 0, 0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0, 0, 5};  // ...aborted
    out.insert(out.end(), abort, abort + sizeof abort);
    for (int i = 0; i < 2; ++i) w.write(message(b, uint32_t(10 + i)), out);
    again.append(out.data(), out.size());
    int messages = 0;
    for (auto result = again.next(m); result == ChunkReader::Result::Message; result = again.next(m)) {
        // The reader hands over the Abort message like any other; acting on it is left to the
        // caller.
        if (m.type == 2) again.abort(5);
        ++messages;
    }
    EXPECT_EQ(again.error(), "");
    EXPECT_EQ(messages, 8);  // five, the abort, two
}

}  // namespace
}  // namespace hv::rtmp
