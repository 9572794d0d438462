#include "app/controller/BroadcastDetails.h"

#include <algorithm>
#include <cstdio>

namespace hv {

DetailsRow detailsRowLayout(const DetailsRowInput& in) {
    DetailsRow row;
    if (!in.showingEndMessage) row.destinationMenu = 0;
    if (!in.showingEndMessage && in.readyToShowGoVidaButton) {
        if (in.hasWhereMenu) row.postWhereMenu = 1;
        if (in.postAs) row.postAsMenu = in.hasWhereMenu ? 2 : 1;
        if (in.hasPrivacyMenu && in.shouldShowPrivacyMenu)
            row.privacyMenu = 1 + (in.hasWhereMenu ? 1 : 0) + (in.postAs ? 1 : 0);
        if (in.hasScheduling) {
            int shown = 0;
            for (int index : {row.destinationMenu, row.postWhereMenu, row.postAsMenu, row.privacyMenu})
                if (index >= 0) ++shown;
            row.schedulingMenu = shown;
        }
        if (!in.scheduledPicked) {
            row.fieldsDecided = true;
            row.locationButton = in.hasLocation;
            row.titleField = in.requiresTitle || (in.showTitleFieldSetting && in.hasTitle);
            row.descField = in.hasDescription;
            row.streamNowButton = in.showStreamNowButton;
        }
        row.lilArrows1 = in.postWhereItems >= 2;
        row.lilArrows2 = in.postAsItems >= 2;
    } else if (in.streamKey) {
        row.postWhereMenu = 1;
    }
    row.titleToLoc = row.locationButton ? 7.0 : -15.0;
    return row;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string descriptionFromField(const std::string& text) {
    const std::string suffix = "\u2014 at ";
    const auto at = text.find(suffix);
    return trimmed(at == std::string::npos ? text : text.substr(0, at));
}

std::string countdownText(long s) {
    if (s < 0) s = 0;
    char text[64];
    if (s > 172800) {
        std::snprintf(text, sizeof text, "In %ld Days", s / 86400);
    } else if (s > 86400) {
        std::snprintf(text, sizeof text, "In 1 Day");
    } else if (s == 86400) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d:%02d", 1, 0, 0, 0);
    } else if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s % 3600) / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

GoVidaColor countdownColor(long seconds) { return seconds <= 1200 ? GoVidaColor::Blue : GoVidaColor::Gray; }

CountdownFace countdownFace(double secondsLeft, bool busy) {
    CountdownFace face;
    face.changeTitle = !busy;
    face.colour = countdownColor(std::max(0L, long(secondsLeft)));
    if (secondsLeft < 1.0) {
        face.title = "Click To Go Vida";
        face.pulse = !busy;
    } else {
        face.title = countdownText(long(secondsLeft));
    }
    return face;
}

}  // namespace hv
