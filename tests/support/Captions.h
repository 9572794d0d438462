#pragma once
// The caption file the studio writes beside a recording's movie.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/TestEnv.h"
#include "tests/support/WidgetPump.h"

namespace hv::test {

// The first caption file (.srt) found under `folder` within a minute, kept as
// an artifact; nothing when none came.
inline std::optional<std::filesystem::path> captionFileIn(const std::filesystem::path& folder) {
    std::filesystem::path captions;
    pumpUntil([&] {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->path().extension() == ".srt") captions = it->path();
        return !captions.empty();
    }, 60);
    if (captions.empty()) return std::nullopt;
    keepArtifact(captions);
    return captions;
}

inline std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hv::test
