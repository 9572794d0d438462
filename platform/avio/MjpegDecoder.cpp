#include "platform/avio/MjpegDecoder.h"

#include <turbojpeg.h>

#include <limits>

#include "platform/media/PixelFormat.h"

namespace hv::avio {

MjpegDecoder::MjpegDecoder() : mHandle(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
    if (mHandle) tjDestroy(mHandle);
}

std::string MjpegDecoder::errorText() const {
    const char* text = tjGetErrorStr2(mHandle);
    return std::to_string(tjGetErrorCode(mHandle)) + " " + (text ? text : "");
}

bool MjpegDecoder::readHeader(const uint8_t* data, size_t size, Header& header, std::string* error) {
    if (!mHandle) {
        if (error) *error = "no TurboJPEG decompressor";
        return false;
    }
    if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max()) {
        if (error) *error = "empty frame";
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(mHandle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0) {
        if (error) *error = errorText();
        resetHandle();
        return false;
    }
    // A stream cut off before its frame header reads as "tables only": success without a size.
    if (width <= 0 || height <= 0 || width > media::kMaxDimension || height > media::kMaxDimension) {
        if (error) *error = "no usable picture size (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        resetHandle();
        return false;
    }
    header = Header{width, height, subsampling};
    return true;
}

MjpegDecoder::Result MjpegDecoder::decode(const uint8_t* data, size_t size, media::PixelBuffer& destination,
                                          std::string* error) {
    Header header;
    if (!readHeader(data, size, header, error)) return Result::Failed;
    if (destination.pixelFormat() != media::kPixelFormat_32BGRA || destination.width() != header.width ||
        destination.height() != header.height) {
        if (error) *error = "destination buffer does not match the picture";
        return Result::Failed;
    }
    if (destination.lockBaseAddress() != media::kStatusSuccess) {
        if (error) *error = "cannot lock the destination buffer";
        return Result::Failed;
    }
    // BGRA rather than BGRX: the same decode, but the fourth byte is defined
    // (opaque) instead of left to chance.
    const int status =
        tjDecompress2(mHandle, data, static_cast<unsigned long>(size), destination.baseAddress(), header.width,
                      static_cast<int>(destination.bytesPerRow()), header.height, TJPF_BGRA, TJFLAG_ACCURATEDCT);
    destination.unlockBaseAddress();
    // Every alpha byte is full, also in a frame mended after a warning.
    destination.setAttachment(media::kAttachmentAlphaChannelIsOpaqueKey, true, media::AttachmentMode::ShouldPropagate);
    if (status == 0) return Result::Decoded;
    if (error) *error = errorText();
    const bool fatal = tjGetErrorCode(mHandle) == TJERR_FATAL;
    resetHandle();
    return fatal ? Result::Failed : Result::Warning;
}

// A decompressor that stopped inside a stream can carry that state into the
// next frame: start each frame after an error with a fresh one.
void MjpegDecoder::resetHandle() {
    if (mHandle) tjDestroy(mHandle);
    mHandle = tjInitDecompress();
}

}  // namespace hv::avio
