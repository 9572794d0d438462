// The broadcast details: title and description, the menu row and the
// countdown to a scheduled start.
#include "app/controller/ViewController.h"

#include "app/controller/BroadcastDetails.h"
#include "engine/destination/HVDestination.h"
#include "destinations/SettingsKeys.h"
#include "foundation/Extended.h"

namespace hv {

void ViewController::saveDescContents() {
    HVDestination* d = currentDestination();
    if (!(d && d->scheduledPicked())) setVidaDesc(descriptionFromField(live().descFieldText()));
    setVidaTitle(trimmed(live().titleFieldText()));
}

// The description's edit ended: the details are taken from the fields (a
// later refill of the fields, after a list refresh or a place pick, keeps
// them) and the destination shows the description again (with its place).
void ViewController::setDescText(const std::string& text) {
    saveDescContents();
    if (HVDestination* d = currentDestination()) d->setDescText(descriptionFromField(text));
}

void ViewController::resetDescriptionField() {
    HVDestination* d = currentDestination();
    if (!d) return;
    // The destination's limit counts characters (as the field does), never bytes.
    const int limit = d->descriptionMaxLength();
    live().setDescFieldMaxLength(limit);
    std::string text = trimmed(vidaDesc());
    if (limit >= 0 && utf16Length(text) > std::size_t(limit)) text = truncateTo(text, limit);
    d->setDescText(text);
}

void ViewController::setDescription(const std::string& text) {
    onMain([this, text] { live().setDescFieldText(text); });
}

void ViewController::newSchedulePicked() {
    if (HVDestination* d = currentDestination()) d->newSchedulePicked();
}

DetailsRow ViewController::detailsRow() {
    HVDestination* d = currentDestination();
    DetailsRowInput in;
    in.showingEndMessage = showingEndMessage();
    in.streamKey = usingStreamKey();
    in.showTitleFieldSetting = mDefaults->boolForKey(kShowTitleFieldKey);
    if (d) {
        in.readyToShowGoVidaButton = d->readyToShowGoVidaButton();
        in.hasWhereMenu = d->hasWhereMenu();
        in.postAs = d->postAs();
        in.hasPrivacyMenu = d->hasPrivacyMenu();
        in.shouldShowPrivacyMenu = d->shouldShowPrivacyMenu();
        in.hasScheduling = d->hasScheduling();
        in.scheduledPicked = d->scheduledPicked();
        in.hasLocation = d->hasLocation();
        in.requiresTitle = d->requiresTitle();
        in.hasTitle = d->hasTitle();
        in.hasDescription = d->hasDescription();
        in.showStreamNowButton = d->showStreamNowButton();
    }
    return detailsRowLayout(in);
}

std::optional<CountdownFace> ViewController::scheduledTitle() {
    HVDestination* d = currentDestination();
    const std::optional<double> start = d ? d->vidaStartTime() : std::nullopt;
    if (!start) return std::nullopt;
    const GoLiveState state = mGoLive.get();
    const bool busy = state.mStarting || liveEngine().stopping() || state.mStopping || state.stopAfterWaitingForYouTube;
    CountdownFace face = countdownFace(*start - now(), busy);
    face.toolTip = "Vida scheduled for " + longDateShortTime(*start);
    return face;
}

void ViewController::scheduleButtonPicked() {
    live().closeHint();
    if (HVDestination* d = currentDestination()) d->gotoScheduledVida();
}

void ViewController::cancelScheduledClicked() {
    HVDestination* d = currentDestination();
    if (!d) return;
    view().beginSheet(
        AlertHost::MainWindow,
        {"Delete This Scheduled Vida?",
         "Do you want to delete this scheduled live and remove the announcement from " + d->destinationName() + "?",
         {"Delete", "Cancel"}},
        [this](int answer, bool) {
            if (answer == 1)
                if (HVDestination* current = currentDestination()) current->deleteCurrentScheduledVida();
        });
}

void ViewController::deleteClicked() {
    HVDestination* d = currentDestination();
    if (!d) return;
    view().beginSheet(AlertHost::MainWindow,
                      {"Delete This Post?",
                       "Do you want to delete this post from " + d->destinationName() + "?",
                       {"Delete", "Cancel"}},
                      [this](int answer, bool) {
                          if (answer == 1)
                              if (HVDestination* current = currentDestination()) current->deleteLastVida();
                      });
}

}  // namespace hv
