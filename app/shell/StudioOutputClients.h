#pragma once
// The studio's clients of the output helpers, as the main window controller
// uses them: the virtual camera's client and the NDI sender.
#include <memory>

#include "app/controller/OutputClients.h"
#include "engine/audio/AudioController.h"
#include "engine/outputs/HVAppVideoController.h"
#include "engine/outputs/HVNDIOutput.h"

namespace hv {

class StudioVirtualCam : public VirtualCamClient {
public:
    bool latestComponentsInstalled(bool checkVersion) override {
        return mController.latestComponentsInstalled(checkVersion);
    }
    int installComponents() override { return mController.installComponents(); }
    int uninstallComponents() override { return mController.uninstallComponents(); }
    void startWithSize(double width, double height) override { mController.startWithSize(width, height); }
    void stop() override { mController.stop(); }
    void sendFrame(media::PixelBufferRef frame) override { mController.sendFrame(std::move(frame)); }
    bool watched() override { return mController.watched(); }
    // The connection ends, and so do the assistant and the camera publisher the studio started.
    void endAssistant() override { mController.endAssistant(); }
    void setRefusalHandler(std::function<void(const std::string&)> handler) override {
        mController.setRefusalHandler(std::move(handler));
    }

private:
    HVAppVideoController mController;
};

class StudioNDIOutput : public NDIOutputClient {
public:
    // A sender of that height, or null when none can be made.
    static std::shared_ptr<StudioNDIOutput> make(int height) {
        const audio::AudioStreamBasicDescription& mixed = AudioController::outputFormat();
        std::shared_ptr<HVNDIOutput> sender = HVNDIOutput::initWithHeight(
            height, {int(mixed.mSampleRate), int(mixed.mBytesPerFrame), int(mixed.mChannelsPerFrame)});
        if (!sender) return nullptr;
        return std::shared_ptr<StudioNDIOutput>(new StudioNDIOutput(std::move(sender)));
    }
    bool haveConnections() override { return mSender->haveConnections(); }
    void sendFrame(const media::PixelBufferRef& frame) override { mSender->sendFrame(frame); }
    void setPixelHeight(int height) override { mSender->setPixelHeight(height); }
    void stopSending() override { mSender->stopSending(); }
    void audioSampleBuffer(const void* bytes, std::size_t length) override {
        mSender->audioSampleBuffer(bytes, length);
    }

private:
    explicit StudioNDIOutput(std::shared_ptr<HVNDIOutput> sender) : mSender(std::move(sender)) {}
    std::shared_ptr<HVNDIOutput> mSender;
};

}  // namespace hv
