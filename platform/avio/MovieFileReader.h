#pragma once
// Reads the video track of a movie file frame by frame (libavformat demuxing,
// libavcodec decoding, libswscale conversion) into 32-bit BGRA pixel buffers
// drawn from a pool of the movie's size.
//
// One reader is used from one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/PixelBuffer.h"

namespace hv::avio {

class MovieFileReader {
public:
    // Nothing (with a reason) when the file has no decodable video track.
    static std::unique_ptr<MovieFileReader> open(const std::string& path, std::string* error);
    ~MovieFileReader();
    MovieFileReader(const MovieFileReader&) = delete;
    MovieFileReader& operator=(const MovieFileReader&) = delete;

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // Frames per second as the file states it; 0 when it states none.
    double frameRate() const { return mFrameRate; }
    // The turn of the track's display matrix in degrees (the value of a
    // "rotate" tag of 90 reads as 90); 0 when it has none.
    double rotationDegrees() const { return mRotationDegrees; }
    // Seconds; 0 when unknown.
    double duration() const { return mDuration; }

    // The next frame as a BGRA buffer and its presentation time in seconds;
    // nothing at the end of the track or on a decoding failure.
    media::PixelBufferRef readNextFrame(double* seconds = nullptr);
    // Decodes the next frame without converting it; false at the end.
    bool skipNextFrame();
    // Back to the first frame.
    bool restart();
    // To the key frame at or before `seconds`; the frames read next lead up
    // to that time. False when the file cannot seek.
    bool seekTo(double seconds);
    bool atEnd() const { return mAtEnd; }
    const std::string& path() const { return mPath; }

private:
    struct Demuxer;
    explicit MovieFileReader(std::string path);
    // Decodes the next frame into the demuxer's frame; false at the end.
    bool decodeNext();

    std::string mPath;
    std::unique_ptr<Demuxer> mDemuxer;
    int mWidth = 0;
    int mHeight = 0;
    double mFrameRate = 0;
    double mRotationDegrees = 0;
    double mDuration = 0;
    bool mAtEnd = false;
};

}  // namespace hv::avio
