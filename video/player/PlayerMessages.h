#pragma once
// The texts of the movie player's failures: the error sheet for a file that
// cannot be played, and the offer to locate a file that is missing (shown by
// the main window controller's showLocateMessage()).
#include <string>

namespace hv {

inline constexpr const char* kUnableToPlayTitle = "Unable To Play This Video";
inline constexpr const char* kUnableToPlayDetails = "Sorry, but this video file couldn't be played.";
inline constexpr const char* kVideoFileNotFoundTitle = "Video File Not Found";
inline constexpr const char* kLocateFileButton = "Locate File...";
inline constexpr const char* kNotNowButton = "Not Now";

// "Halvo Vida can't find the video file "<file name>". Would you like to locate it now?"
std::string videoFileNotFoundMessage(const std::string& path);

}  // namespace hv
