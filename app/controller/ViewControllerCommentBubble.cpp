// Comments on the main window: the latest comment's bubble, the comment
// button, the views button and the relays to the current destination.
#include "app/controller/ViewController.h"

#include <cstdlib>

#include "engine/destination/HVDestination.h"
#include "foundation/HalvoLogger.h"
#include "neighbours/SettingsKeys.h"

namespace hv {

// Puts the latest comment, the comment button and the views button on the main window, and passes
// comment actions on to the current destination. The setters fill in the parts of a comment, and
// commitComment() then shows it and announces it. The comment button stands in for a hidden
// bubble, so its state is worked out after the bubble has changed. The views button is built anew
// from the stored viewer count and reactions. With no current destination, questions get an empty
// or false answer and actions do nothing.
void ViewController::setComment(const std::string& label) { view().setCommentLabel(label); }

// The text is also kept here, because showCommentsButtonClicked() needs it to tell whether there
// is a comment to show.
void ViewController::setCommentTheText(const std::string& text) {
    mCommentText.set(text);
    view().setCommentText(text);
}

void ViewController::setCommentTheImage(const QImage& image) { view().setCommentImage(image, hasRoundAvatars()); }

// Call it once the label, text and image are set. The bubble comes before the button, which reads
// whether the bubble is hidden. With comment notes off the bubble is not opened, and the button
// can appear instead.
void ViewController::commitComment() {
    if (mDefaults->boolForKey(kCommentNotesKey)) view().showCommentBox();
    if (mDefaults->boolForKey(kSoundEffectsKey)) view().playSound("Pop");
    showHideCommentButton();
    services().commentAdded();
}

void ViewController::hideComment() {
    view().hideCommentBox();
    showHideCommentButton();
}

void ViewController::maybeHideComment() {
    if (!view().pointerOverCommentBox()) view().hideCommentBox();
}

// Later comments then no longer open the bubble, until a click on the comments button sets the key
// again.
void ViewController::turnOffCommentNotes() {
    hideComment();
    mDefaults->setBool(kCommentNotesKey, false);
}

void ViewController::showHideCommentButton() {
    HVDestination* d = currentDestination();
    // The destination is tested first, as the calls after it need one.
    const bool wanted = d && d->hasComments() && d->commentCount() > 0 && running() && view().commentBoxHidden();
    if (!wanted) {
        view().setCommentButtonHidden(true);
        return;
    }
    // While the scene row is faded the button stays as it is.
    if (view().sceneRowAlpha() > 0.9) view().setCommentButtonHidden(false);
}

void ViewController::showCommentsButtonClicked() {
    mDefaults->setBool(kCommentNotesKey, true);
    // Without a text the bubble would be empty, so the comments themselves are opened instead.
    if (mCommentText.get().empty()) {
        showComments(true);
        return;
    }
    view().showCommentBox();
    showHideCommentButton();
}

// Spaces leave room at the front of the title: 12 viewers with reactions give six spaces, "12",
// four spaces and the reactions. When views are not counted, four spaces remain.
std::string ViewController::viewsButtonTitle(bool countsViews, int viewers, const std::string& reactions) {
    if (!countsViews) return "    ";
    std::string title = "      " + std::to_string(viewers);
    if (!reactions.empty()) title += "    " + reactions;
    return title;
}

void ViewController::_setupViewsButton() {
    HVDestination* d = currentDestination();
    const bool counts = d && d->hasViewCount() && !d->privateStream() && !d->recordOnly();
    view().setViewsButtonTitle(viewsButtonTitle(counts, viewCount(), mReactionString.get()));
}

// A value that is neither number nor text leaves the count as it was. The text "12 watching" gives
// 12, and one without leading digits gives 0.
void ViewController::setViewsButtonValue(const Value& value) {
    if (value.is_number()) mGoLive.set(&GoLiveState::mViewCount, value.get<int>());
    // A text counts by its leading digits, as its integer value does.
    if (value.is_string()) mGoLive.set(&GoLiveState::mViewCount, std::atoi(value.get<std::string>().c_str()));
    // The title is built from the stored values when this runs on the main thread, so it shows the
    // newest count.
    onMain([this] { _setupViewsButton(); });
}

// No value clears the reactions, and the title then ends after the count.
void ViewController::setReactionString(const std::optional<std::string>& reactions) {
    mReactionString.set(reactions.value_or(""));
    onMain([this] { _setupViewsButton(); });
}

// ---- Relays to the current destination ----

QImage ViewController::avatarFor(const std::string& commenterID) {
    HVDestination* d = currentDestination();
    return d ? d->avatarFor(commenterID) : QImage();
}

bool ViewController::canLikeComments() {
    HVDestination* d = currentDestination();
    return d && d->canLikeComments();
}

bool ViewController::canMakeComments() {
    HVDestination* d = currentDestination();
    return d && d->canMakeComments();
}

// An empty array stands for no destination, so the result can be walked like a filled one.
Value ViewController::getReactions() {
    HVDestination* d = currentDestination();
    return d ? d->getReactions() : Value::array();
}

std::string ViewController::emojiForReaction(const std::string& type) {
    HVDestination* d = currentDestination();
    return d ? d->emojiForReaction(type) : std::string();
}

void ViewController::postComment(const std::string& text) {
    if (HVDestination* d = currentDestination()) d->postComment(text);
}

void ViewController::likeComment(const Value& comment, bool like) {
    if (HVDestination* d = currentDestination()) d->likeComment(comment, like);
}

}  // namespace hv
