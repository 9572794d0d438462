#pragma once
// What the player learns of a movie file before playing it: its tracks, its
// length, the rotation of its first video track and the audio track to play.
// Read once with libavformat; the file is closed again after.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hv {

// A track's 2-D transform (a, b, c, d, tx, ty): x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct TrackTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// Degrees the picture must turn to stand upright. A horizontal mirror
// (−1, 0, 0, 1) counts as 0, a vertical mirror (1, 0, 0, −1) as 180; any other
// transform gives its angle, truncated.
int movieRotationFromTransform(const TrackTransform& t);

// Error codes of a movie that cannot be played; the two "file" codes make the
// player offer to locate the file.
enum : int {
    kMovieErrorNoPermission = 257,      // the file cannot be read
    kMovieErrorFileNotFound = -1100,    // no file at the path
    kMovieErrorCannotOpen = -11828,     // not a movie we can read
    kMovieErrorDecoderMissing = -11833  // a track's codec cannot be decoded
};

struct MovieTrackInfo {
    int streamIndex = -1;
    uint32_t formatID = 0;  // 'aac ', 'ac-3', 'avc1' …, 0 when unknown
    std::string codecName;
};

class MovieAsset {
public:
    // Opens and reads `path`; error() tells whether that worked.
    explicit MovieAsset(std::string path);

    const std::string& path() const { return mPath; }
    // 0 when the file was read, else one of the error codes above.
    int error() const { return mError; }
    bool isReadable() const { return mError == 0; }

    const std::vector<MovieTrackInfo>& videoTracks() const { return mVideoTracks; }
    const std::vector<MovieTrackInfo>& audioTracks() const { return mAudioTracks; }
    bool hasVideo() const { return !mVideoTracks.empty(); }
    // Length in seconds (0 when unknown).
    double duration() const { return mDuration; }
    // First video track: its transform, rotation, size and frame rate (0 when unknown).
    TrackTransform preferredTransform() const { return mTransform; }
    int rotation() const { return mRotation; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    double frameRate() const { return mFrameRate; }
    // The audio track to play: the last AC-3 track when there are AC-3 and AAC
    // tracks, otherwise the first audio track; -1 without audio.
    int chosenAudioStream() const { return mChosenAudio; }

private:
    std::string mPath;
    int mError = 0;
    std::vector<MovieTrackInfo> mVideoTracks;
    std::vector<MovieTrackInfo> mAudioTracks;
    double mDuration = 0;
    TrackTransform mTransform;
    int mRotation = 0;
    int mWidth = 0;
    int mHeight = 0;
    double mFrameRate = 0;
    int mChosenAudio = -1;
};

// Four-character codes of the audio formats the choice looks at.
constexpr uint32_t kMovieFormatAAC = 0x61616320;  // 'aac '
constexpr uint32_t kMovieFormatAC3 = 0x61632d33;  // 'ac-3'

}  // namespace hv
