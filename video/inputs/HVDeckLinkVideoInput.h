#pragma once
// The video input of one capture card: starts and stops it in the display
// mode chosen for it (remembered per card under "last_decklink_mode:" and its
// saveName) and shows the detected format as "Resolution: <mode>".
#include <memory>

#include "video/inputs/HVDeckLinkSource.h"
#include "video/inputs/HVVideoInput.h"

namespace hv {


class HVDeckLinkVideoInput : public HVVideoInput {
public:
    static std::shared_ptr<HVDeckLinkVideoInput> initWithDeckLink(const HVDeckLinkSourceDeviceRef& device);
    explicit HVDeckLinkVideoInput(HVDeckLinkSourceDeviceRef device);
    ~HVDeckLinkVideoInput() override;

    const HVDeckLinkSourceDeviceRef& deckLinkSourceDevice() const { return mDevice; }

    // HVVideoInput.
    void setRunning(bool running) override;
    void setDeckLinkMode(int64_t mode) override;
    bool matchesIdentifier(const std::string& identifier) override;
    bool providesAudio() override { return true; }
    std::string camInfoString() override;
    Value getFormats() override { return mDevice->formats(); }
    // The two card properties the input follows.
    void observeValueForKeyPath(const char* keyPath);

private:
    HVDeckLinkSourceDeviceRef mDevice;
};

}  // namespace hv
