#pragma once
// The file types the studio opens, by lower-case extension without the dot:
// pictures, sounds, movies (as the movie source) and movie overlays.
#include <string>
#include <vector>

namespace hv {

struct AcceptedFormats {
    static const std::vector<std::string>& acceptedImageFormats();
    static const std::vector<std::string>& acceptedSoundFormats();
    static const std::vector<std::string>& acceptedMovieFormats();
    static const std::vector<std::string>& acceptedMovieOverlayFormats();
    static bool acceptedImageFormat(const std::string& extension);
    static bool acceptedSoundFormat(const std::string& extension);
    static bool acceptedVideoFormat(const std::string& extension);
    static bool acceptedMovieOverlaysFormat(const std::string& extension);
};

}  // namespace hv
