/*
 * Lets the list windows run without the real main window or scene storage. Most requests become a
 * string with the call's name and, where there is one, its subject, appended to a single list, so
 * a test can compare a whole sequence in order. Calls that add an overlay also return a new one,
 * giving the window an object to go on with. The model supplies the tree and counts saves, and the
 * free functions build the drag descriptions a test passes to the windows.
 */
#pragma once
// Doubles for the list windows' tests: a main window controller that records
// what the windows ask of it (with an undo manager of its own and a scene lock
// the test sets), and a list model whose tree is the window's.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/UndoManager.h"
#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/model/HVOverlay.h"
#include "ui/controls/HVDropView.h"
#include "ui/windows/ListWindowsViewController.h"

namespace hv::test {

class ListWindowsFakeViewController : public ListWindowsViewController {
public:
    UndoManager undo;
    // Only the two lock questions below read this; the recording calls go through whether it is
    // set or not.
    bool locked = false;
    std::vector<std::string> calls;  // "pickScene <title>", "showHideOverlay <uuid>", ...
    std::string promoted;

    UndoManager& undoManager() override { return undo; }
    QWidget* mainWindow() override { return nullptr; }
    bool sceneLocked() override { return locked; }
    // Leaves "Scene Locked" in the calls only when it refuses, while sceneLocked() answers the
    // same question without a trace. A test can thus tell whether the user would have been warned.
    bool checkSceneLockedWithWarning() override {
        if (locked) calls.push_back("Scene Locked");
        return locked;
    }
    void pickScene(const HVOutlineItemRef& scene) override { calls.push_back("pickScene " + scene->title()); }
    void lockUnlockScene(const std::string& uuid) override { calls.push_back("lockUnlockScene " + uuid); }
    void addSceneSound(const std::string& uuid) override { calls.push_back("addSceneSound " + uuid); }
    void showHideOverlay(const std::string& uuid) override { calls.push_back("showHideOverlay " + uuid); }
    void lockUnlockOverlay(const std::string& uuid) override { calls.push_back("lockUnlockOverlay " + uuid); }
    void playPauseMovieOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        calls.push_back("playPauseMovieOverlay " + overlay->uuid());
    }
    void editOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        calls.push_back("editOverlay " + overlay->uuid());
    }
    void showOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        calls.push_back("showOutlineForOverlay " + overlay->uuid());
    }
    void hideOutlineForOverlay(const std::shared_ptr<HVOverlay>& overlay) override {
        calls.push_back("hideOutlineForOverlay " + overlay->uuid());
    }
    void overlaysChanged() override { calls.push_back("overlaysChanged"); }
    // The path becomes the title of the returned overlay, which lets a test match the overlay to
    // the call that made it. The two flags are not recorded.
    std::shared_ptr<HVOverlay> addOverlay(const std::string& path, bool, bool) override {
        calls.push_back("addOverlay " + path);
        return titled(path);
    }
    std::shared_ptr<HVOverlay> addMovieOverlay(const std::string& path, bool, bool) override {
        calls.push_back("addMovieOverlay " + path);
        return titled(path);
    }
    std::shared_ptr<HVOverlay> addWebOverlay(const std::string& address, bool, bool) override {
        calls.push_back("addWebOverlay " + address);
        return titled(address);
    }
    void playMovieFile(const std::string& path, bool, bool) override { calls.push_back("playMovieFile " + path); }
    // A file's name decides the answer: "/tmp/silent.mov" counts as an overlay and "/tmp/talk.mov"
    // does not. The word may stand anywhere in the path, folder names included.
    bool probablyOverlay(const std::string& path) override { return path.find("silent") != std::string::npos; }
    std::string lastPromotedComment() override { return promoted; }
    void setLastPromotedComment(const std::string& uuid) override { promoted = uuid; }
    // The id itself is dropped and the stored uuid is cleared, so after both setters the order
    // matters: calling this one last leaves lastPromotedComment() empty.
    void setLastPromotedCommentId(const std::string&) override { promoted.clear(); }
    void reloadComments() override { calls.push_back("reloadComments"); }
    // Extensions are compared exactly, in lower case and without a dot, so "PNG" and ".png" are
    // both refused.
    bool acceptedImageFormat(const std::string& e) override { return e == "png" || e == "jpg"; }
    // "mov" is accepted here and also as a sound and as a movie, so for such a file the outcome
    // depends on which question the window asks first. "mp4" passes only as a movie.
    bool acceptedMovieOverlaysFormat(const std::string& e) override { return e == "mov"; }
    bool acceptedSoundFormat(const std::string& e) override { return e == "wav" || e == "mp3" || e == "mov"; }
    bool acceptedMovieFormat(const std::string& e) override { return e == "mov" || e == "mp4"; }
    // What the tests leave to the windows alone: nothing answers.
    void activateApplication() override {}
    void setupGLView(HalvoOpenGLView*) override {}
    void justShowScenesWindow() override {}
    void showSounds() override {}
    std::optional<std::string> addSound(const std::string&, QWidget*) override { return std::nullopt; }
    void selectSoundAlone(const std::string&) override {}
    void hideWebViewWithError(int) override {}
    void setupOverlayMenu() override {}
    void setObjectForCurrentScene(const std::string&, const std::string&) override {}

    static std::shared_ptr<HVOverlay> titled(const std::string& title) {
        auto overlay = std::make_shared<HVOverlay>();
        // The overlay is initialised before it gets its title, so the title given here is the last
        // one written.
        overlay->_init();
        overlay->setTitle(title);
        return overlay;
    }
};

// A list model whose tree is the window's; its saved items fill the window.
class ListFakeModel : public HVOutlineObjectController {
public:
    // Called anew for each treeItems(), so it can follow a window whose tree changes. Left unset,
    // the model falls back to the saved items.
    std::function<HVOutlineItemList()> tree;
    HVOutlineItemList saved;
    int arrangements = 0, saves = 0;

    HVOutlineItemList treeItems() override { return tree ? tree() : saved; }
    HVOutlineItemList savedItems() override { return saved; }
    // Counts the request and leaves `saved` as it is; a test that wants the new tree to come back
    // as saved items assigns it itself.
    void saveItems() override { ++saves; }
    void updateItemsForNewArrangement() override { ++arrangements; }
};

// A drag as the windows read it.
inline HVDragInfo listDrag(const std::string& type, const std::vector<std::string>& uuids = {}) {
    HVDragInfo info;
    info.types = {type};
    // The uuids go only into the list that belongs to the type. With the overlay type and {"a",
    // "b"}, overlayUUIDs gets both and soundUUIDs stays empty; with a type that is neither of the
    // two, they are dropped.
    if (type == kHVOverlayNodesPBoardType) info.overlayUUIDs = uuids;
    if (type == kHVSoundNodesPBoardType) info.soundUUIDs = uuids;
    return info;
}

inline HVDragInfo fileDrag(const std::vector<std::string>& files) {
    HVDragInfo info;
    info.types = {"text/uri-list"};
    // Both flags are set even for an empty list of files, which makes a drag that announces files
    // but carries none.
    info.hasFileNames = info.hasURLs = true;
    info.files = files;
    for (const std::string& file : files) info.urls.push_back("file://" + file);
    return info;
}

}  // namespace hv::test
