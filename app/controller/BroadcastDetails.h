#pragma once
// The broadcast details above the program preview: which pop-ups of the menu
// row show and where, the title and description taken from their fields, and
// the countdown on the Go Vida button for a scheduled broadcast.
#include <string>

namespace hv {

// What the row depends on.
struct DetailsRowInput {
    bool showingEndMessage = false, readyToShowGoVidaButton = false, streamKey = false;
    bool hasWhereMenu = false, postAs = false, hasPrivacyMenu = false, shouldShowPrivacyMenu = false;
    bool hasScheduling = false, scheduledPicked = false;
    bool hasLocation = false, requiresTitle = false, hasTitle = false, showTitleFieldSetting = false;
    bool hasDescription = false, showStreamNowButton = false;
    int postWhereItems = 0, postAsItems = 0;
};

// The row: each pop-up hidden (-1) or at an index of the menu stack.
struct DetailsRow {
    int destinationMenu = -1, postWhereMenu = -1, postAsMenu = -1, privacyMenu = -1, schedulingMenu = -1;
    // Only meaningful when `fieldsDecided` (not for a picked scheduled broadcast).
    bool fieldsDecided = false;
    bool locationButton = false, titleField = false, descField = false, streamNowButton = false;
    double titleToLoc = -15.0;
    bool lilArrows1 = false, lilArrows2 = false;
    bool operator==(const DetailsRow&) const = default;
};

DetailsRow detailsRowLayout(const DetailsRowInput& in);

// The description as stored: the field's text up to "— at " (the place
// suffix), trimmed of white space and line breaks.
std::string descriptionFromField(const std::string& text);
std::string trimmed(const std::string& text);

// The countdown text for `seconds` until the start.
std::string countdownText(long seconds);

enum class GoVidaColor { Blue, Gray };
// Blue from 20 minutes before the start.
GoVidaColor countdownColor(long seconds);

// The main button's face at a countdown tick while a scheduled broadcast is picked.
struct CountdownFace {
    bool changeTitle = false;  // false while a start or stop is in progress
    std::string title;
    bool pulse = false;
    GoVidaColor colour = GoVidaColor::Blue;
    std::string toolTip;  // when the broadcast is scheduled for
    bool operator==(const CountdownFace&) const = default;
};
CountdownFace countdownFace(double secondsLeft, bool busy);

}  // namespace hv
