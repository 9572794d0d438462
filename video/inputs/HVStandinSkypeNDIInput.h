#pragma once
// The placeholder input "Skype Guest NDI": shown while the video-call
// program runs without the agent's guest inputs (its guests then arrive as
// NDI sources). It shows the call-guest still image and shares its saved
// settings with the first guest track ("ITS_SKYPE_0").
#include "video/inputs/HVVideoInput.h"

namespace hv {

class HVStandinSkypeNDIInput : public HVVideoInput {
public:
    static std::shared_ptr<HVStandinSkypeNDIInput> make();
    static const char* standinName() { return "ITS_SKYPE_0"; }

    HVStandinSkypeNDIInput();
    bool matchesIdentifier(const std::string& identifier) override { return identifier == standinName(); }
    void setRunning(bool running) override;
    void pullFrame() override;
    // Passes on only the still image.
    void pixelFromSkype(const media::PixelBufferRef& buffer);
};

}  // namespace hv
