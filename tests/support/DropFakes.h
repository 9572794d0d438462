/*
 * Stands in for the controller behind the drop targets: a test sets the public fields, lets a drop
 * run, then compares the list of calls with the lines it expects. Queries answer from the fields
 * or from fixed lists of file extensions and leave no line. Operations append their name and
 * arguments through one private helper, so the list shows their order as well as their number.
 * Nothing is carried out: adding an overlay or a sound changes none of the answers given later.
 */
#pragma once
// For tests of the drop targets: a DropViewController that answers from its
// fields and notes every operation a drop calls, one line each, in order.
//
// Header only: the shared test-support library stays free of Qt.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointF>
#include <QWidget>

#include "ui/controls/DropViewController.h"

namespace hv::test {

class RecordingDropViewController : public DropViewController {
public:
    bool sheet = false, power = false, isActive = true, locked = false, gradient = true;
    const QWidget* mainWindow = nullptr;
    // Holds the uuids that count as pinned; empty means that no item is.
    std::set<std::string> pinned;
    // Movie files: ProRes 4444 (potential overlays), and of those the ones without sound.
    std::set<std::string> proRes, proResWithoutSound;
    std::set<std::string> refusedSounds;  // the library makes no sound of these
    std::vector<std::string> calls;
    // Counts the checks that found the scene locked. They are kept apart from the list of calls,
    // so a test must look here for them.
    int lockWarnings = 0;

    bool mainWindowHasSheet() override { return sheet; }
    // Compares pointers only; while no main window is set, a null window matches.
    bool isMainWindow(const QWidget* window) override { return window == mainWindow; }
    bool powerSaveMode() override { return power; }
    bool active() override { return isActive; }
    void applicationDidBecomeActive() override { note("applicationDidBecomeActive"); }
    void applicationDidResignActive() override { note("applicationDidResignActive"); }
    void activateApplication() override { note("activateApplication"); }
    bool sceneLocked() override { return locked; }
    bool checkSceneLockedWithWarning() override {
        // The plain lock query gives the same answer but leaves the counter alone.
        if (locked) ++lockWarnings;
        return locked;
    }
    bool itemIsPinned(const std::string& uuid) override { return pinned.count(uuid) > 0; }
    bool showGradient() override { return gradient; }

    // The match is exact: "png" is found, while "PNG" and ".png" are not.
    static bool in(const std::vector<std::string>& list, const std::string& e) {
        return std::find(list.begin(), list.end(), e) != list.end();
    }
    bool acceptedImageFormat(const std::string& e) override {
        return in({"jpg", "png", "gif", "jpeg", "tif", "tiff", "heic", "pdf"}, e);
    }
    bool acceptedSoundFormat(const std::string& e) override {
        // "mov" is accepted here and also as video and as movie overlay, so the extension alone
        // does not settle what such a file becomes.
        return in({"mov", "mp3", "wav", "aiff", "aif", "ogg", "m4a"}, e);
    }
    bool acceptedVideoFormat(const std::string& e) override { return in({"mov", "mp4", "m4v"}, e); }
    bool acceptedMovieOverlaysFormat(const std::string& e) override { return in({"mov", "avi", "mp4", "m4v"}, e); }
    // Looks only in its own set. A silent ProRes path has to be put in both sets for this and the
    // next query to agree.
    bool probablyOverlay(const std::string& path) override { return proResWithoutSound.count(path) > 0; }
    bool potentiallyAnOverlay(const std::string& path) override { return proRes.count(path) > 0; }

    void importSceneBundle(const std::string& path) override { note("importSceneBundle " + path); }
    void addMovieOverlay(const std::string& path, bool top, bool sel) override {
        note("addMovieOverlay " + path + flags(top, sel));
    }
    void playMovieFile(const std::string& path, bool transition, bool modeChange) override {
        note("playMovieFile " + path + flags(transition, modeChange));
    }
    void askAboutThisMovieFile(const std::string& path) override { note("askAboutThisMovieFile " + path); }
    void addOverlayAtPoint(const std::string& path, QPointF p) override { note("addOverlayAtPoint " + path + at(p)); }
    void addOverlay(const std::string& path, bool top, bool sel) override {
        note("addOverlay " + path + flags(top, sel));
    }
    void addWebOverlay(const std::string& address, bool top, bool sel) override {
        note("addWebOverlay " + address + flags(top, sel));
    }
    void showSounds() override { note("showSounds"); }
    std::optional<std::string> addSound(const std::string& path, bool top, bool sel) override {
        // Noted before the refusal is decided, so a refused sound still leaves its line.
        note("addSound " + path + flags(top, sel));
        if (refusedSounds.count(path)) return std::nullopt;
        // The identifier is derived from the path, so a test can predict it: "/a.mp3" gives
        // "sound:/a.mp3", which later lines about that sound then contain.
        return "sound:" + path;
    }
    void maybeShowSoundWarning(const std::string& uuid, bool onMainWindow) override {
        note("maybeShowSoundWarning " + uuid + (onMainWindow ? " main" : " sounds"));
    }
    void addSceneSound(const std::string& uuid) override { note("addSceneSound " + uuid); }
    void selectSoundAlone(const std::string& uuid) override { note("selectSoundAlone " + uuid); }
    void promoteCommentID(const std::string& id, QPointF p) override { note("promoteCommentID " + id + at(p)); }
    void showOverlayID(const std::string& uuid, QPointF p) override { note("showOverlayID " + uuid + at(p)); }

private:
    void note(const std::string& call) { calls.push_back(call); }
    // Starts with a space so that it can follow a path directly: true and false after "addOverlay
    // /a.png" give "addOverlay /a.png YES NO".
    static std::string flags(bool a, bool b) { return std::string(a ? " YES" : " NO") + (b ? " YES" : " NO"); }
    static std::string at(QPointF p) {
        // The conversion to int drops the fraction, so (10.9, 20.2) is noted as " (10,20)";
        // expected lines need whole numbers.
        return " (" + std::to_string(int(p.x())) + "," + std::to_string(int(p.y())) + ")";
    }
};

}  // namespace hv::test
