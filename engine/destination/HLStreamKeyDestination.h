#pragma once
// HLStreamKeyDestination: streaming to any RTMP or RTMPS server the user names
// by URL and stream key (optionally with a login and password). No sign-in and
// no platform API: the main window controller builds the stream-start
// dictionary from the sheet's fullPathForURL() and loginPass().
//
// Its post-target pop-up lists "Add New Stream Key..." and the recent server
// URLs, newest first. Main thread only.
#include <memory>
#include <string>

#include "engine/destination/HVDestination.h"
#include "engine/destination/HVStreamKeyWindowController.h"

namespace hv {

class HLStreamKeyDestination : public HVDestination {
public:
    static constexpr const char* kNewKeyItem = "newkey";

    // postWhere: the main window's post-target pop-up (not owned).
    HLStreamKeyDestination(DestinationViewController* viewController, HVPopupButton* postWhere,
                           UserDefaults& defaults = UserDefaults::standard());

    bool hasWhereMenu() override { return true; }
    // Creates the sheet controller (once) and loads its window.
    void setup() override;
    // At start-up, when this is the saved destination: reset the choice unless
    // the last URL still has its key.
    void validateKeys();
    void updateFavIcon();
    void makeStreamKeyMenu();
    void recentStreamPicked(HVMenuItem& item);
    void streamKeyPicked();
    void updateStreamKeyMenu();
    void destinationSelected() override;
    QImage startButtonIcon() override;

    std::shared_ptr<HVStreamKeyWindowController> streamKeyWindow() const;
    void setStreamKeyWindow(std::shared_ptr<HVStreamKeyWindowController> window);
    HVPopupButton* postWherePopUp() const { return mPostWherePopUp; }

    // The image shown on the start button for Facebook servers.
    static QImage imageNamed(const std::string& name);

private:
    HVPopupButton* mPostWherePopUp;
    mutable std::mutex mWindowLock;
    std::shared_ptr<HVStreamKeyWindowController> mStreamKeyWindow;
};

}  // namespace hv
