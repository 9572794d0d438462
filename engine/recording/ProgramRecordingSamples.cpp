/*
 * Hands encoded H.264 and AAC samples to a program movie writer. Each append function asks the
 * writer whether it already has the track's format; if not, the format is read from the sample in
 * hand and must be accepted before anything is appended. A sample whose format is unusable is
 * refused, and the next one gets the same chance to set it.
 */
#include "engine/recording/ProgramRecordingSamples.h"

#include "engine/audio/AACSampleBuffers.h"

namespace hv {

std::optional<avio::ProgramVideoFormat> programVideoFormatOf(const media::SampleBuffer& sample) {
    const auto& format = sample.formatDescription();
    if (!format || format->codecType() != media::kCodecType_H264) return std::nullopt;
    auto avcC = format->extensionAtom("avcC");
    if (!avcC || avcC->empty()) return std::nullopt;
    return avio::ProgramVideoFormat{format->width(), format->height(), std::move(*avcC)};
}

std::optional<avio::ProgramAudioFormat> programAudioFormatOf(const media::SampleBuffer& sample) {
    const auto& format = sample.formatDescription();
    if (!format || format->codecType() != media::kCodecType_AAC) return std::nullopt;
    avio::ProgramAudioFormat audio;
    audio.sampleRate = int(format->sampleRate());
    audio.channels = format->channels();
    audio.audioSpecificConfig = audioSpecificConfigOf(*format);
    audio.primingFrames = primingFramesOf(*format);
    // One missing value spoils the whole format, so the caller is not handed a half-filled one.
    if (audio.audioSpecificConfig.empty() || audio.sampleRate <= 0 || audio.channels <= 0) return std::nullopt;
    return audio;
}

bool isKeyFrameSample(media::SampleBuffer& sample) {
    const Value attachments = sample.sampleAttachments();
    if (!attachments.is_array() || attachments.empty() || !attachments[0].is_object()) return true;
    const Value& first = attachments[0];
    const auto depends = first.find(media::kSampleAttachmentDependsOnOthers);
    // Only an explicit boolean true makes a dependent frame; an absent key or a value of another
    // type counts as a key frame.
    return depends == first.end() || !depends->is_boolean() || !depends->get<bool>();
}

namespace {

avio::EncodedSample encodedSampleOf(const media::SampleBuffer& sample, bool keyFrame) {
    avio::EncodedSample encoded;
    // The pointer refers to the sample's own bytes, so the sample must stay alive while the result
    // is in use.
    encoded.data = sample.dataBytes().data();
    encoded.size = sample.dataBytes().size();
    encoded.presentationTime = sample.presentationTimeStamp();
    encoded.decodeTime = sample.decodeTimeStamp();
    encoded.duration = sample.duration();
    encoded.keyFrame = keyFrame;
    return encoded;
}

}  // namespace

bool appendProgramVideoSample(avio::ProgramMovieWriter& writer, media::SampleBuffer& sample) {
    if (!writer.hasVideoFormat()) {
        auto format = programVideoFormatOf(sample);
        if (!format || !writer.setVideoFormat(std::move(*format))) return false;
    }
    return writer.appendVideo(encodedSampleOf(sample, isKeyFrameSample(sample)));
}

bool appendProgramAudioSample(avio::ProgramMovieWriter& writer, media::SampleBuffer& sample) {
    if (!writer.hasAudioFormat()) {
        auto format = programAudioFormatOf(sample);
        if (!format || !writer.setAudioFormat(std::move(*format))) return false;
    }
    // An AAC sample buffer holds one packet; its duration entry is the packet's.
    avio::EncodedSample encoded = encodedSampleOf(sample, true);
    // The packet goes in with its presentation time as the only timestamp, whatever decode time
    // the sample carried.
    encoded.decodeTime = media::MediaTime::invalid();
    return writer.appendAudio(encoded);
}

}  // namespace hv
