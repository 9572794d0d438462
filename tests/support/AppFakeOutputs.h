#pragma once
// Doubles of the program outputs' neighbours: services that hand out a virtual
// camera client and NDI senders that record what they are asked, a sound
// server's output devices and the audio engine's monitor, and the sharing
// window started through a program the test chooses; a window whose frame and
// displays the test sets and that keeps the menus and indicator it is given.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/controller/OutputClients.h"
#include "app/controller/SharingWindowPipe.h"
#include "tests/support/AppFakeServices.h"

namespace hv::test {

class FakeVirtualCam : public VirtualCamClient {
public:
    enum class Plugin { Absent, Old, Current };  // not installed, 1.08, 1.09
    bool latestComponentsInstalled(bool checkVersion) override {
        return plugin == Plugin::Current || (plugin == Plugin::Old && !checkVersion);
    }
    int installComponents() override {
        ++installs;
        if (installResult == 0) plugin = Plugin::Current;
        return installResult;
    }
    int uninstallComponents() override {
        ++uninstalls;
        plugin = Plugin::Absent;
        return 0;
    }
    void startWithSize(double width, double height) override { starts.push_back({width, height}); }
    void stop() override { ++stops; }
    void sendFrame(media::PixelBufferRef frame) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(std::move(frame));
    }
    bool watched() override { return watchedByAnApp; }
    void endAssistant() override { ++assistantEnds; }
    void setRefusalHandler(std::function<void(const std::string&)> handler) override {
        refusalHandler = std::move(handler);
    }
    std::function<void(const std::string&)> refusalHandler;
    // Back to a fresh client with that plug-in.
    void reset(Plugin installed) {
        plugin = installed;
        installResult = installs = uninstalls = stops = assistantEnds = 0;
        starts.clear();
        std::lock_guard<std::mutex> guard(lock);
        frames.clear();
    }
    std::size_t frameCount() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }

    Plugin plugin = Plugin::Absent;
    int installResult = 0;
    int installs = 0, uninstalls = 0, stops = 0, assistantEnds = 0;
    std::atomic<bool> watchedByAnApp{true};  // an app reads the camera
    std::vector<std::pair<double, double>> starts;
    std::mutex lock;
    std::vector<media::PixelBufferRef> frames;
};

class FakeNDIOutput : public NDIOutputClient {
public:
    explicit FakeNDIOutput(int height) : height(height) {}
    bool haveConnections() override { return false; }
    void sendFrame(const media::PixelBufferRef&) override {}
    void setPixelHeight(int h) override { height = h; }
    void audioSampleBuffer(const void*, std::size_t length) override { audioBytes += length; }
    void stopSending() override {
        ++stopped;
        if (onStop) onStop();
    }
    int height;
    int stopped = 0;
    std::size_t audioBytes = 0;
    std::function<void()> onStop;
};

class AppFakeOutputServices : public AppFakeServices {
public:
    using AppFakeServices::AppFakeServices;

    VirtualCamClient* virtualCamClient() override { return &virtualCam; }
    std::shared_ptr<NDIOutputClient> makeNDIOutput(int height) override {
        note("makeNDIOutput");
        if (!ndiAvailable) return nullptr;
        auto made = std::make_shared<FakeNDIOutput>(height);
        // Whether the engine still had the sender when it was stopped.
        made->onStop = [this] { engineHadSenderAtStop = engineNdi != nullptr; };
        senders.push_back(made);
        return made;
    }
    void setEngineNdiOutput(const std::shared_ptr<NDIOutputClient>& output) override {
        note(output ? "setEngineNdiOutput" : "setEngineNdiOutput:nil");
        engineNdi = output;
    }
    // The sharing window is `sharingProgram` (a real process), when set.
    std::shared_ptr<AppSharingPipe> launchSharingWindow() override {
        note("launchSharingWindow");
        if (sharingProgram.empty()) return nullptr;
        auto pipe = SharingWindowPipe::launch(sharingProgram);
        lastSharingPipe = pipe;
        return pipe;
    }
    std::vector<OutputAudioDevice> outputAudioDevices() override { return devices; }
    std::uint32_t audioDeviceID(const std::string& uid) override {
        const auto found = deviceIDs.find(uid);
        return found == deviceIDs.end() ? 0 : found->second;
    }
    std::uint32_t monitorDevice() override { return monitor; }
    void startAudioMonitoring(std::uint32_t device) override {
        note("startAudioMonitoring");
        if (monitor == 0) monitor = device;
    }
    void stopAudioMonitoring() override {
        note("stopAudioMonitoring");
        monitor = 0;
    }

    FakeVirtualCam virtualCam;
    bool ndiAvailable = true;
    std::vector<std::shared_ptr<FakeNDIOutput>> senders;
    std::shared_ptr<NDIOutputClient> engineNdi;
    std::optional<bool> engineHadSenderAtStop;
    std::vector<std::string> sharingProgram;
    std::weak_ptr<SharingWindowPipe> lastSharingPipe;
    std::vector<OutputAudioDevice> devices;
    std::map<std::string, std::uint32_t> deviceIDs;
    std::uint32_t monitor = 0;
};

class AppFakeOutputView : public AppFakeView {
public:
    image::Rect mainWindowFrame() override { return windowFrame; }
    void orderMainWindowFrontAsKey() override { ++frontOrders; }
    std::vector<OutputDisplay> outputDisplays() override { return displays; }
    bool createFullScreenWindow(const image::Rect& frame) override {
        ++fullScreenWindowsMade;
        (void)frame;
        return true;
    }
    void showFullScreenWindow(const image::Rect& frame) override { fullScreenShownOn = frame; }
    void hideFullScreenWindow() override { fullScreenShownOn.reset(); }
    void renderOutputMenu(OutputMenuKind kind, const OutputMenu& menu) override { menus[kind] = menu; }
    void renderOutputIndicator(const OutputIndicator& shown) override { indicator = shown; }

    image::Rect windowFrame;
    int frontOrders = 0;
    std::vector<OutputDisplay> displays;
    int fullScreenWindowsMade = 0;
    std::optional<image::Rect> fullScreenShownOn;
    std::map<OutputMenuKind, OutputMenu> menus;
    OutputIndicator indicator;
};

}  // namespace hv::test
