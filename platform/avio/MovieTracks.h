#pragma once
// What a movie file holds, without decoding it: its video and audio tracks
// and the sample description code of the first video track (the four
// characters a QuickTime file stores, "ap4h" for ProRes 4444, "avc1" for H.264).
#include <optional>
#include <string>

namespace hv::avio {

struct MovieTracks {
    int videoTracks = 0;
    int audioTracks = 0;
    // Four characters; empty when there is no video track or the container
    // names no code for it.
    std::string firstVideoCodecTag;
};

// Nothing (with a reason) when the file cannot be opened as a movie.
std::optional<MovieTracks> probeMovieTracks(const std::string& path, std::string* error = nullptr);

}  // namespace hv::avio
