#pragma once
// The plug-in's own key pictures: which file shows a polled label of the
// start/stop and pause buttons, and a picture file as the image text the
// host takes (a 144 × 144 PNG data URL).
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/streamdeck/StreamDeckActions.h"

namespace hv::streamdeck {

// The picture file of a label of a start/stop or pause button ("Go Vida" →
// "GoVida@2x.png"); nothing for a label outside the table, an empty one
// included, or another action.
std::optional<std::string> pictureFileForLabel(Action action, const std::string& label);

// The file's path in `folder` (the plug-in's own); nothing for an empty name.
std::optional<std::filesystem::path> GetResourcePath(const std::filesystem::path& folder, const std::string& name);

// The picture drawn to fill 144 × 144 pixels (RGBA, alpha premultiplied) as
// "data:image/png;base64,…"; nothing when the file cannot be read.
std::optional<std::string> CreateBase64EncodedString(const std::filesystem::path& file);

}  // namespace hv::streamdeck
