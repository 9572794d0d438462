#pragma once
// Going live as the running studio answers it: the desktop's part (the
// microphone check, the file manager, notifications, the clipboard, the folder
// picker) from DesktopLiveServices, and the window's part here: the
// destination pop-up, the stream-key sheet, the end message, the HD button,
// the title and description fields, the stage's notes and controls, the hint,
// the movie source and the application menu's link items. Main thread only.
#include <map>
#include <string>

#include "app/controller/DesktopLiveServices.h"

class QAction;
class QMenu;

namespace hv {

class AppServices;
class MainWindow;
class ViewController;

// The YouTube service holder while no YouTube destination is built: nobody is
// signed in, so there is nothing to ask about a movie and an upload answers
// that the account must sign in (the controller then says "Please Log In Again").
class SignedOutYouTube : public YouTubeHolder {
public:
    void getMovieInfoForFile(const std::string&, const std::string&, std::function<void(int)> done) override {
        if (done) done(1);
    }
    void uploadWithURL(const std::string&, std::function<void(int)> done) override {
        if (done) done(kSignInAgain);
    }
    // Nobody is signed in: nothing to forget.
    void logout() override {}
    static constexpr int kSignInAgain = -999;
};

class StudioLiveServices : public DesktopLiveServices {
public:
    StudioLiveServices(MainWindow& window, AppServices& services);
    // The controller the window's controls call (set once it is made).
    void setController(ViewController* controller) { mController = controller; }

    void hideJoinNote() override;
    void hideStageControls() override;
    void closeHint() override;
    std::string titleFieldText() override;
    std::string descFieldText() override;
    void setDescFieldText(const std::string& text) override;
    void setDescFieldMaxLength(int length) override;
    void showDestinationMenu(const DestinationMenu& menu) override;
    void openStreamKeySheet() override;
    // The preferences' sponsor field is saved before a broadcast starts.
    void saveSponsorID() override;
    void showEndMessage(const EndMessage& message) override;
    void setHDState(bool on, const std::string& toolTip) override;
    void applyLinkMenus(const LinkMenuModel& model) override;
    // The YouTube service holder: the one the studio connects, else one nobody is signed in to.
    YouTubeHolder* youTube() override;
    std::function<YouTubeHolder*()> youTubeHolder;

private:
    void buildLinkMenu();

    MainWindow& mWindow;
    AppServices& mServices;
    ViewController* mController = nullptr;
    QMenu* mLinks = nullptr;
    SignedOutYouTube mSignedOut;
    std::map<std::string, QAction*> mLinkItems;
};

}  // namespace hv
