#pragma once
// A media sample: timing, a format description, and its data — a pixel
// buffer (an uncompressed frame) or bytes (a compressed frame or audio) — with
// per-sample attachments (sync flags, display-immediately) and buffer
// attachments. Shared with std::shared_ptr; thread-safe.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace hv::media {

enum class MediaType : uint32_t {
    Video = fourCC("vide"),
    Audio = fourCC("soun"),
};

// Codec types of compressed samples; an uncompressed video sample's codec
// type is its pixel format.
constexpr uint32_t kCodecType_H264 = fourCC("avc1");
constexpr uint32_t kCodecType_AAC = fourCC("aac ");
constexpr uint32_t kCodecType_LinearPCM = fourCC("lpcm");

// Keys of a format description's extensions.
inline constexpr const char* kFormatExtensionSampleDescriptionAtoms = "SampleDescriptionExtensionAtoms";
// Keys of a sample's attachments dictionary.
inline constexpr const char* kSampleAttachmentNotSync = "NotSync";
inline constexpr const char* kSampleAttachmentPartialSync = "PartialSync";
inline constexpr const char* kSampleAttachmentDependsOnOthers = "DependsOnOthers";
inline constexpr const char* kSampleAttachmentDisplayImmediately = "DisplayImmediately";

class FormatDescription {
public:
    static std::shared_ptr<const FormatDescription> createVideo(uint32_t codecType, int width, int height,
                                                                Value extensions = Value::object());
    // For uncompressed frames: codec type = the buffer's pixel format, its size.
    static std::shared_ptr<const FormatDescription> createForPixelBuffer(const PixelBuffer& buffer);
    static std::shared_ptr<const FormatDescription> createAudio(uint32_t codecType, double sampleRate, int channels,
                                                                Value extensions = Value::object());

    MediaType mediaType() const { return mMediaType; }
    uint32_t codecType() const { return mCodecType; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    double sampleRate() const { return mSampleRate; }
    int channels() const { return mChannels; }
    const Value& extensions() const { return mExtensions; }
    // The bytes of a sample-description atom ("avcC"), or nothing.
    std::optional<std::vector<uint8_t>> extensionAtom(const std::string& name) const;
    // True when a buffer of this size and format fits the description.
    bool matchesPixelBuffer(const PixelBuffer& buffer) const;

private:
    MediaType mMediaType = MediaType::Video;
    uint32_t mCodecType = 0;
    int mWidth = 0;
    int mHeight = 0;
    double mSampleRate = 0;
    int mChannels = 0;
    Value mExtensions = Value::object();
};

using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

struct SampleTiming {
    MediaTime duration = MediaTime::invalid();
    MediaTime presentationTimeStamp = MediaTime::invalid();
    MediaTime decodeTimeStamp = MediaTime::invalid();
};

class SampleBuffer {
public:
    // An uncompressed frame. Nothing when the buffer is missing or does not
    // match the description.
    static std::shared_ptr<SampleBuffer> createForPixelBuffer(std::shared_ptr<PixelBuffer> buffer,
                                                              FormatDescriptionRef format, const SampleTiming& timing);
    // Bytes of `sampleCount` samples (one compressed frame, or audio).
    static std::shared_ptr<SampleBuffer> createWithBytes(std::vector<uint8_t> bytes, FormatDescriptionRef format,
                                                         const SampleTiming& timing, int sampleCount = 1);

    const FormatDescriptionRef& formatDescription() const { return mFormat; }
    const SampleTiming& timing() const { return mTiming; }
    MediaTime presentationTimeStamp() const { return mTiming.presentationTimeStamp; }
    MediaTime decodeTimeStamp() const { return mTiming.decodeTimeStamp; }
    MediaTime duration() const { return mTiming.duration; }
    int sampleCount() const { return mSampleCount; }
    // The frame, or nothing for byte samples.
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return mImage; }
    // The bytes, empty for frame samples.
    const std::vector<uint8_t>& dataBytes() const { return mBytes; }
    bool dataIsReady() const { return true; }

    // Per-sample attachments: an array of dictionaries, one per sample. With
    // createIfNecessary the array is made (one empty dictionary per sample);
    // without it a sample buffer that has none gives null.
    Value sampleAttachments(bool createIfNecessary = false);
    void setSampleAttachment(size_t sample, const std::string& key, const Value& value);

    // Attachments of the sample buffer as a whole.
    void setAttachment(const std::string& key, const Value& value);
    std::optional<Value> attachment(const std::string& key) const;

private:
    SampleBuffer() = default;
    FormatDescriptionRef mFormat;
    SampleTiming mTiming;
    int mSampleCount = 1;
    std::shared_ptr<PixelBuffer> mImage;
    std::vector<uint8_t> mBytes;
    mutable std::mutex mMutex;
    Value mSampleAttachments;  // null until made
    Value mAttachments = Value::object();
};

using SampleBufferRef = std::shared_ptr<SampleBuffer>;

}  // namespace hv::media
