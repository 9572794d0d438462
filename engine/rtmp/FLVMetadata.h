#pragma once
// The onMetaData script tag sent at the start of every stream: an AMF0 body
// with fourteen properties in a fixed order, framed as one FLV tag.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// A growable byte buffer whose storage grows in steps of 1024 bytes.
class FLVByteBuffer {
public:
    FLVByteBuffer();
    // False (and the buffer unchanged) when the storage could not grow.
    bool append(const void* bytes, size_t count);
    bool appendByte(uint8_t byte) { return append(&byte, 1); }

    // AMF0 pieces. A name, when given, is written before the value.
    bool appendString(const std::string& text);  // 16-bit length (32-bit from 65,536 bytes)
    bool appendNumberProperty(const std::string& name, double value);
    bool appendStringProperty(const std::string& name, const std::string& value);
    bool appendBooleanProperty(const std::string& name, bool value);
    bool appendECMAArrayStart(uint32_t count);
    bool appendObjectEnd();

    const std::vector<uint8_t>& bytes() const { return mBytes; }
    size_t length() const { return mBytes.size(); }
    size_t capacity() const { return mCapacity; }

private:
    std::vector<uint8_t> mBytes;
    size_t mCapacity;
};

struct FLVStreamDescription {
    int32_t frameRate = 0;
    int32_t videoBitRate = 0;  // bits per second
    int32_t width = 0;
    int32_t height = 0;
    int32_t audioBitRate = 0;  // bits per second
    int32_t audioSampleRate = 0;
    int32_t audioSampleSize = 0;
    int32_t audioChannels = 0;
    bool stereo = false;
};

// The onMetaData body (309 bytes whatever the values). Bit rates go out in
// kilobits per second, the remainder dropped.
std::vector<uint8_t> makeOnMetaDataBody(const FLVStreamDescription& stream);

// One FLV script-data tag (type 18, time 0, stream 0) around `body`, followed
// by its 4-byte previous-tag size.
std::vector<uint8_t> makeFLVScriptTag(const std::vector<uint8_t>& body);

}  // namespace hv
