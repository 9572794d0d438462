#include "foundation/AcceptedFormats.h"

#include <algorithm>

namespace hv {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& extension) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

const std::vector<std::string>& AcceptedFormats::acceptedImageFormats() {
    static const std::vector<std::string> list = {"jpg", "png", "gif", "jpeg", "tif", "tiff", "heic", "pdf"};
    return list;
}
const std::vector<std::string>& AcceptedFormats::acceptedSoundFormats() {
    static const std::vector<std::string> list = {"mov", "mp3", "wav", "aiff", "aif", "ogg", "m4a"};
    return list;
}
const std::vector<std::string>& AcceptedFormats::acceptedMovieFormats() {
    static const std::vector<std::string> list = {"mov", "mp4", "m4v"};
    return list;
}
const std::vector<std::string>& AcceptedFormats::acceptedMovieOverlayFormats() {
    static const std::vector<std::string> list = {"mov", "avi", "mp4", "m4v"};
    return list;
}
bool AcceptedFormats::acceptedImageFormat(const std::string& e) { return contains(acceptedImageFormats(), e); }
bool AcceptedFormats::acceptedSoundFormat(const std::string& e) { return contains(acceptedSoundFormats(), e); }
bool AcceptedFormats::acceptedVideoFormat(const std::string& e) { return contains(acceptedMovieFormats(), e); }
bool AcceptedFormats::acceptedMovieOverlaysFormat(const std::string& e) {
    return contains(acceptedMovieOverlayFormats(), e);
}

}  // namespace hv
