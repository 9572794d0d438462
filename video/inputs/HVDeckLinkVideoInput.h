#pragma once
// The video input of one capture card: starts and stops it in the display
// mode chosen for it (remembered per card under "last_decklink_mode:" and its
// saveName) and shows the detected format as "Resolution: <mode>".
#include <atomic>
#include <memory>

#include "video/inputs/HVDeckLinkSource.h"
#include "video/inputs/HVVideoInput.h"
#include "video/inputs/InputsViewController.h"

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
    void resLabelClicked() override;
    // The sheet of a card named `name`: one that detects the signal's format,
    // or one whose mode is picked in the Camera menu.
    static ResolutionSheet resolutionSheet(const std::string& name, bool supportsAuto);
    Value getFormats() override { return mDevice->formats(); }
    // The two card properties the input follows; either change refreshes the
    // effects window a second later (a burst of changes refreshes it once).
    void observeValueForKeyPath(const char* keyPath);
    void updateEffectsWindow();

private:
    // Performs updateEffectsWindow after `seconds` on the main queue unless
    // asked again meanwhile.
    void debounceUpdateEffectsWindow(double seconds);

    HVDeckLinkSourceDeviceRef mDevice;
    std::atomic<std::uint64_t> mEffectsRefreshAsked{0};
};

}  // namespace hv
