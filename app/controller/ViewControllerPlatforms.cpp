// The seams through which the windows reach the platform destinations: the
// preferences window's Facebook pane and sponsor button, the made-for-kids
// answer, join notes on the stage. Each is neutral while the destination it
// reaches does not exist.
#include "app/controller/ViewController.h"

#include "neighbours/AppComments.h"
#include "neighbours/AppStage.h"
#include "engine/destination/HVDestination.h"

namespace hv {

AppFacebookDestination* ViewController::facebookDestination() const { return services().facebookDestination(); }

void ViewController::getCrossPostingForPage(const std::string& pageID) {
    if (AppFacebookDestination* facebook = facebookDestination()) facebook->getCrossPostingForPage(pageID);
}

void ViewController::updatePageGroupMenuFor(const std::string& pageID) {
    HVDestination* current = currentDestination();
    if (AppFacebookDestination* facebook = facebookDestination();
        facebook && current == destination(DestinationKind::Facebook))
        facebook->updatePageGroupMenuFor(pageID);
}

std::string ViewController::getSponsorID(const std::string& pageID) {
    AppFacebookDestination* facebook = facebookDestination();
    return facebook ? facebook->getSponsorID(pageID).value_or("") : std::string();
}

void ViewController::setSponsorID(const std::string& sponsorID, const std::string& pageID) {
    AppFacebookDestination* facebook = facebookDestination();
    if (!facebook) return;
    facebook->setSponsorID(sponsorID.empty() ? std::nullopt : std::optional<std::string>(sponsorID), pageID);
}

void ViewController::updateFacebookPages() {
    AppFacebookDestination* facebook = facebookDestination();
    if (!facebook || currentDestination() == destination(DestinationKind::Facebook) || facebook->loginName()) return;
    facebook->setupLogin();
    facebook->getPages();
}

void ViewController::showSponsorWindow() {
    if (AppFacebookDestination* facebook = facebookDestination()) facebook->showSponsorWindow();
}

bool ViewController::youTubeMadeForKids() const {
    HVDestination* youtube = destination(DestinationKind::YouTube);
    return youtube && youtube->mfk();
}

void ViewController::showJoinMessage(const std::string& text, image::Color colour) {
    if (AppPlayerLayer* stage = services().stage()) stage->showJoinMessage(text, colour);
}

}  // namespace hv
