#pragma once
// The main window's controls as one value: what setupButtonUI_ computes from
// the controller's and the current destination's state, and the window then
// renders. Kept free of widgets so every state of the main button is a plain
// function call.
#include <optional>
#include <string>

#include "neighbours/MenuItem.h"

namespace hv {

// What the state machine reads.
struct ButtonStateInput {
    bool setup = false;  // mSetup
    bool canStart = false;
    bool destLoggedIn = false;
    bool loginProcessCompleted = false;
    bool hasLogin = false;
    bool loggingIn = false;  // mLoggingIn
    bool showLoginButtonAfterFailure = false;
    bool showingEndMessage = false;
    bool showingWelcomeMessage = false;
    bool readyToShowLoginButton = true;
    bool hasMoreInfoURL = false;
    bool running = false;
    bool recordOnly = false;
    bool usingStreamKey = false;
    bool isPreviewing = false;
    bool doubleCheckedStop = false;  // mDoubleCheckedStop
    bool stoppingFlag = false;       // mStopping
    bool stopping = false;
    bool starting = false;  // mStarting
    bool stopAfterWaitingForYouTube = false;
    bool recordingPaused = false;
    bool privateStream = false;
    bool hasScheduling = false;
    bool scheduledPicked = false;
    bool deleteable = false;  // the destination can delete its scheduled broadcast
    bool youTube = false;     // the current destination is YouTube
    bool tallAllowed = true;
    bool switchboard = false;     // the current destination is the Switchboard one
    bool available = true;        // the current destination's service is set
    std::string destinationName;  // "Facebook", "YouTube", ...
    std::string accountName;      // the signed-in account, "" when none
    float aspectValue = 16.0f / 9.0f;
    int maxEncoderWidth = 3840;
    int maxEncoderHeight = 3840;
};

struct ButtonStateModel {
    // The main button.
    bool mainVisible = false;
    bool mainEnabled = true;
    bool mainTitleShown = true;
    std::string mainTitle;
    bool mainIcon = false;  // the destination's start-button icon
    bool busyRing = false;
    bool inCorner = false;     // else centred
    bool fullOpacity = false;  // stays at 1.0 while the controls fade
    // Companions.
    bool cancelEndVisible = false;
    bool pauseVisible = false;
    std::string pauseTitle;
    bool moreInfoVisible = false;
    bool counterVisible = false;  // counter, HD button and level meter
    bool viewsVisible = false;
    bool eyeBallVisible = false;
    std::string eyeBallImage;  // "eye", "lock" or "record"
    std::string eyeBallToolTip;
    bool menusStackVisible = false;
    bool accountVisible = true;
    std::string accountTitle;  // the signed-in account's name, "" when none
    bool scheduleVisible = false;
    bool scheduleDeleteVisible = false;  // the schedule row's delete button
    bool scheduleYouTubeVisible = false;  // its Settings and Control Room buttons
    std::string label;  // "Running" or ""
    bool endMessageVisible = false;  // the end-of-broadcast panel stays up
    bool showGradient = true;
    bool toolWindowsStreaming = false;
    // Application menu items: enabled when they have their action; an empty
    // title keeps the item's own.
    MenuItem start = MenuItem::greyed(), stop = MenuItem::greyed(), pauseRecording = MenuItem::greyed(),
             login = MenuItem::greyed(), logout = MenuItem::greyed();
    bool shapeItemsEnabled = false;
    bool tallEnabled = false;
    bool sizeItemsEnabled = false;
    bool sizeHighVisible = true, size2KVisible = true, size4KVisible = true;
};

ButtonStateModel computeButtonState(const ButtonStateInput& in);

// The counter: the prefix ("VIDA", "RECORDING", "PAUSED", "COUNTDOWN", padded
// as the window shows it) and the time text of a number of seconds.
std::string counterPrefix(bool recordOnly, bool paused, bool previewing);
std::string counterTimeText(long seconds);

}  // namespace hv
