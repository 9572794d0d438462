/*
 * Builds the question asked about a missing video, quoting only the last path component, so
 * "/a/b.mov" gives "b.mov".
 */
#include "video/player/PlayerMessages.h"

#include <filesystem>

namespace hv {

std::string videoFileNotFoundMessage(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return "Halvo Vida can't find the video file \"" + name + "\". Would you like to locate it now?";
}

}  // namespace hv
