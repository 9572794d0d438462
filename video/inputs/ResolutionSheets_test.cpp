// The sheets a device's resolution line opens: cameras and capture cards,
// each kind of device with its own words.
#include <gtest/gtest.h>

#include "video/inputs/HVAVCVideoInput.h"
#include "video/inputs/HVDeckLinkVideoInput.h"

namespace hv {
namespace {

// Sheets are compared whole, so a change to a heading, a message or the third field has to be made
// here as well.
TEST(ResolutionSheets, EachDeviceSaysWhoSetsItsResolution) {
    const ResolutionSheet detected{
        "Resolution Settings Detected Automatically",
        "Cam Link 4K detects resolution and framerate automatically based on the HDMI signal received."};
    // The argument is the possessive that goes into the sentence, such as "broadcast's". The third
    // field is set only by this sheet; the detected one leaves it at its default.
    auto configured = [](const char* output) {
        return ResolutionSheet{"Camera Settings Are Configured Automatically For This Input",
                               std::string("Halvo Vida will configure this camera automatically based on the ") +
                                   output + " resolution and framerate.",
                               true};
    };
    struct Case {
        const char* name;
        bool multipleConfigs, recordOnly;
        std::optional<ResolutionSheet> sheet;
    };
    // For "Cam Link 4K" the flags make no difference. Another camera gets a sheet only with
    // multipleConfigs, and recordOnly then picks the word. "My Cam Link" shows that containing the
    // product's name is not enough.
    const Case cameras[] = {
        {"Cam Link 4K", false, false, detected},
        {"Cam Link 4K", true, true, detected},
        {"Studio Camera", true, false, configured("broadcast's")},
        {"Studio Camera", true, true, configured("recording's")},
        {"Studio Camera", false, false, std::nullopt},
        {"My Cam Link", false, false, std::nullopt},
    };
    // Several rows share a name, so the flags are printed too, to tell which row failed.
    for (const Case& c : cameras)
        EXPECT_EQ(HVAVCVideoInput::resolutionSheet(c.name, c.multipleConfigs, c.recordOnly), c.sheet)
            << c.name << " " << c.multipleConfigs << c.recordOnly;

    // The parentheses around the braced sheet keep its commas from splitting the macro's
    // arguments.
    EXPECT_EQ(HVDeckLinkVideoInput::resolutionSheet("Recorder", true),
              (ResolutionSheet{"Resolution Settings Detected Automatically",
                               "Recorder detects resolution and framerate automatically based on the HDMI signal "
                               "received."}));
    EXPECT_EQ(HVDeckLinkVideoInput::resolutionSheet("Recorder", false),
              (ResolutionSheet{"Configure Resolution In The Camera Menu",
                               "Pick the resolutioin for Recorder in Halvo Vida's Camera menu at the top of the "
                               "screen."}));
}

}  // namespace
}  // namespace hv
