#pragma once
// The application delegate's logic, free of widgets: the quit confirmation,
// opening files handed to the application, the accepted file types and the
// Stream Deck offer. The Qt shell (app/shell) owns the menus and the windows
// and calls in here; alerts go through the controller's view.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AcceptedFormats.h"

namespace hv {

class ViewController;
class ViewControllerView;

// What opening a file does, by kind (scene, overlay, movie and sound files).
class AppFileImport {
public:
    virtual ~AppFileImport() = default;
    virtual void importSceneBundle(const std::string& path) = 0;
    virtual bool probablyOverlay(const std::string& path) = 0;
    virtual void addMovieOverlay(const std::string& path) = 0;
    virtual void playMovieFile(const std::string& path) = 0;
    virtual void addOverlay(const std::string& path) = 0;
    // The id of the sound the library made of it, or none.
    virtual std::optional<std::string> addSound(const std::string& path) = 0;
    virtual void showSounds() = 0;
    // The music reminder for a long sound, or the error (and the sound taken
    // out again) for one that cannot be played, on the sounds window.
    virtual void maybeShowSoundWarning(const std::string& soundUUID) = 0;
};

// The accepted file types (AppDelegate::acceptedImageFormats() …) are those of
// foundation/AcceptedFormats.h, which the windows below the application read too.
class AppDelegate : public AcceptedFormats {
public:
    AppDelegate(ViewController& controller, ViewControllerView& view, AppFileImport& files);

    // The quit request: terminate now, cancel, or later (followed by exactly
    // one reply through `reply`).
    enum class TerminateReply { Now, Cancel, Later };
    TerminateReply applicationShouldTerminate();
    void finishAndQuit();
    // SIGTERM or SIGINT: nobody can answer a question, so a running broadcast
    // or recording is finished without asking.
    TerminateReply terminateFromSignal();
    // The shell's reply to a "later" answer: true quits.
    std::function<void(bool)> replyToApplicationShouldTerminate;

    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    // Files opened from the desktop or the command line.
    bool openFile(const std::string& path);

    // The studio does not look for the deck's host program: it offers no
    // install of the deck's plug-in (the user places the package, README).
    static bool streamDeckAppIsInstalled() { return false; }
    void possiblyAskAboutInstallingOrUpdatingStreamDeck();

    // Turning off the system's ducking of other audio: nothing ducks here.
    static void disableAudioDucking() {}

private:
    ViewController& mController;
    ViewControllerView& mView;
    AppFileImport& mFiles;
};

}  // namespace hv
