// The Overlays menu and the commands that show, hide, lock, resize and clear
// overlays of the program list, with undo. Showing and hiding fade over
// 0.15 s; the list is saved when the fade ends.
#include "app/controller/ViewController.h"

#include <QString>

#include "neighbours/AppStage.h"
#include "foundation/HalvoLogger.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/model/ScenesOutlineWindow.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {
namespace {

constexpr float kShowHideFade = 0.15f;

OverlayController* programList() { return OverlayController::programOverlayController(); }

HVOverlayRef overlayWithUUID(const std::string& uuid) {
    OverlayController* list = programList();
    return list ? std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(uuid)) : nullptr;
}

MenuItem item(const char* title, const char* key, unsigned modifiers, const char* action) {
    MenuItem i;
    i.title = title;
    i.keyEquivalent = key;
    i.modifiers = modifiers;
    i.action = action;
    i.target = "controller";
    return i;
}

MenuItem separator() {
    MenuItem i;
    i.separator = true;
    return i;
}

// A title longer than 25 characters: its first 25 and "...".
std::string shortTitle(const std::string& title) {
    const QString text = QString::fromStdString(title);
    return text.size() > 25 ? (text.left(25) + "...").toStdString() : title;
}

}  // namespace

// ---- The menu ----

MenuModel ViewController::overlayMenuFor(const OverlayMenuFacts& facts) {
    const unsigned cmd = kMenuCommand, opt = kMenuOption, shift = kMenuShift;
    MenuModel menu = {
        item("Show Overlays Window", "]", cmd, "showOverlays"),
        separator(),
        item("New Image Overlay...", "O", cmd, "chooseOverlayPicked"),
        item("New Animated Overlay...", "o", cmd | opt | shift, "chooseMovieOverlayPicked"),
        item("New Text Overlay...", "n", cmd, "newTextOverlayPicked"),
        item("New Countdown Overlay...", "c", cmd | opt | shift, "newCountdownOverlayPicked"),
        // Web views take snapshots here: the widget item always makes a widget.
        item("New Widget Overlay...", "w", cmd | opt, "newWebOverlayPicked"),
    };
    if (facts.recents.size() < 3) return menu;

    // Oldest first, each put at the top: the newest ends up first.
    MenuModel recents;
    int handled = 0;
    for (auto it = facts.recents.rbegin(); it != facts.recents.rend() && handled < 15; ++it) {
        const OverlayMenuFacts::Recent& o = *it;
        if (o.title.empty() || o.heading) {
            ++handled;
            continue;
        }
        MenuItem entry;
        entry.title = shortTitle(o.title);
        if (o.text && !o.comment) {
            entry.imageName = o.countdown ? "123" : o.ticker ? "ticker" : "t";
        } else if (o.imageExists) {
            entry.image = o.tinyImage;
            entry.title = " " + entry.title;
        } else {
            continue;  // left out, not counted
        }
        ++handled;
        entry.represented = o.uuid;
        entry.state = o.visible ? MenuItem::State::On : MenuItem::State::Off;
        entry.target = "controller";
        if (!facts.sceneLocked || o.pinned) entry.action = "recentOverlayPicked";
        recents.insert(recents.begin(), entry);
    }
    // Keys in menu order: the first two texts t and T, the first two others i and I.
    int texts = 0, others = 0;
    for (MenuItem& entry : recents) {
        const bool text = !entry.imageName.empty();
        int& count = text ? texts : others;
        if (count < 2) {
            entry.keyEquivalent = text ? (count == 0 ? "t" : "T") : (count == 0 ? "i" : "I");
            entry.modifiers = kMenuCommand;
        }
        ++count;
    }
    menu.push_back(separator());
    MenuItem header;
    header.title = "Recently Added Items";
    menu.push_back(header);
    menu.insert(menu.end(), recents.begin(), recents.end());
    menu.push_back(separator());
    menu.push_back(item("Hide All Scene Overlays", "", 0, facts.sceneLocked ? "" : "hideAllOverlays"));
    menu.push_back(item("Clear All Scene Overlays", "", 0, facts.sceneLocked ? "" : "clearOverlayRecents"));
    menu.push_back(item("Hide Last Comment Overlay", "j", cmd, facts.lastCommentVisible ? "hideLastComment" : ""));
    return menu;
}

