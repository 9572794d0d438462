/*
 * Builds format descriptions and the samples that pair one with either an image or a run of bytes.
 * The factories return null for arguments that do not fit, so an image sample's format agrees with
 * its buffer from the start. Descriptions are handed out as pointers to const and can be shared
 * between samples. Attachments can change later, under the sample's mutex: one set belongs to the
 * whole object, the other holds a dictionary for each sample and is built on demand.
 */
#include "platform/media/SampleBuffer.h"

namespace hv::media {

std::shared_ptr<const FormatDescription> FormatDescription::createVideo(uint32_t codecType, int width, int height,
                                                                        Value extensions) {
    if (width <= 0 || height <= 0) return nullptr;
    auto description = std::make_shared<FormatDescription>();
    description->mMediaType = MediaType::Video;
    description->mCodecType = codecType;
    description->mWidth = width;
    description->mHeight = height;
    // Anything that is not a dictionary, null included, is replaced by an empty one, so the stored
    // extensions are always a dictionary.
    description->mExtensions = extensions.is_object() ? std::move(extensions) : Value::object();
    return description;
}

// Uses the pixel format as the codec type, which is what matchesPixelBuffer() compares, so the
// result fits this buffer and others of the same format and size.
std::shared_ptr<const FormatDescription> FormatDescription::createForPixelBuffer(const PixelBuffer& buffer) {
    return createVideo(buffer.pixelFormat(), buffer.width(), buffer.height());
}

std::shared_ptr<const FormatDescription> FormatDescription::createAudio(uint32_t codecType, double sampleRate,
                                                                        int channels, Value extensions) {
    if (sampleRate <= 0 || channels <= 0) return nullptr;
    auto description = std::make_shared<FormatDescription>();
    description->mMediaType = MediaType::Audio;
    description->mCodecType = codecType;
    description->mSampleRate = sampleRate;
    description->mChannels = channels;
    description->mExtensions = extensions.is_object() ? std::move(extensions) : Value::object();
    return description;
}

// Looks up the atoms dictionary, then the name inside it; a missing entry or a wrong type at
// either step gives nothing. The bytes are copied, so the result may outlive the description. An
// atom of zero length gives an empty vector, not nothing.
std::optional<std::vector<uint8_t>> FormatDescription::extensionAtom(const std::string& name) const {
    auto atoms = mExtensions.find(kFormatExtensionSampleDescriptionAtoms);
    if (atoms == mExtensions.end() || !atoms->is_object()) return std::nullopt;
    auto atom = atoms->find(name);
    if (atom == atoms->end() || !atom->is_binary()) return std::nullopt;
    const auto& bytes = atom->get_binary();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Extensions and buffer attachments play no part, so buffers that differ only in their colour
// attachments match the same description.
bool FormatDescription::matchesPixelBuffer(const PixelBuffer& buffer) const {
    return mMediaType == MediaType::Video && mCodecType == buffer.pixelFormat() && mWidth == buffer.width() &&
           mHeight == buffer.height();
}

std::shared_ptr<SampleBuffer> SampleBuffer::createForPixelBuffer(std::shared_ptr<PixelBuffer> buffer,
                                                                 FormatDescriptionRef format,
                                                                 const SampleTiming& timing) {
    // The null checks must come first, since the match dereferences both pointers.
    if (!buffer || !format || !format->matchesPixelBuffer(*buffer)) return nullptr;
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->mImage = std::move(buffer);
    sample->mFormat = std::move(format);
    sample->mTiming = timing;
    return sample;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createWithBytes(std::vector<uint8_t> bytes, FormatDescriptionRef format,
                                                            const SampleTiming& timing, int sampleCount) {
    // Empty `bytes` are accepted; only the format and a count of at least one are required.
    if (!format || sampleCount < 1) return nullptr;
    std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
    sample->mBytes = std::move(bytes);
    sample->mFormat = std::move(format);
    sample->mTiming = timing;
    sample->mSampleCount = sampleCount;
    return sample;
}

// Returns a copy made under the lock, so editing the result leaves the sample unchanged;
// setSampleAttachment() is the way to write. Without `createIfNecessary` the result stays null
// until something has built the array.
Value SampleBuffer::sampleAttachments(bool createIfNecessary) {
    std::lock_guard lock(mMutex);
    if (mSampleAttachments.is_null() && createIfNecessary) {
        mSampleAttachments = Value::array();
        // Entry i belongs to sample i: a count of 3 gives three empty dictionaries.
        for (int i = 0; i < mSampleCount; ++i) mSampleAttachments.push_back(Value::object());
    }
    return mSampleAttachments;
}

void SampleBuffer::setSampleAttachment(size_t sample, const std::string& key, const Value& value) {
    // An index past the last sample is ignored without notice, which keeps the array at one entry
    // per sample.
    if (sample >= size_t(mSampleCount)) return;
    // This call locks mMutex itself, so it has to finish before the lock below is taken.
    sampleAttachments(true);
    std::lock_guard lock(mMutex);
    mSampleAttachments[sample][key] = value;
}

void SampleBuffer::setAttachment(const std::string& key, const Value& value) {
    std::lock_guard lock(mMutex);
    mAttachments[key] = value;
}

std::optional<Value> SampleBuffer::attachment(const std::string& key) const {
    std::lock_guard lock(mMutex);
    auto it = mAttachments.find(key);
    if (it == mAttachments.end()) return std::nullopt;
    // A key stored with a null value still returns a value, unlike a missing key.
    return *it;
}

}  // namespace hv::media
