// Comments promoted onto the program picture: the overlay of a comment, the
// one that takes the place of the last promoted comment, transient comments
// that hide themselves, and hiding the promoted ones.
#include "app/controller/ViewController.h"

#include <cstdio>

#include "destinations/SettingsKeys.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"
#include "platform/foundation/UndoManager.h"
#include "scenes/model/SettingsKeys.h"
#include "scenes/overlays/OverlayController.h"

namespace hv {
namespace {

constexpr int kCommentFontSize = 27;
constexpr float kCommentFadeSeconds = 0.15f;
constexpr int kDefaultTransientSeconds = 10;

// May be null when no program list is set, so callers check the result before they use it.
OverlayController* programList() { return OverlayController::programOverlayController(); }

// "{x, y}", as points are stored as text.
std::string pointText(image::Point p) {
    // %g keeps six significant digits, so {300.5, 400} becomes "{300.5, 400}", and two such
    // numbers fit well within 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "{%g, %g}", p.x, p.y);
    return text;
}

}  // namespace

// Null covers several cases at once: no list, an empty uuid, an unknown one, or an item that is
// not an HVOverlay. The methods below use it as their test of whether a comment is still in the
// list.
HVOverlayRef ViewController::programOverlay(const std::string& uuid) {
    OverlayController* list = programList();
    if (!list || uuid.empty()) return nullptr;
    return std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(uuid));
}

// Success is judged by a second lookup. False means either that nothing was there to remove or
// that the overlay is still in the list.
bool ViewController::removeProgramOverlay(const std::string& uuid) {
    if (!programOverlay(uuid)) return false;
    // As the overlays window removes it (the list alone when the window is closed).
    overlayPlacement().removeItem(uuid);
    return !programOverlay(uuid);
}

// The comment-overlay description, made, placed and faded in by the central
// addition, which is also its undo record.
HVOverlayRef ViewController::addCommentOverlay(const std::string& text, const std::optional<QImage>& avatar,
                                               image::Point point, float width, float scale, bool center, bool nofade) {
    // `center` decides which field receives the point, coords or leftanchor; the other one keeps
    // its default.
    auto info = std::make_shared<OverlayInfo>();
    info->text = textWithCommentFont(
        AttributedText::fromUtf8(text, setupFontAndColorAttrWithSize(kCommentFontSize, true, false)));
    // The remembered comment background, or none.
    if (mDefaults->boolForKey(kUseBkgndCommentKey)) info->bkgnd = image::Color{0, 0, 0, 0.5};
    (center ? info->coords : info->leftanchor) = point;
    // An image that is present but null counts as no avatar.
    if (avatar && !avatar->isNull()) info->avatar = *avatar;
    info->width = width;
    info->scale = scale;
    info->nofade = nofade;
    info->iscomment = true;
    HVOverlayRef overlay = addOverlayWithInfo(info);
    if (overlay) overlaysChanged();
    return overlay;
}

// Returns the new overlay's uuid, or an empty string when none was made. It does not record the
// overlay as the last promoted one; the two callers below do that, each by its own rules.
std::string ViewController::promoteComment(const std::string& text, const std::optional<QImage>& avatar,
                                           image::Point point, float width, float scale, bool center, bool fadein) {
    services().saveHideSeconds();
    HVOverlayRef overlay = addCommentOverlay(text, avatar, point, width, scale, center, !fadein);
    if (!overlay) return {};
    // Named after the addition, so that the name goes to the undo step the addition has just
    // registered.
    overlayUndoManager().setActionName("Add Comment Overlay");
    view().activateApplication();
    view().orderMainWindowFrontAsKey();
    // The preference is read at promotion, so turning it on later starts no timer for a comment
    // already shown.
    if (mDefaults->boolForKey(kTransientCommentsKey)) startCommentTimerFor(overlay->uuid());
    return overlay->uuid();
}

void ViewController::promoteComment(const std::string& text, const std::optional<QImage>& avatar) {
    image::Point point = defaultCommentPoint ? defaultCommentPoint() : image::Point{50, 0};
    // Take the place of the last promoted comment when it is still there.
    bool replaced = false;
    const std::string last = lastPromotedComment();
    if (HVOverlayRef old = programOverlay(last)) {
        // Read before the removal, while the overlay's state is still that of the list.
        const bool wasVisible = old->visible();
        // The removal has to stand first in this condition: with wasVisible in front, a hidden
        // comment would be skipped and stay in the list. A hidden one is removed too, but leaves
        // `replaced` false, so the new comment fades in.
        replaced = removeProgramOverlay(last) && wasVisible;
    }
    // The pinned comment is tried only when no visible one has made room yet, and a hidden pinned
    // one is left in the list.
    if (!replaced) {
        const std::string allScenes = mDefaults->stringForKey(kLastPromotedCommentAllScenesKey);
        HVOverlayRef pinned = programOverlay(allScenes);
        if (pinned && pinned->visible()) replaced = removeProgramOverlay(allScenes);
    }
    const image::Point placed = lastPromotedCommentPosition();
    // Both coordinates must be nonzero for the remembered position to count: {300, 400} is used,
    // while {0, 400} leaves the default point.
    if (placed.x != 0 && placed.y != 0) point = placed;
    const std::string uuid =
        promoteComment(text, avatar, point, lastPromotedCommentWidth(), lastPromotedCommentScale(), false, !replaced);
    if (uuid.empty()) return;
    setLastPromotedComment(uuid);
    OverlayController* list = programList();
    // This preference belongs to no scene, so a pinned comment can still be found after a switch
    // to a scene whose own setting names another.
    if (list && list->itemIsPinned(uuid)) mDefaults->setString(kLastPromotedCommentAllScenesKey, uuid);
    // Must be stored before the call below, which reads the scene's setting back into
    // lastPromotedComment and would otherwise restore the previous uuid.
    services().setObjectForCurrentScene(uuid, "lastPromotedComment");
    getLastPromotedComment();
    setupOverlayMenu();
}

