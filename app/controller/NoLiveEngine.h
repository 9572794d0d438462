#pragma once
// The output engine of a controller given none, and of RTMPEngineLive while
// its engine is not made yet: it never streams nor records, and a stop or a
// fade ends at once.
#include <functional>
#include <optional>
#include <string>

#include "app/controller/LiveEngine.h"

namespace hv {

class NoLiveEngine : public LiveEngine {
public:
    int startStream(const std::string&, const std::string&, const std::optional<std::string>&, bool, bool) override {
        return 1;
    }
    bool isStreaming() override { return false; }
    bool stopping() override { return false; }
    void stop(bool) override {}
    void stop(bool, std::function<void(bool)> completion) override {
        if (completion) completion(true);
    }
    bool waitForFinish() override { return false; }
    void forceClose() override {}
    void fadeOut(bool, float, float, std::function<void()> completion) override {
        if (completion) completion();
    }
    void fadeBackUp() override {}
    double timeElapsed() override { return 0; }
    double timeElapsedDontStart() override { return 0; }
    void setStreamName(const std::string&) override {}
    int renderHeight() override { return 1080; }
    float aspect() override { return 16.0f / 9.0f; }
    bool showingControls() override { return false; }
    void setShowingControls(bool) override {}
    bool recordIt() override { return false; }
    bool startRecording() override { return false; }
    void stopRecording() override {}
    bool recordingPaused() override { return false; }
    void setRecordingPaused(bool) override {}
    std::string recordFolder() override { return ""; }
    void setRecordFolder(const std::string&) override {}
    bool isRecordingLocationValid(const std::string&, std::string* invalidReason) override {
        if (invalidReason) *invalidReason = "There is no output engine.";
        return false;
    }
    std::string lastFile() override { return ""; }
    std::string lastMP4File() override { return ""; }
    int qualityProfile() override { return 1; }
    void changeProfileTo(int, bool) override {}
    void setQualityFactor(float) override {}
};

}  // namespace hv
