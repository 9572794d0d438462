#include "app/controller/AppDelegate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/controller/ViewController.h"
#include "foundation/HalvoLogger.h"

namespace hv {

AppDelegate::AppDelegate(ViewController& controller, ViewControllerView& view, AppFileImport& files)
    : mController(controller), mView(view), mFiles(files) {}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (!mController.running()) {
        mController.applicationWillTerminate();
        HalvoLog("Terminating!");
        return TerminateReply::Now;
    }
    if (mController.isPreviewing()) {
        finishAndQuit();
        return TerminateReply::Later;
    }
    const bool recordOnly = mController.recordOnly();
    AlertSpec alert;
    alert.title = recordOnly ? "Recording In Progress" : "Vida Broadcast In Progress";
    alert.details = recordOnly ? "There's a recording in progress. Are you sure that you want to end the recording "
                                 "and quit Halvo Vida?"
                               : "There's a live broadcast in progress. Are you sure that you want to end the "
                                 "broadcast and quit Halvo Vida?";
    alert.buttons = {"Quit", "Cancel"};
    mView.beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool) {
        if (answer == 1) {
            finishAndQuit();
        } else if (replyToApplicationShouldTerminate) {
            replyToApplicationShouldTerminate(false);
        }
    });
    return TerminateReply::Later;
}

void AppDelegate::finishAndQuit() {
    mController.setFinishingBeforeQuitting(true);
    mController.onFinishedBeforeQuitting = [this] {
        HalvoLog("Terminating!");
        if (replyToApplicationShouldTerminate) replyToApplicationShouldTerminate(true);
    };
    mController.applicationWillTerminate();
    if (!mController.finishingBeforeQuitting()) {
        HalvoLog("Terminating!");
        if (replyToApplicationShouldTerminate) replyToApplicationShouldTerminate(true);
    }
}

AppDelegate::TerminateReply AppDelegate::terminateFromSignal() {
    HalvoLog("termination signal");
    if (!mController.running()) return applicationShouldTerminate();
    finishAndQuit();
    return TerminateReply::Later;
}

// ---- Files ----

bool AppDelegate::openFile(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == "halvolive") {
        mFiles.importSceneBundle(path);
        return true;
    }
    if (acceptedVideoFormat(extension)) {
        if (mFiles.probablyOverlay(path))
            mFiles.addMovieOverlay(path);
        else
            mFiles.playMovieFile(path);
        return true;
    }
    if (acceptedImageFormat(extension)) {
        mFiles.addOverlay(path);
        return true;
    }
    if (acceptedSoundFormat(extension)) {
        if (std::optional<std::string> sound = mFiles.addSound(path)) {
            mFiles.showSounds();
            mFiles.maybeShowSoundWarning(*sound);
        }
        return true;
    }
    return false;
}

void AppDelegate::possiblyAskAboutInstallingOrUpdatingStreamDeck() {
    if (!streamDeckAppIsInstalled()) HalvoLog("Stream Deck app not installed; no plugin offer");
}

}  // namespace hv
