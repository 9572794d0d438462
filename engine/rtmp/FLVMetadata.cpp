/*
 * Builds the bytes of the onMetaData tag in two stages. makeOnMetaDataBody writes the AMF0 values
 * one after another into an FLVByteBuffer, and makeFLVScriptTag then puts the tag header before
 * that body and the size after it. Every append helper ends in FLVByteBuffer::append, the one
 * place where storage grows. Numbers of more than one byte are written big-endian.
 */
#include "engine/rtmp/FLVMetadata.h"
#include "platform/foundation/ByteOrder.h"

#include <bit>
#include <cstring>
#include <new>

namespace hv {
namespace {

constexpr size_t kGrowthStep = 1024;

}  // namespace

// Reserves the first step at once, so the 309-byte metadata body is built without growing.
FLVByteBuffer::FLVByteBuffer() : mCapacity(kGrowthStep) { mBytes.reserve(mCapacity); }

// Null or empty input counts as success and adds nothing. `bytes` must not point into this buffer,
// because growing can move the storage.
bool FLVByteBuffer::append(const void* bytes, size_t count) {
    if (!bytes || count == 0) return true;
    size_t needed = mBytes.size() + count;
    if (needed > mCapacity) {
        // The next multiple of 1024 above what is needed.
        size_t grown = (needed + kGrowthStep) / kGrowthStep * kGrowthStep;
        try {
            mBytes.reserve(grown);
        } catch (const std::bad_alloc&) {
            return false;
        }
        mCapacity = grown;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    mBytes.insert(mBytes.end(), p, p + count);
    return true;
}

// Writes the length and the text without a type marker, which is the form of a property name. A
// string value needs its 0x02 marker written first.
bool FLVByteBuffer::appendString(const std::string& text) {
    uint8_t length[4];
    if (text.size() < 65536) {
        writeBigEndian(length, text.size(), 2);
        if (!append(length, 2)) return false;
    } else {
        writeBigEndian(length, text.size(), 4);
        if (!append(length, 4)) return false;
    }
    return append(text.data(), text.size());
}

bool FLVByteBuffer::appendNumberProperty(const std::string& name, double value) {
    uint8_t number[9] = {0x00};
    // The bit pattern of the double is sent, not its integer value: 1280 goes out as 40 94
    // followed by six zero bytes.
    writeBigEndian(number + 1, std::bit_cast<uint64_t>(value), 8);
    return appendString(name) && append(number, sizeof number);
}

bool FLVByteBuffer::appendStringProperty(const std::string& name, const std::string& value) {
    return appendString(name) && appendByte(0x02) && appendString(value);
}

bool FLVByteBuffer::appendBooleanProperty(const std::string& name, bool value) {
    uint8_t boolean[2] = {0x01, uint8_t(value ? 1 : 0)};
    return appendString(name) && append(boolean, sizeof boolean);
}

// The count isn't checked against what follows, so the caller must keep the two equal.
bool FLVByteBuffer::appendECMAArrayStart(uint32_t count) {
    uint8_t start[5] = {0x08};
    writeBigEndian(start + 1, count, 4);
    return append(start, sizeof start);
}

bool FLVByteBuffer::appendObjectEnd() {
    // An empty name, written as a zero 16-bit length, and then the object-end marker 0x09.
    static const uint8_t end[3] = {0x00, 0x00, 0x09};
    return append(end, sizeof end);
}

std::vector<uint8_t> makeOnMetaDataBody(const FLVStreamDescription& s) {
    FLVByteBuffer b;
    b.appendByte(0x02);
    b.appendString("onMetaData");
    // Must match the number of properties below; change both together.
    b.appendECMAArrayStart(14);
    b.appendNumberProperty("duration", 0);
    b.appendNumberProperty("fileSize", 0);
    b.appendNumberProperty("width", s.width);
    b.appendNumberProperty("height", s.height);
    b.appendStringProperty("videocodecid", "avc1");
    // Integer division before the conversion to double drops the remainder: 2,500,999 becomes
    // 2500.
    b.appendNumberProperty("videodatarate", s.videoBitRate / 1000);
    b.appendNumberProperty("framerate", s.frameRate);
    b.appendStringProperty("audiocodecid", "mp4a");
    b.appendNumberProperty("audiodatarate", s.audioBitRate / 1000);
    b.appendNumberProperty("audiosamplerate", s.audioSampleRate);
    b.appendNumberProperty("audiosamplesize", s.audioSampleSize);
    b.appendNumberProperty("audiochannels", s.audioChannels);
    b.appendBooleanProperty("stereo", s.stereo);
    b.appendStringProperty("encoder", "HalvoVida");
    b.appendObjectEnd();
    return b.bytes();
}

std::vector<uint8_t> makeFLVScriptTag(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> tag(11 + body.size() + 4, 0);
    tag[0] = 0x12;
    // The size field has three bytes, so a body can be at most 16,777,215 bytes long.
    writeBigEndian(&tag[1], body.size(), 3);
    // Time stamp, its extension and the stream id stay 0.
    std::memcpy(&tag[11], body.data(), body.size());
    // Counts the header and body but not these four bytes: 11 + 309 = 320.
    writeBigEndian(&tag[11 + body.size()], 11 + body.size(), 4);
    return tag;
}

}  // namespace hv
