#pragma once
// The output engine as going live sees it.
#include "app/controller/LiveEngine.h"
#include "app/controller/NoLiveEngine.h"

namespace hv {

class RTMPEngine;

// Forwards to the engine the getter answers; while there is none (start-up
// creates it later) it answers as the neutral engine.
class RTMPEngineLive : public LiveEngine {
public:
    explicit RTMPEngineLive(RTMPEngine& engine) : mEngine([&engine] { return &engine; }) {}
    explicit RTMPEngineLive(std::function<RTMPEngine*()> engine) : mEngine(std::move(engine)) {}

    int startStream(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                    bool retry, bool seamless) override;
    bool isStreaming() override;
    bool stopping() override;
    void stop(bool finish) override;
    void stop(bool finish, std::function<void(bool)> completion) override;
    bool waitForFinish() override;
    void forceClose() override;
    void fadeOut(bool audio, float duration, float wait, std::function<void()> completion) override;
    void fadeBackUp() override;
    double timeElapsed() override;
    double timeElapsedDontStart() override;
    void setStreamName(const std::string& name) override;
    int renderHeight() override;
    float aspect() override;
    bool showingControls() override;
    void setShowingControls(bool showing) override;
    bool recordIt() override;
    bool startRecording() override;
    void stopRecording() override;
    bool recordingPaused() override;
    void setRecordingPaused(bool paused) override;
    std::string recordFolder() override;
    void setRecordFolder(const std::string& folder) override;
    bool isRecordingLocationValid(const std::string& path, std::string* invalidReason) override;
    std::string lastFile() override;
    std::string lastMP4File() override;
    int qualityProfile() override;
    void changeProfileTo(int profile, bool notify) override;
    void setQualityFactor(float factor) override;

private:
    RTMPEngine* engine() const { return mEngine ? mEngine() : nullptr; }
    std::function<RTMPEngine*()> mEngine;
    NoLiveEngine mNone;  // answers while there is no engine
};

}  // namespace hv
