// The comments window in the studio: made at start-up (hidden), shown from
// Window ▸ Comments and the main window's comment button, and wired to the
// main window controller (likes, posts, promotion onto the picture) and to
// the current destination (its avatars, its empty-list state). The Facebook
// destination's viewer count and floating emoji reach it here too.
#include "app/controller/ViewController.h"

#include "app/shell/AppServices.h"

#include "app/controller/ToolWindows.h"
#include "ui/windows/HVReactionsPopoverViewController.h"
#include "destinations/facebook/FacebookLogin.h"
#include "ui/windows/CommentWindowController.h"
#include "destinations/facebook/HLFacebookDestination.h"
#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "platform/foundation/Dispatch.h"
#include "scenes/model/HVOverlay.h"
#include "scenes/overlays/OverlayController.h"
#include "ui/controls/ControlsServices.h"
#include "ui/controls/HVReactionsView.h"
#include "ui/windows/EffectsWindowController.h"

namespace hv {
namespace {

// Looks the overlay up by its UUID on every call, so one that has since been removed is noticed.
// The result is null without a program overlay list, without a promoted comment, or when the item
// found is not an HVOverlay.
HVOverlayRef promotedOverlay(ViewController& c) {
    OverlayController* list = OverlayController::programOverlayController();
    const std::string uuid = c.lastPromotedComment();
    return list && !uuid.empty() ? std::dynamic_pointer_cast<HVOverlay>(list->itemWithUUID(uuid)) : nullptr;
}

// Each callback asks the controller when it is called, so a change of destination takes effect
// without rebuilding the table. The controller is captured by reference and must outlive the
// window that receives these services.
CommentWindowServices commentServices(ViewController& c) {
    CommentWindowServices s;
    s.avatar = [&c](const std::string& author) {
        HVDestination* d = c.currentDestination();
        return d ? d->avatarFor(author) : QImage();
    };
    s.canLikeComments = [&c] { return c.canLikeComments(); };
    s.likeComment = [&c](const Value& record, bool like) { c.likeComment(record, like); };
    s.postComment = [&c](const std::string& text) { c.postComment(text); };
    s.promoteComment = [&c](const std::string& text, const QImage& avatar) {
        // The window says "no picture" with a null image, the controller with an empty optional;
        // this translates between them.
        c.promoteComment(text, avatar.isNull() ? std::nullopt : std::optional<QImage>(avatar));
    };
    s.lastPromotedCommentId = [&c] { return c.lastPromotedCommentId(); };
    s.setLastPromotedCommentId = [&c](const std::string& id) { c.setLastPromotedCommentId(id); };
    s.promotedOverlayExists = [&c] { return promotedOverlay(c) != nullptr; };
    // An overlay can exist and still be hidden, which is why existence and visibility are separate
    // questions.
    s.promotedOverlayVisible = [&c] {
        HVOverlayRef overlay = promotedOverlay(c);
        return overlay && overlay->visible();
    };
    s.hidePromotedOverlay = [&c] { c.hideCommentWithUUID(c.lastPromotedComment()); };
    // A fresh snapshot on each call. With no current destination it reports no comments, no error
    // and an empty name, while the controller's own values are still filled in.
    s.emptyListState = [&c] {
        comments::EmptyListState state;
        HVDestination* d = c.currentDestination();
        state.recordOnly = c.recordOnly();
        state.usingStreamKey = c.usingStreamKey();
        state.hasComments = d && d->hasComments();
        state.commentsError = d && d->commentsError();
        state.destinationName = d ? d->streamNameForEndMessage() : std::string();
        state.reactionString = c.reactionString();
        return state;
    };
    s.hasReactions = [&c] {
        HVDestination* d = c.currentDestination();
        return d && d->hasReactions();
    };
    s.showHideCommentButton = [&c] { c.showHideCommentButton(); };
    s.setupButtonUI = [&c] { c.setupButtonUI(); };
    s.openURL = [](const std::string& url) {
        // The hook may be unset, and then a link does nothing.
        if (controlsServices().openURL) controlsServices().openURL(url);
    };
    return s;
}

ReactionsPopoverServices reactionsServices(ViewController& c) {
    ReactionsPopoverServices s;
    s.getReactions = [&c] { return c.getReactions(); };
    s.emojiForReaction = [&c](const std::string& type) { return c.emojiForReaction(type); };
    // A person's page on the Facebook web host (https, the id one encoded segment).
    s.profileURL = [](const std::string& id) { return facebook::profilePageURL(UserDefaults::standard(), id); };
    s.openURL = [](const QUrl& url) {
        if (controlsServices().openURL) controlsServices().openURL(url.toString(QUrl::FullyEncoded).toStdString());
    };
    return s;
}

}  // namespace

// The rows are refreshed before they are counted, since the decision rests on the current
// reactions. False means nothing was opened: no popover yet, no anchor, or no reactions to list.
bool AppServices::showReactionsPopover(QWidget* anchor) {
    if (!mReactionsPopover || !anchor) return false;
    mReactionsPopover->updateReactionsPopover();
    if (mReactionsPopover->numberOfRows() == 0) return false;
    mReactionsPopover->showPopoverForView(anchor, anchor->rect());
    return true;
}

void AppServices::createCommentsWindow() {
    // Runs its body once: a second call finds the window and returns, and a call before the
    // controller and main window are set does nothing.
    if (mCommentsWindow || !mController || !mWindow) return;
    CommentWindowServices services = commentServices(*mController);
    // The Facebook group the broadcast goes to (the studio posts to groups it does not own, if at all).
    services.groupState = [this] {
        // Read at call time; without a Facebook destination the group keeps its default values.
        HLFacebookDestination* facebook = mFacebook;
        CommentWindowServices::GroupState group;
        if (!facebook) return group;
        group.ownedGroupStream = facebook->ownedGroupStream();
        group.isPage = facebook->isPage();
        // The members' link is filled in only when an address can be formed from the current id;
        // otherwise memberPage stays as it was.
        if (auto page = facebook::groupMembersURL(UserDefaults::standard(), facebook->whichID()))
            group.memberPage = page->toString(QUrl::FullyEncoded).toStdString();
        return group;
    };
    // The services are moved into the window here, so every callback, groupState included, has to
    // be assigned before this line.
    mCommentsWindow = std::make_unique<CommentWindowController>(std::move(services));
    // Asked for on each use, so the effects window may be created or moved later. Until it exists,
    // a 300 by 400 rectangle at the origin takes its place.
    mCommentsWindow->setEffectsFrame([this] {
        if (mEffects && mEffects->window()) {
            const QRect r = mEffects->window()->frameGeometry();
            return image::Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
        }
        return image::Rect{0, 0, 300, 400};
    });
    mCommentsWindow->loadWindow();
    mReactionsPopover = std::make_unique<HVReactionsPopoverViewController>(reactionsServices(*mController));
    // The two shared hooks below hold this plain pointer, while mReactionsPopover keeps ownership;
    // the popover has to live as long as the hooks can be called.
    HVReactionsPopoverViewController* popover = mReactionsPopover.get();
    controlsServices().reactionsView = [popover]() -> QWidget* { return popover->view(); };
    controlsServices().closeReactions = [popover] { popover->closeIt(); };
    // The hooks are handed over only here, so the Facebook destination must already exist when the
    // window is created.
    if (mFacebook) {
        ViewController* c = mController;
        CommentWindowController* window = mCommentsWindow.get();
        facebook::FacebookCommentHooks hooks;
        // The count is copied into a task on the main queue, so the button is updated there
        // whichever thread calls the hook.
        hooks.setViewsButtonValue = [c](const Value& count) {
            DispatchQueue::main().async([c, count] { c->setViewsButtonValue(count); });
        };
        hooks.makeReactionAnimation = [window](const std::string& emoji) { window->makeReactionAnimation(emoji, {}); };
        hooks.simulationMode = [c] { return c->simulationMode(); };
        hooks.simulationCommentsMode = [c] { return c->simulationCommentsMode(); };
        hooks.someTimeElapsed = [c] { return c->someTimeElapsed(); };
        mFacebook->setCommentHooks(std::move(hooks));
    }
}

void AppServices::showComments() {
    if (ToolWindowController* window = toolWindow(ToolWindow::Comments)) window->orderFront();
}

// The controller runs the comment-polling thread; it starts once.
void AppServices::startCommentPolling() {
    if (mController) mController->startCommentPolling();
}

void AppServices::reloadComments() {
    // Before the window exists a reload is dropped, not remembered; commentAdded below does the
    // same.
    if (mCommentsWindow) mCommentsWindow->reloadComments();
}

void AppServices::commentAdded() {
    if (mCommentsWindow) mCommentsWindow->commentAdded();
}

// Null until createCommentsWindow has run; ownership stays here.
AppCommentWindow* AppServices::commentWindow() { return mCommentsWindow.get(); }

}  // namespace hv
