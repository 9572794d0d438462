// The recording doubles stand where the real windows and destinations will:
// each interface can be held by the caller and its calls are seen in order.
#include <gtest/gtest.h>

#include "tests/support/AppFakeNeighbours.h"

namespace {

using namespace hv;

TEST(AppNeighbours, RecordingDoublesRecordCallsInOrderAndGiveTheAnswersSet) {
    test::AppFakeAudioControlsWindow mixer;
    AppAudioControlsWindow& window = mixer;
    mixer.answers["selectedMicName"] = "USB Microphone";
    mixer.answers["hasMic2"] = true;
    window.setSliderLevel(0.5f, 3);
    window.mute(true, 3);
    EXPECT_EQ(window.selectedMicName(), std::optional<std::string>("USB Microphone"));
    EXPECT_EQ(window.selectedMic2Name(), std::nullopt);
    EXPECT_TRUE(window.hasMic2());
    EXPECT_FALSE(window.hasSkypeControls());
    EXPECT_EQ(mixer.calls, (std::vector<std::string>{"setSliderLevel", "mute", "selectedMicName", "selectedMic2Name",
                                                     "hasMic2", "hasSkypeControls"}));

    test::AppFakeTrackingBubble note;
    AppBubble& bubble = note;
    bubble.setText("hello");
    note.setTimer();
    EXPECT_EQ(note.count("setText"), 1);
    EXPECT_EQ(note.count("setTimer"), 1);
}

}  // namespace
