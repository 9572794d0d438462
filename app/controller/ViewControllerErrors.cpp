// Error, message and hint presentation. The four entry points may be called
// from any thread: each hands an immutable message array to the main thread,
// where it is presented in call order, as a sheet on the main window or, when
// that window already shows one, application-modally.
#include "app/controller/ViewController.h"
#include "neighbours/AppDestinations.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"

namespace hv {

namespace {

// The message array: the arguments in order, ended at the first absent one.
std::vector<std::string> messageArray(std::initializer_list<const std::string*> parts) {
    std::vector<std::string> message;
    for (const std::string* part : parts) {
        if (!part) break;
        message.push_back(*part);
    }
    return message;
}

const std::string& titleOf(const std::vector<std::string>& m) {
    static const std::string empty;
    return m.empty() ? empty : m[0];
}

std::string detailsOf(const std::vector<std::string>& m) { return m.size() >= 2 ? m[1] : std::string(); }

}  // namespace

void ViewController::generalErrorHappened(const std::string& title, const std::string& details) {
    auto message = messageArray({&title, &details});
    onMain([this, message] { showErrorMessage(message); });
}

void ViewController::fatalErrorHappened(const std::string& title, const std::string& details) {
    auto message = messageArray({&title, &details});
    onMain([this, message] { showFatalErrorMessage(message); });
}

void ViewController::linkErrorHappened(const std::string& title, const std::string& details, const std::string& button,
                                       const std::string& link) {
    auto message = messageArray({&title, &details, button.empty() ? nullptr : &button, &link});
    onMain([this, message] { showLinkErrorMessage(message); });
}

void ViewController::retryErrorHappened(const std::string& title, const std::string& details) {
    auto message = messageArray({&title, &details});
    onMain([this, message] { retryErrorMessage(message, false); });
}

void ViewController::showErrorMessage(const std::vector<std::string>& message) {
    const bool controlsShown = view().hasWindow(AlertHost::ControlWindow);
    if (view().applicationIsActive() || !controlsShown) {
        view().activateApplication();
        presentOnHost(message, false);
        return;
    }
    view().activateApplication();
    after(1.0, [this, message] { checkBackAboutActivation(message); });
}

void ViewController::checkBackAboutActivation(const std::vector<std::string>& message) {
    if (view().applicationIsActive()) {
        view().activateApplication();
        presentOnHost(message, false);
    } else {
        presentOnHost(message, true);
    }
}

void ViewController::presentOnHost(const std::vector<std::string>& message, bool attachToControls) {
    const AlertHost host = attachToControls && view().hasWindow(AlertHost::ControlWindow) ? AlertHost::ControlWindow
                                                                                          : AlertHost::MainWindow;
    const AlertSpec alert{titleOf(message), detailsOf(message), {"OK"}};
    if (!view().hasWindow(host) || view().hasAttachedSheet(host)) {
        HalvoLog("An error was displayed as an app modal: %s (%s)", alert.title.c_str(), alert.details.c_str());
        view().runModal(alert);
        return;
    }
    HalvoLog("An error was displayed as a sheet: %s (%s)", alert.title.c_str(), alert.details.c_str());
    view().beginSheet(host, alert, [this, host](int, bool) {
        afterSheetEnded();
        if (host == AlertHost::ControlWindow && !running()) services().cancelControlsEnd();
    });
}

void ViewController::afterSheetEnded() {
    if (!shouldShowEndMessageAfterSheet()) return;
    setShowingEndMessage(true);
    setupButtonUI();
}

void ViewController::showLinkErrorMessage(const std::vector<std::string>& message) {
    if (message.size() <= 2) return showErrorMessage(message);
    // A button title without a link opens nothing.
    const std::string link = message.size() > 3 ? message[3] : std::string();
    view().activateApplication();
    const AlertSpec alert{titleOf(message), detailsOf(message), {"OK", message[2]}};
    if (!view().hasWindow(AlertHost::MainWindow) || view().hasAttachedSheet(AlertHost::MainWindow)) {
        HalvoLog("A link error was displayed as an app model: %s (%s)", alert.title.c_str(), alert.details.c_str());
        linkErrorReturn(view().runModal(alert), link);
        return;
    }
    HalvoLog("A link error was displayed: %s (%s)", alert.title.c_str(), alert.details.c_str());
    view().beginSheet(AlertHost::MainWindow, alert, [this, link](int answer, bool) { linkErrorReturn(answer, link); });
}

void ViewController::linkErrorReturn(int answer, const std::string& link) {
    if (answer == 0 && !link.empty()) {
        if (link.rfind("http", 0) == 0 || link.rfind("x-", 0) == 0 || link.rfind("file:", 0) == 0)
            view().openURL(link);
        else
            view().openFile(link);
    }
    afterSheetEnded();
}

void ViewController::showFatalErrorMessage(const std::vector<std::string>& message) {
    view().activateApplication();
    const AlertSpec alert{titleOf(message), detailsOf(message), {"Quit"}};
    HalvoLog("A fatal error was displayed: %s (%s)", alert.title.c_str(), alert.details.c_str());
    // The process ends with a failure status: it cannot go on.
    view().beginSheet(AlertHost::MainWindow, alert, [this](int, bool) { view().exitProcess(1); });
}

void ViewController::retryErrorMessage(const std::vector<std::string>& message) { retryErrorMessage(message, false); }

void ViewController::retryErrorMessageStarting(const std::vector<std::string>& message) {
    retryErrorMessage(message, true);
}

void ViewController::retryErrorMessage(const std::vector<std::string>& message, bool starting) {
    view().activateApplication();
    HVDestination* d = currentDestination();
    if ((!d || !d->savedBroadcastID()) && !usingStreamKey()) {
        HalvoLog("A non-retry error was displayed because there's no current_broadcast");
        if (recordOnly())
            generalErrorHappened(titleOf(message), detailsOf(message));
        else
            generalErrorHappened("Streaming Stopped", "Streaming stopped because of an error.");
        return;
    }
    const AlertSpec alert{titleOf(message), detailsOf(message), {"Resume", starting ? "Start New" : "Cancel"}};
    HalvoLog("A retry error was displayed: %s (%s)", alert.title.c_str(), alert.details.c_str());
    view().beginSheet(AlertHost::MainWindow, alert, [this, starting](int answer, bool) {
        mAskingAboutResuming = false;
        HVDestination* current = currentDestination();
        if (answer == 1) {
            setShouldShowEndMessageAfterSheet(false);
            HalvoLog("Will try resuming");
            messageOkClicked(false);
            doStartStop(false);  // as no press: a press forgets the broadcast to resume
            return;
        }
        HalvoLog("Chose not to resume");
        if (current) current->clearSavedBroadcastInfo();
        if (starting) {
            doStartStop(true);
            return;
        }
        afterSheetEnded();
    });
}

void ViewController::moreInfo() {
    // Only the relay destinations have an information page.
    auto* relay = dynamic_cast<AppRelayDestination*>(currentDestination());
    const std::string page = relay ? relay->moreInfoURL() : std::string();
    if (!page.empty()) view().openURL(page);
}

void ViewController::messageOkClicked(bool fromCloseButton) {
    const bool wasWelcome = showingWelcomeMessage();
    setShowMessage(false);
    setShowingWelcomeMessage(false);
    setShowingEndMessage(false);
    if (fromCloseButton) setAccountPref(true, "DISMISSED_INITIAL_LOGIN5");
    if (showPlatforms()) setShowPlatforms(false);
    setupButtonUI_();
    if (wasWelcome) services().possiblyAskAboutInstallingOrUpdatingStreamDeck();
}

bool ViewController::showInlineHint(const std::string& hint, bool once) {
    if (once) {
        if (!mDefaults->objectForKey(hint).is_null()) return false;
        mDefaults->setBool(hint, true);
    }
    services().displayInlineMessage(hint);
    return true;
}

}  // namespace hv
