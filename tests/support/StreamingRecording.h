#pragma once
// What a stream recorded by a server holds, read with ffprobe and checked with
// ffmpeg: the two streams' formats, every packet in file order, and whether the
// file decodes without an error.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

struct StreamingPacket {
    char kind = '?';  // 'V' video, 'A' audio
    double pts = 0;
    double dts = 0;
    double duration = 0;
    bool key = false;
};

struct StreamingRecording {
    std::string videoCodec;
    int width = 0;
    int height = 0;
    std::string audioCodec;
    int sampleRate = 0;
    int channels = 0;
    std::vector<StreamingPacket> packets;  // in file order
    std::string decodeErrors;              // what `ffmpeg -v error -i … -f null -` printed

    // End of the last packet of a kind (presentation time plus duration); 0 when none.
    double end(char kind) const;
    // End of the video: the last frame's presentation time plus one frame
    // period (the most common step between frames; FLV gives video packets no
    // duration).
    double videoEnd() const;
    // The longest step between two video frames in presentation order: how
    // long the renderer went without a frame (a busy machine drops some).
    double longestVideoStep() const;
    // The earliest decode time of any packet.
    double firstTime() const;
    const StreamingPacket* firstOf(char kind) const;
    // Decode times never go back in file order.
    bool monotonic() const;
};

// Nothing (with `error`) when ffprobe cannot read the file.
std::optional<StreamingRecording> readStreamingRecording(const std::filesystem::path& file, std::string* error);

// Checks what a user sees of a movie or of a server's recording of `seconds`
// (± `tolerance`), once the file is complete: H.264 at 1280 × 720 and AAC at
// 44.1 kHz, video starting with a key frame, audio and video starting together
// (within `startTogether` s), a file that decodes without an error. Answers the
// recording for further checks; nothing (a failure recorded) when it cannot
// be read.
std::optional<StreamingRecording> expectPlayableRecording(const std::filesystem::path& file, double seconds,
                                                          double tolerance, double startTogether = 0.025);

// Waits until `file` exists and stops growing (at most `seconds`).
bool waitForStreamingFile(const std::filesystem::path& file, double seconds);

// The presentation times of the video frames of `file`, in order.
std::vector<double> videoFrameTimes(const std::filesystem::path& file);

// The seconds from the first to the last video frame of `file`, which may still
// be growing (a server's recording of a stream that is live); 0 when it holds
// no video yet.
double videoSpanSeconds(const std::filesystem::path& file);

// Where in `file` (seconds from its first video frame) the first stretch of
// `seconds` of video begins in which no frame follows the one before by more
// than `longestStep`; nothing when the file holds no such stretch (yet). A
// stream's first frames may lie far apart while a renderer without a graphics
// card compiles the shaders it draws with for the first time.
std::optional<double> steadyVideoStart(const std::filesystem::path& file, double seconds, double longestStep);

}  // namespace hv::test