void ViewController::setupOverlayMenu() {
    OverlayMenuFacts facts;
    facts.sceneLocked = sceneLocked();
    if (OverlayController* list = programList()) {
        for (const HVOutlineItemRef& item : list->recentOverlays()) {
            OverlayMenuFacts::Recent recent;
            recent.uuid = item->uuid();
            recent.title = item->title();
            recent.heading = item->isHeading();
            if (auto o = std::dynamic_pointer_cast<HVOverlay>(item); o && !recent.heading) {
                recent.text = o->isText();
                recent.comment = o->isComment();
                recent.countdown = o->isCountdown();
                recent.ticker = o->isTicker();
                if (!recent.text || recent.comment) {
                    recent.imageExists = o->imageExists();
                    if (recent.imageExists) recent.tinyImage = o->tinyImage();
                }
                recent.visible = o->visible();
                recent.pinned = list->itemIsPinned(o->uuid()) != nullptr;
            }
            facts.recents.push_back(std::move(recent));
        }
        const std::string last = lastPromotedComment();
        facts.lastCommentVisible = !last.empty() && list->itemVisibleWithUUID(last);
    }
    mOverlayMenu.set(overlayMenuFor(facts));
    onMain([this] { overlayCommandServices().showOverlayMenu(overlayMenu()); });
}

void ViewController::overlayMenuItemPicked(const MenuItem& item) {
    const std::string& a = item.action;
    if (a == "showOverlays") services().showOverlays();
    if (a == "chooseOverlayPicked") chooseOverlayPicked();
    if (a == "chooseMovieOverlayPicked") chooseMovieOverlayPicked();
    if (a == "newTextOverlayPicked") newTextOverlayPicked();
    if (a == "newCountdownOverlayPicked") newCountdownOverlayPicked();
    if (a == "newWebOverlayPicked") newWebOverlayPicked();
    if (a == "recentOverlayPicked") recentOverlayPicked(item.represented);
    if (a == "hideAllOverlays") hideAllOverlays();
    if (a == "clearOverlayRecents") clearOverlayRecents();
    if (a == "hideLastComment") {
        // Hides the shown promoted comment.
        const std::string last = lastPromotedComment();
        OverlayController* list = programList();
        if (!last.empty() && list && list->itemVisibleWithUUID(last)) recentOverlayPicked(last);
    }
}

void ViewController::subscribeOverlayMenuNotifications() {
    mObservations.emplace_back(*mCenter, mCenter->addObserver("UpdateMenus", nullptr, [this](const Notification&) {
        onMain([this] { updateMenus(); });
    }));
}

void ViewController::updateMenus() {
    ScenesOverlayWindow* window = overlayWindow();
    mOverlayResizeEnabled = window && window->selectedItems().size() == 1;
    overlayCommandServices().setOverlayResizeEnabled(mOverlayResizeEnabled);
}

void ViewController::resizeCurrentOverlayFromMenu(float step) {
    ScenesOverlayWindow* window = overlayWindow();
    const HVOutlineItemList selected = window ? window->selectedItems() : HVOutlineItemList();
    auto o = selected.empty() ? nullptr : std::dynamic_pointer_cast<HVOverlay>(selected.front());
    OverlayController* list = programList();
    if (!o || !list) return;
    if (!list->itemIsPinned(o->uuid()) && checkSceneLockedWithWarning()) return;
    AppPlayerLayer* stage = services().stage();
    if (!stage) return;
    const image::Point centre = o->centerPointFromOrigin();
    stage->magnifyOverlay(o, step, centre);
    // A second call with no step closes the resize (the stage saves it then).
    stage->magnifyOverlay(o, 0, centre);
}

// ---- Showing and hiding ----

void ViewController::recentOverlayPicked(const std::string& uuid) {
    showHideOverlay(uuid);
    if (OverlayController* list = programList()) list->saveOverlays();
    overlaysChanged();
    setupOverlayMenu();
    overlayPlacement().update(overlayWithUUID(uuid));
}

void ViewController::showHideOverlay(const std::string& uuid) {
    HVOverlayRef o = overlayWithUUID(uuid);
    OverlayController* list = programList();
    if (!o || !list) return;
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, uuid] { showHideOverlay(uuid); }, this);
    const bool wasVisible = o->visible();
    const bool undoing = undo.isUndoing();
    undo.setActionName((!undoing && !wasVisible) || (undoing && wasVisible) ? "Show Overlay" : "Hide Overlay");
    if (!wasVisible && list->itemParentVisible(o)) list->autoPlay({o}, true, false);
    if (wasVisible) {
        hideOutlineForOverlay(o);
        if (uuid == lastPromotedComment()) {
            setLastPromotedComment("");
            services().reloadComments();
        }
    }
    const bool show = !wasVisible;
    std::weak_ptr<int> alive = mLifetime;
    o->fadeOut(wasVisible, kShowHideFade, [this, alive, o, show] {
        if (alive.lock()) fadeCompletion(o, show);
    });
    if (undoing || undo.isRedoing()) {
        overlaysChanged();
        setupOverlayMenu();
        overlayPlacement().update(o);
    }
}

