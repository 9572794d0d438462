#pragma once
// What going live asks of the output engine: starting and stopping the
// stream, the fade at the end, the recording and the quality profile. The
// application hands the controller RTMPEngineLive (the real engine); tests use
// the double of tests/support/LiveFakes.h. The neutral form below is an engine
// that never streams, used until one is handed over.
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
                            bool retry, bool seamless) {
        (void)url, (void)key, (void)loginPass, (void)retry, (void)seamless;
        return 1;
    }
    virtual bool isStreaming() { return false; }
    virtual bool stopping() { return false; }
    // Stops at once (finish NO) or lets the send ring drain first.
    virtual void stop(bool finish) { (void)finish; }
    // The handler runs once the ring has drained (on the engine's sending side).
    virtual void stop(bool finish, std::function<void(bool)> completion) {
        (void)finish;
        if (completion) completion(true);
    }
    // Waits for a stop to finish (the engine bounds the wait at 15 s). True when
    // the engine is still stopping afterwards.
    virtual bool waitForFinish() { return false; }
    virtual void forceClose() {}
    // Fades the program (and the audio when `audio`), keeps streaming for
    // `wait` seconds, then runs `completion` (on a background queue).
    virtual void fadeOut(bool audio, float duration, float wait, std::function<void()> completion) {
        (void)audio, (void)duration, (void)wait;
        if (completion) completion();
    }
    virtual void fadeBackUp() {}
    // Seconds since the stream started (0 while stopped) / including earlier
    // parts of a paused recording.
    virtual double timeElapsed() { return 0; }
    virtual double timeElapsedDontStart() { return 0; }
    virtual void setStreamName(const std::string& name) { (void)name; }
    virtual int renderHeight() { return 1080; }
    virtual float aspect() { return 16.0f / 9.0f; }
    virtual bool showingControls() { return false; }
    virtual void setShowingControls(bool showing) { (void)showing; }

    // ---- The recording ----
    virtual bool recordIt() { return false; }
    virtual bool startRecording() { return false; }
    virtual void stopRecording() {}
    virtual bool recordingPaused() { return false; }
    virtual void setRecordingPaused(bool paused) { (void)paused; }
    virtual std::string recordFolder() { return ""; }
    virtual void setRecordFolder(const std::string& folder) { (void)folder; }
    // Refuses network volumes and folders where a test file cannot be written.
    virtual bool isRecordingLocationValid(const std::string& path, std::string* invalidReason) {
        (void)path;
        if (invalidReason) *invalidReason = "There is no output engine.";
        return false;
    }
    virtual std::string lastFile() { return ""; }
    virtual std::string lastMP4File() { return ""; }

    // ---- Quality ----
    virtual int qualityProfile() { return 1; }
    virtual void changeProfileTo(int profile, bool notify) { (void)profile, (void)notify; }
    virtual void setQualityFactor(float factor) { (void)factor; }
};

}  // namespace hv
