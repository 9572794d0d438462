#pragma once
// The clients of the program outputs that run in helpers of their own, as the
// main window controller uses them: the virtual camera's video-out assistant
// and the NDI sender. The studio hands the real clients in; tests hand doubles.
#include <cstddef>
#include <functional>
#include <string>

#include "engine/encoding/EngineFrameOutputs.h"
#include "platform/media/PixelBuffer.h"

namespace hv {

class VirtualCamClient {
public:
    virtual ~VirtualCamClient() = default;
    // The plug-in is installed (and, with checkVersion, in version 1.09 or later).
    virtual bool latestComponentsInstalled(bool checkVersion) = 0;
    // The installer's result code; 0 means success.
    virtual int installComponents() = 0;
    virtual int uninstallComponents() = 0;
    // The virtual camera is visible at that size / hidden.
    virtual void startWithSize(double width, double height) = 0;
    virtual void stop() = 0;
    // Takes the frame over (render queue).
    virtual void sendFrame(media::PixelBufferRef frame) = 0;
    // An app streams from the camera: only then is a frame for it worth making.
    virtual bool watched() = 0;
    // Ends the assistant's process (it is started again on demand).
    virtual void endAssistant() = 0;
    // Called on the main thread with the user's explanation when the
    // assistant turns this studio away (the camera is then not running).
    virtual void setRefusalHandler(std::function<void(const std::string&)> handler) = 0;
};

// The NDI sender; the engine sends it each program frame.
class NDIOutputClient : public EngineNDIOutput {
public:
    virtual void setPixelHeight(int height) = 0;
    virtual void stopSending() = 0;
    // A block of mixed program audio (the audio engine's output format), queued for sending.
    virtual void audioSampleBuffer(const void* bytes, std::size_t length) = 0;
};

}  // namespace hv