// Unlike the overload above, this removes no earlier comment, treats the point as a centre and
// always asks for a fade.
void ViewController::promoteCommentID(const std::string& commentID, const std::string& text,
                                      const std::optional<QImage>& avatar, image::Point overlayPoint) {
    const std::string uuid =
        promoteComment(text, avatar, overlayPoint, lastPromotedCommentWidth(), lastPromotedCommentScale(), true, true);
    if (uuid.empty()) return;
    // While the last promoted comment still shows, the new one stays an ordinary overlay.
    if (HVOverlayRef previous = programOverlay(lastPromotedComment()); previous && previous->visible()) return;
    setLastPromotedComment(uuid);
    setLastPromotedCommentId(commentID);
    HVOverlayRef overlay = programOverlay(uuid);
    // The given point was a centre, but the next promotion places by the left anchor, so the
    // overlay's own anchor point is remembered instead.
    if (overlay) setLastPromotedCommentPosition(overlay->anchorPoint());
    OverlayController* list = programList();
    if (list && list->itemIsPinned(uuid)) mDefaults->setString(kLastPromotedCommentAllScenesKey, uuid);
    services().setObjectForCurrentScene(uuid, "lastPromotedComment");
    mDefaults->setString(kLastPromotedCommentPosKey, pointText(lastPromotedCommentPosition()));
    getLastPromotedComment();
}

// A scene without a stored string clears the uuid, and programOverlay then finds nothing for it.
void ViewController::getLastPromotedComment() {
    const Value uuid = services().settingForCurrentScene("lastPromotedComment");
    setLastPromotedComment(uuid.is_string() ? uuid.get<std::string>() : std::string());
}

// ---- Transient comments ----

void ViewController::startCommentTimerFor(const std::string& uuid) {
    // A missing, zero or negative setting gives 10 seconds; a stored 4 gives 4.
    const int stored = int(mDefaults->integerForKey(kTransientCommentsSecondsKey));
    const int seconds = stored > 0 ? stored : kDefaultTransientSeconds;
    // The timer holds the uuid, not the overlay, so a comment removed in the meantime is simply
    // not found.
    after(seconds, [this, uuid] { hideTransientOverlay(uuid); });
}

void ViewController::hideTransientOverlay(const std::string& uuid) {
    // Checked again when the time is up, so turning the preference off keeps comments whose timer
    // is already running.
    if (!mDefaults->boolForKey(kTransientCommentsKey)) return;
    HVOverlayRef overlay = programOverlay(uuid);
    if (overlay && overlay->visible()) hideCommentWithUUID(uuid);
}

// ---- Hiding ----

void ViewController::hideLastComment() {
    if (HVOverlayRef last = programOverlay(lastPromotedComment()); last && last->visible())
        hideCommentWithUUID(last->uuid());
    const std::string allScenes = mDefaults->stringForKey(kLastPromotedCommentAllScenesKey);
    if (HVOverlayRef pinned = programOverlay(allScenes); pinned && pinned->visible()) hideCommentWithUUID(allScenes);
}

void ViewController::hideCommentWithUUID(const std::string& uuid) {
    HVOverlayRef overlay = programOverlay(uuid);
    if (!overlay || !overlay->visible()) return;
    if (uuid == lastPromotedComment()) services().reloadComments();
    std::weak_ptr<int> alive = mLifetime;
    // The block shares ownership of the overlay, which may leave the list during the fade, and
    // checks `alive` before it touches the controller. The overlay is marked hidden only once the
    // fade ends, and before saveOverlays, so that the saved list has it hidden.
    overlay->fadeOut(true, kCommentFadeSeconds, [this, alive, overlay] {
        if (alive.expired()) return;
        overlay->setVisible(false);
        if (OverlayController* list = programList()) list->saveOverlays();
        overlaysChanged();
        setupOverlayMenu();
    });
}

}  // namespace hv
