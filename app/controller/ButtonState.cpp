#include "app/controller/ButtonState.h"

#include <cstdio>

namespace hv {

namespace {

void enableOutputItems(ButtonStateModel& m, const ButtonStateInput& in) {
    m.shapeItemsEnabled = true;
    m.tallEnabled = in.tallAllowed;
    m.sizeItemsEnabled = true;
}

// The sign-in form: the destination needs a sign-in that is not done.
void signInForm(ButtonStateModel& m, const ButtonStateInput& in) {
    m.menusStackVisible = true;
    enableOutputItems(m, in);
    m.toolWindowsStreaming = false;
    m.scheduleVisible = false;
    m.inCorner = false;
    m.counterVisible = false;
    m.viewsVisible = false;
    m.logout = MenuItem::greyed("Log Out");
    m.login.enabled = in.canStart;
    m.start.enabled = m.stop.enabled = m.pauseRecording.enabled = false;
    if (in.loggingIn) {
        m.mainTitleShown = false;
        m.mainEnabled = false;
        m.busyRing = true;
        m.mainVisible = in.canStart;
        return;
    }
    if (in.showLoginButtonAfterFailure) {
        m.mainTitle = "Login";
        m.mainIcon = true;
        m.mainTitleShown = m.mainEnabled = m.mainVisible = true;
        return;
    }
    if (in.showingEndMessage || in.showingWelcomeMessage || !in.readyToShowLoginButton) {
        m.mainVisible = false;
        m.start.enabled = m.login.enabled = false;
    } else {
        m.mainIcon = true;
        m.mainTitle = "Login";
        m.mainVisible = in.canStart;
        m.moreInfoVisible = m.mainVisible && in.hasMoreInfoURL;
    }
    m.mainTitleShown = true;
    m.busyRing = false;
}

// A destination that is not available: its pop-up and the status line only.
void unavailableState(ButtonStateModel& m, const ButtonStateInput& in) {
    m.menusStackVisible = in.canStart;
    enableOutputItems(m, in);
    m.mainVisible = false;
    m.accountVisible = false;
    m.logout = MenuItem::greyed("Log Out");
    m.label = in.destinationName + " is not available.";
}

void runningState(ButtonStateModel& m, const ButtonStateInput& in) {
    m.menusStackVisible = false;
    m.toolWindowsStreaming = true;
    m.shapeItemsEnabled = m.tallEnabled = m.sizeItemsEnabled = false;
    m.showGradient = false;
    m.start.enabled = false;
    m.stop.enabled = true;
    m.pauseRecording.enabled = in.recordOnly;
    m.pauseRecording.title = in.recordingPaused ? "Resume Recording" : "Pause Recording";
    m.scheduleVisible = false;
    m.mainIcon = false;
    if (in.doubleCheckedStop) {
        m.mainTitle = in.recordOnly ? "End Recording" : "End Broadcast";
        m.cancelEndVisible = true;
    } else if (!in.stoppingFlag) {
        m.mainTitle = in.isPreviewing ? "Stop" : "Finish";
        if (in.recordOnly) {
            m.pauseTitle = in.recordingPaused ? "Resume" : "Pause";
            m.pauseVisible = true;
        }
    }
    m.label = "Running";
    if (in.recordOnly) {
        m.eyeBallImage = "record";
    } else if (in.privateStream) {
        m.eyeBallImage = "lock";
        if (in.destinationName == "Facebook") m.eyeBallToolTip = "View Post on Facebook (\"Only Me\" Mode)";
        if (in.destinationName == "YouTube") m.eyeBallToolTip = "View Post on YouTube (Private Mode)";
    } else {
        m.eyeBallImage = "eye";
        m.eyeBallToolTip = "View Post on " + in.destinationName;
    }
    m.inCorner = true;
    m.counterVisible = true;
    if (!in.isPreviewing) m.viewsVisible = m.eyeBallVisible = !in.usingStreamKey;
}

void idleState(ButtonStateModel& m, const ButtonStateInput& in) {
    m.menusStackVisible = in.canStart;
    m.toolWindowsStreaming = false;
    enableOutputItems(m, in);
    const int limit = in.aspectValue >= 1 ? in.maxEncoderWidth : in.maxEncoderHeight;
    m.sizeHighVisible = limit >= 1920;
    m.size2KVisible = limit >= 2560;
    m.size4KVisible = limit >= 3840;
    m.counterVisible = false;
    m.viewsVisible = false;
    m.start.enabled = in.canStart && !in.starting;
    m.stop.enabled = m.pauseRecording.enabled = false;
    m.mainVisible = in.canStart;
    m.showGradient = true;
    if (in.loginProcessCompleted) {
        m.mainTitle = in.recordOnly ? "Record" : in.switchboard ? "Stream to Switchboard Cloud" : "Go Vida";
        m.mainIcon = true;
        m.scheduleVisible = in.hasScheduling && in.canStart && in.scheduledPicked;
        m.scheduleDeleteVisible = m.scheduleVisible && in.deleteable;
        m.scheduleYouTubeVisible = m.scheduleVisible && in.youTube;
    }
    m.label.clear();
    m.inCorner = false;
}

void busyPart(ButtonStateModel& m, const ButtonStateInput& in) {
    const bool busy = in.starting || in.stopping || in.stoppingFlag || in.stopAfterWaitingForYouTube;
    m.mainEnabled = !busy;
    m.mainTitleShown = !busy;
    m.busyRing = busy;
}

}  // namespace

ButtonStateModel computeButtonState(const ButtonStateInput& in) {
    ButtonStateModel m;
    m.fullOpacity = in.stopping || in.stoppingFlag || in.doubleCheckedStop || in.stopAfterWaitingForYouTube;
    m.endMessageVisible = in.showingEndMessage;
    if (!in.setup) {
        m.mainVisible = false;
        m.menusStackVisible = false;
        return m;
    }
    m.start.title = in.recordOnly ? "Begin Recording" : "Begin Vida Session";
    m.stop.title = in.recordOnly ? "End Recording" : "End Vida Session";
    if (!in.available && !in.running) {
        unavailableState(m, in);
        return m;
    }
    m.mainVisible = in.canStart;
    const bool ready = in.canStart && in.destLoggedIn && in.loginProcessCompleted;
    if (ready) {
        const bool dontAllowLogout = in.running || in.starting || in.stopping || in.stopAfterWaitingForYouTube;
        m.logout.enabled = !dontAllowLogout;
        m.logout.title =
            in.accountName.empty() ? "Log Out" : "Log Out " + in.destinationName + " (" + in.accountName + ")";
    } else if (in.hasLogin) {
        signInForm(m, in);
        return m;
    } else {
        m.logout = MenuItem::greyed("Log Out");
    }
    m.login.enabled = false;
    m.accountVisible = !in.running;
    m.accountTitle = in.accountName;
    if (in.running)
        runningState(m, in);
    else
        idleState(m, in);
    busyPart(m, in);
    return m;
}

std::string counterPrefix(bool recordOnly, bool paused, bool previewing) {
    if (recordOnly) return paused ? std::string(19, ' ') + "PAUSED " : std::string(17, ' ') + "RECORDING ";
    return previewing ? std::string(17, ' ') + "COUNTDOWN " : std::string(17, ' ') + "VIDA ";
}

std::string counterTimeText(long seconds) {
    if (seconds < 0) seconds = 0;
    char text[64];
    const long s = seconds % 60, m = (seconds / 60) % 60, h = seconds / 3600;
    if (seconds < 86400) {
        if (h % 24 != 0)
            std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", h % 24, m, s);
        else
            std::snprintf(text, sizeof text, "%ld:%02ld", m, s);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld:%02ld", seconds / 86400, h % 24, m, s);
    }
    return text;
}

}  // namespace hv
