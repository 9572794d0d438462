#pragma once
// Small pieces every user of libavcodec/libavformat in the platform layer needs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace hv {

// The text libav gives for one of its error codes.
inline std::string libavErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Gives a stream its codec configuration (avcC, AudioSpecificConfig), padded as
// libav requires. False when memory ran out.
inline bool setCodecExtradata(AVCodecParameters* parameters, const std::vector<std::uint8_t>& bytes) {
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) return false;
    std::memcpy(parameters->extradata, bytes.data(), bytes.size());
    parameters->extradata_size = int(bytes.size());
    return true;
}

}  // namespace hv
