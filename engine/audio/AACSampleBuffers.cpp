/*
 * Wraps raw PCM in sample buffers that describe their own format, and reads such descriptions
 * back. makePCMSampleBuffer copies the samples and stores the stream description as named numbers
 * in the format's extensions; streamDescriptionOf rebuilds the description from those numbers. The
 * AAC readers take byte fields and the priming count from the same kind of extensions and return
 * an empty or zero result when a field is absent.
 */
#include "engine/audio/AACSampleBuffers.h"

#include <cstring>

namespace hv {
namespace {

// The names used here must match those read in streamDescriptionOf, which takes a missing name as
// 0 without reporting an error.
Value descriptionToValue(const audio::AudioStreamBasicDescription& d) {
    return Value{{"mSampleRate", d.mSampleRate},
                 {"mFormatID", d.mFormatID},
                 {"mFormatFlags", d.mFormatFlags},
                 {"mBytesPerPacket", d.mBytesPerPacket},
                 {"mFramesPerPacket", d.mFramesPerPacket},
                 {"mBytesPerFrame", d.mBytesPerFrame},
                 {"mChannelsPerFrame", d.mChannelsPerFrame},
                 {"mBitsPerChannel", d.mBitsPerChannel}};
}

std::vector<std::uint8_t> binaryField(const media::FormatDescription& format, const char* key) {
    const Value& ext = format.extensions();
    // The order of the tests matters: the extensions may not be an object, and the const lookup
    // needs a key known to exist. A field of another type counts as absent.
    if (!ext.is_object() || !ext.contains(key) || !ext[key].is_binary()) return {};
    const auto& bin = ext[key].get_binary();
    return std::vector<std::uint8_t>(bin.begin(), bin.end());
}

}  // namespace

media::SampleBufferRef makePCMSampleBuffer(const void* data, std::uint32_t numFrames,
                                           const audio::AudioStreamBasicDescription& format,
                                           media::MediaTime presentationTime) {
    // A rate below 1 would become a time scale of 0 further down, and a frame size of 0 leaves
    // nothing to copy.
    if (format.mSampleRate < 1 || format.mBytesPerFrame == 0) return nullptr;
    // For non-interleaved audio mBytesPerFrame covers one channel, so the buffer count multiplies
    // it: 1,024 stereo float frames take 1,024 * 4 * 2 = 8,192 bytes.
    std::size_t bytes = std::size_t(numFrames) * format.mBytesPerFrame * format.bufferCount();
    std::vector<std::uint8_t> copy(bytes);
    // Without data the zero-filled vector stays as it is, which gives silence of the same length.
    if (data && bytes) std::memcpy(copy.data(), data, bytes);
    Value extensions = Value::object();
    extensions[kAudioFormatExtensionStreamDescription] = descriptionToValue(format);
    auto description = media::FormatDescription::createAudio(media::kCodecType_LinearPCM, format.mSampleRate,
                                                             int(format.mChannelsPerFrame), extensions);
    media::SampleTiming timing;
    timing.duration = media::MediaTime::make(1, std::int32_t(format.mSampleRate));
    timing.presentationTimeStamp = presentationTime;
    return media::SampleBuffer::createWithBytes(std::move(copy), description, timing, int(numFrames));
}

std::optional<audio::AudioStreamBasicDescription> streamDescriptionOf(const media::FormatDescription& format) {
    if (format.codecType() != media::kCodecType_LinearPCM) return std::nullopt;
    const Value& ext = format.extensions();
    if (ext.is_object() && ext.contains(kAudioFormatExtensionStreamDescription)) {
        const Value& v = ext[kAudioFormatExtensionStreamDescription];
        audio::AudioStreamBasicDescription d;
        d.mSampleRate = v.value("mSampleRate", 0.0);
        d.mFormatID = v.value("mFormatID", 0u);
        d.mFormatFlags = v.value("mFormatFlags", 0u);
        d.mBytesPerPacket = v.value("mBytesPerPacket", 0u);
        d.mFramesPerPacket = v.value("mFramesPerPacket", 0u);
        d.mBytesPerFrame = v.value("mBytesPerFrame", 0u);
        d.mChannelsPerFrame = v.value("mChannelsPerFrame", 0u);
        d.mBitsPerChannel = v.value("mBitsPerChannel", 0u);
        return d;
    }
    // Without the full description: interleaved float, as the audio engine mixes.
    return audio::floatFormat(format.sampleRate(), std::uint32_t(format.channels()), true);
}

std::vector<std::uint8_t> magicCookieOf(const media::FormatDescription& format) {
    return binaryField(format, kAudioFormatExtensionMagicCookie);
}

std::vector<std::uint8_t> audioSpecificConfigOf(const media::FormatDescription& format) {
    return binaryField(format, kAudioFormatExtensionAudioSpecificConfig);
}

int primingFramesOf(const media::FormatDescription& format) {
    const Value& ext = format.extensions();
    if (!ext.is_object() || !ext.contains(kAudioFormatExtensionPrimingFrames)) return 0;
    const Value& v = ext[kAudioFormatExtensionPrimingFrames];
    // The type test keeps a text or other non-number value from reaching the conversion.
    return v.is_number() ? v.get<int>() : 0;
}

}  // namespace hv
