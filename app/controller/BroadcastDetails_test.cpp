// The details row, the description taken from its field and the countdown.
#include "app/controller/BroadcastDetails.h"

#include <gtest/gtest.h>

#include <vector>

namespace hv {
namespace {

TEST(BroadcastDetails, CountdownTextsColoursAndFace) {
    struct Case {
        long seconds;
        std::string text;
        GoVidaColor colour;
    };
    const std::vector<Case> cases = {
        {59, "0:59", GoVidaColor::Blue},          {1200, "20:00", GoVidaColor::Blue},
        {1201, "20:01", GoVidaColor::Gray},       {3600, "1:00:00", GoVidaColor::Gray},
        {86400, "1:00:00:00", GoVidaColor::Gray}, {90000, "In 1 Day", GoVidaColor::Gray},
        {259200, "In 3 Days", GoVidaColor::Gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(countdownText(c.seconds), c.text);
        EXPECT_EQ(countdownColor(c.seconds), c.colour);
    }
    EXPECT_EQ(countdownFace(0.5, false), (CountdownFace{true, "Click To Go Vida", true}));
    EXPECT_EQ(countdownFace(-10, true), (CountdownFace{false, "Click To Go Vida", false})) << "no pulse while busy";
    EXPECT_EQ(countdownFace(61.9, false), (CountdownFace{true, "1:01", false}));
    EXPECT_EQ(countdownFace(1201.5, false), (CountdownFace{true, "20:01", false, GoVidaColor::Gray}));
}

TEST(BroadcastDetails, TheDescriptionDropsThePlaceSuffixAndSpaces) {
    EXPECT_EQ(descriptionFromField("  Morning show \n\u2014 at Cafe Central"), "Morning show");
    EXPECT_EQ(descriptionFromField("\tNo place here \n"), "No place here");
    EXPECT_EQ(descriptionFromField(""), "");
}

TEST(BroadcastDetails, RowLayouts) {
    DetailsRowInput all;
    all.readyToShowGoVidaButton = true;
    all.hasWhereMenu = all.postAs = all.hasPrivacyMenu = all.shouldShowPrivacyMenu = all.hasScheduling = true;
    all.hasLocation = true;
    all.postWhereItems = 3;
    all.postAsItems = 1;
    const DetailsRow full = detailsRowLayout(all);
    EXPECT_EQ(full.destinationMenu, 0);
    EXPECT_EQ(full.postWhereMenu, 1);
    EXPECT_EQ(full.postAsMenu, 2);
    EXPECT_EQ(full.privacyMenu, 3);
    EXPECT_EQ(full.schedulingMenu, 4);
    EXPECT_TRUE(full.locationButton);
    EXPECT_DOUBLE_EQ(full.titleToLoc, 7.0);
    EXPECT_TRUE(full.lilArrows1);
    EXPECT_FALSE(full.lilArrows2);

    DetailsRowInput privacyOnly;
    privacyOnly.readyToShowGoVidaButton = privacyOnly.hasPrivacyMenu = privacyOnly.shouldShowPrivacyMenu = true;
    privacyOnly.showTitleFieldSetting = true;  // without hasTitle the field stays hidden
    const DetailsRow p = detailsRowLayout(privacyOnly);
    EXPECT_EQ(p.privacyMenu, 1);
    EXPECT_EQ(p.postWhereMenu, -1);
    EXPECT_FALSE(p.titleField);
    EXPECT_DOUBLE_EQ(p.titleToLoc, -15.0);

    DetailsRowInput ending = all;
    ending.showingEndMessage = true;
    ending.streamKey = true;
    const DetailsRow e = detailsRowLayout(ending);
    EXPECT_EQ(e.destinationMenu, -1);
    EXPECT_EQ(e.postWhereMenu, 1) << "the stream-key destination keeps its URL menu";
    EXPECT_EQ(e.privacyMenu, -1);
    EXPECT_EQ(e.schedulingMenu, -1);

    DetailsRowInput scheduled = all;
    scheduled.scheduledPicked = true;
    EXPECT_FALSE(detailsRowLayout(scheduled).fieldsDecided) << "a picked schedule keeps the fields as they are";
}

}  // namespace
}  // namespace hv
