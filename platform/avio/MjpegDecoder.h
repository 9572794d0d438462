#pragma once
// Decodes motion-JPEG frames (one JPEG picture each) into BGRA pixel buffers
// with TurboJPEG: accurate DCT, opaque alpha. One decoder serves one thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/media/PixelBuffer.h"

namespace hv::avio {

class MjpegDecoder {
public:
    struct Header {
        int width = 0;
        int height = 0;
        int subsampling = 0;  // TurboJPEG's TJSAMP_* value
    };
    enum class Result {
        Decoded,  // the whole picture
        Warning,  // a picture with damage the decoder could mend (e.g. a frame cut short)
        Failed,   // nothing usable
    };

    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    // The picture's size; false (with the decoder's error code and text) when
    // the header cannot be read or the size is outside what a buffer can hold.
    bool readHeader(const uint8_t* data, size_t size, Header& header, std::string* error = nullptr);

    // Decodes into `destination`, a locked-or-lockable BGRA buffer of exactly
    // the picture's size (any row stride).
    Result decode(const uint8_t* data, size_t size, media::PixelBuffer& destination, std::string* error = nullptr);

private:
    std::string errorText() const;
    void resetHandle();
    void* mHandle = nullptr;
};

}  // namespace hv::avio
