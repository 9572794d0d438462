#pragma once
// The client of the video-out assistant that feeds the virtual cameras. The
// virtual-camera plug-in and its assistant are not part of this build, so the
// components always read as not installed: nothing connects, installing
// reports failure, and frames handed in are released at once.
#include <utility>

#include "platform/media/PixelBuffer.h"

namespace hv {

class HVAppVideoController {
public:
    // Where the plug-in bundle would be installed.
    static constexpr const char* kPluginPath = "/Library/CoreMediaIO/Plug-Ins/DAL/HalvoVidaVirtualCam.plugin";
    // Answered by installComponents and uninstallComponents: the installer tool is missing.
    static constexpr int kInstallerMissing = -1;

    HVAppVideoController() = default;

    // NO: the plug-in is not installed (the first call of a run logs
    // "Virtual cam component is missing").
    bool latestComponentsInstalled(bool checkVersion);
    int installComponents();
    int uninstallComponents();
    // Never connects: the assistant is not installed.
    void connect() {}
    void endXPC() {}
    bool connected() const { return false; }
    // Remembers the size; the camera cannot be shown without the assistant.
    void startWithSize(double width, double height) { mLastSize = {width, height}; }
    void stop() {}
    // Takes the frame over and releases it: not connected.
    void sendFrame(media::PixelBufferRef frame) { frame.reset(); }
    std::pair<double, double> lastSize() const { return mLastSize; }

private:
    std::pair<double, double> mLastSize{0, 0};
};

}  // namespace hv