// The end of a show or hide fade (main queue).
void ViewController::fadeCompletion(const HVOverlayRef& o, bool show) {
    OverlayController* list = programList();
    if (show) {
        o->setVisible(true);
    } else if ((o->isMovie() || o->isCountdown() || o->isTicker()) && o->movieIsPlaying()) {
        o->setMovieIsPlaying(false);
        overlaysChanged();
        updateMovieOverlayPlayPauseButton(o);
    } else if (o->group() && list) {
        if (list->playPauseChildren(false, o) > 0) overlaysChanged();
        list->breakDownOverlays({o});
    }
    o->setVisible(show);
    if (show) o->setPoint(o->point());
    if (!show) {
        AppPlayerLayer* stage = services().stage();
        if (stage && stage->actionOverlay() == o) hideOverlayCloseButton();
        hideOutlineForOverlay(o);
    }
    if (list) list->saveOverlays();
    overlaysChanged();
    setupOverlayMenu();
    overlayPlacement().update(o);
}

void ViewController::doShowHideOverlay(const std::string& uuid) {
    HVOverlayRef o = overlayWithUUID(uuid);
    if (!o) return;
    if (AppPlayerLayer* stage = services().stage()) return stage->hideOverlay(o);
    // No stage: what its toggle does.
    showHideOverlay(uuid);
    if (OverlayController* list = programList()) list->saveOverlays();
    overlaysChanged();
    setupOverlayMenu();
}

void ViewController::hideAllOverlays() {
    OverlayController* list = programList();
    if (!list) return;
    UndoManager& undo = overlayUndoManager();
    undo.beginUndoGrouping();
    bool inScene = false;
    for (const HVOutlineItemRef& item : list->sortedOverlays()) {
        if (item->hasTopPadding()) inScene = true;
        if (!inScene || item->isHeading()) continue;
        if (auto o = std::dynamic_pointer_cast<HVOverlay>(item); o && o->visible()) showHideOverlay(o->uuid());
    }
    undo.endUndoGrouping();
    list->saveOverlays();
    overlaysChanged();
    setupOverlayMenu();
    overlayPlacement().updateAll();
}

void ViewController::clearOverlayRecents() {
    AlertSpec alert;
    alert.title = "Clear All Scene Overlays?";
    alert.details = "Remove all overlays from the current scene? This can't be undone.";
    alert.buttons = {"Clear", "Cancel"};
    view().beginSheet(AlertHost::MainWindow, alert, [this](int answer, bool) {
        if (answer != 1) return;
        if (OverlayController* list = programList()) list->clearAllOverlays();
        overlaysChanged();
        setupOverlayMenu();
        overlayUndoManager().removeAllActions();
    });
}

// ---- Lock and transparency ----

void ViewController::lockUnlockOverlay(const std::string& uuid) {
    HVOverlayRef o = overlayWithUUID(uuid);
    if (!o) return;
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, uuid] { lockUnlockOverlay(uuid); }, this);
    const bool wasLocked = o->locked();
    const bool undoing = undo.isUndoing();
    if ((!wasLocked && !undoing) || (wasLocked && undoing)) {
        undo.setActionName("Lock Overlay");
    } else {
        if (AppPlayerLayer* stage = services().stage()) stage->hideLockNote();
        undo.setActionName("Unlock Overlay");
    }
    o->setLocked(!wasLocked);
    if (o->locked()) hideOverlayCloseButton();
    if (undoing || undo.isRedoing()) {
        if (OverlayController* list = programList()) list->saveOverlays();
        setupOverlayMenu();
        overlayPlacement().update(o);
    }
}

void ViewController::overlayUnlockButtonClickedForUUID(const std::string& uuid) {
    HVOverlayRef o = overlayWithUUID(uuid);
    if (!o) return;
    lockUnlockOverlay(uuid);
    if (OverlayController* list = programList()) list->saveOverlays();
    setupOverlayMenu();
    overlayPlacement().update(o);
}

void ViewController::setTransparentOverlay(const std::string& uuid) {
    HVOverlayRef o = overlayWithUUID(uuid);
    if (!o) return;
    UndoManager& undo = overlayUndoManager();
    undo.registerUndo([this, uuid] { setTransparentOverlay(uuid); }, this);
    undo.setActionName("Change PDF Transparency");
    o->setIsTransparent(!o->isTransparent());
    o->clearCache();
    if (undo.isUndoing() || undo.isRedoing()) {
        if (OverlayController* list = programList()) list->saveOverlays();
        overlaysChanged();
    }
}

// ---- The stage's overlay controls ----

void ViewController::playPauseMovieOverlay(const HVOverlayRef& overlay) {
    if (AppPlayerLayer* stage = services().stage(); stage && overlay)
        stage->movieOverlayPlayPause(overlay->movieIsPlaying(), overlay);
}

void ViewController::showOutlineForOverlay(const HVOverlayRef& overlay) {
    if (!overlay || (overlay->isWeb() && overlay->webFullScreen()) || overlay->cachedImage().isNull()) return;
    if (AppPlayerLayer* stage = services().stage()) stage->showButtonLayerForOverlay(overlay);
}

void ViewController::hideOutlineForOverlay(const HVOverlayRef& overlay) {
    (void)overlay;
    if (AppPlayerLayer* stage = services().stage()) stage->hideOverlaysButtons();
}

}  // namespace hv
