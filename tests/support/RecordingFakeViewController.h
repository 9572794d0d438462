/*
 * Keeps its own copy of each notice about an unavailable record folder, in call order, so a test
 * can compare them afterwards.
 */
#pragma once
// Records what the recording rules tell the user.
#include <string>
#include <vector>

#include "engine/recording/RecordingFiles.h"

namespace hv::test {

class RecordingFakeViewController : public RecordingViewController {
public:
    struct Unavailable {
        std::string storedFolder;
        std::string reason;
        std::string fallbackFolder;
    };
    void recordFolderUnavailable(const std::string& storedFolder, const std::string& reason,
                                 const std::string& fallbackFolder) override {
        unavailable.push_back({storedFolder, reason, fallbackFolder});
    }
    // Grows by one entry per call; nothing here clears it.
    std::vector<Unavailable> unavailable;
};

}  // namespace hv::test
