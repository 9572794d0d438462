#pragma once
// What going live asks of the output engine: starting and stopping the
// stream, the fade at the end, the recording and the quality profile. The
// application hands the controller RTMPEngineLive (the real engine); tests use
// the double of tests/support/LiveFakes.h; a controller given none has one that
// never streams.
#include <functional>
#include <optional>
#include <string>

namespace hv {

class LiveEngine {
public:
    virtual ~LiveEngine() = default;

    // ---- The stream ----
    // 0 when the engine streams (or records, for server "nowhere").
    virtual int startStream(const std::string& url, const std::string& key, const std::optional<std::string>& loginPass,
                            bool retry, bool seamless) = 0;
    virtual bool isStreaming() = 0;
    virtual bool stopping() = 0;
    // Stops at once (finish NO) or lets the send ring drain first.
    virtual void stop(bool finish) = 0;
    // The handler runs once the ring has drained (on the engine's sending side).
    virtual void stop(bool finish, std::function<void(bool)> completion) = 0;
    // Waits for a stop to finish (the engine bounds the wait at 15 s). True when
    // the engine is still stopping afterwards.
    virtual bool waitForFinish() = 0;
    virtual void forceClose() = 0;
    // Fades the program (and the audio when `audio`), keeps streaming for
    // `wait` seconds, then runs `completion` (on a background queue).
    virtual void fadeOut(bool audio, float duration, float wait, std::function<void()> completion) = 0;
    virtual void fadeBackUp() = 0;
    // Seconds since the stream started (0 while stopped) / including earlier
    // parts of a paused recording.
    virtual double timeElapsed() = 0;
    virtual double timeElapsedDontStart() = 0;
    virtual void setStreamName(const std::string& name) = 0;
    virtual int renderHeight() = 0;
    virtual float aspect() = 0;
    virtual bool showingControls() = 0;
    virtual void setShowingControls(bool showing) = 0;

    // ---- The recording ----
    virtual bool recordIt() = 0;
    virtual bool startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual bool recordingPaused() = 0;
    virtual void setRecordingPaused(bool paused) = 0;
    virtual std::string recordFolder() = 0;
    virtual void setRecordFolder(const std::string& folder) = 0;
    // Refuses network volumes and folders where a test file cannot be written.
    virtual bool isRecordingLocationValid(const std::string& path, std::string* invalidReason) = 0;
    virtual std::string lastFile() = 0;
    virtual std::string lastMP4File() = 0;

    // ---- Quality ----
    virtual int qualityProfile() = 0;
    virtual void changeProfileTo(int profile, bool notify) = 0;
    virtual void setQualityFactor(float factor) = 0;
};

}  // namespace hv
