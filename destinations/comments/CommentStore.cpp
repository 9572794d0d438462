/*
 * Keeps a destination's comments and passes changes on to the comments window, the bubble and the
 * caption file. Each change is made under mLock, which is released before anything is passed on,
 * because push takes the same non-recursive mutex again. The window and the bubble are reached
 * through the main queue with copies of the data, while caption cues are written on the caller's
 * thread. Every id in mOrder has its record in mComments: both are filled and emptied together.
 */
#include "destinations/comments/CommentStore.h"

#include <algorithm>

#include "destinations/comments/CommentRecords.h"
#include "destinations/comments/CommentRows.h"
#include "destinations/comments/PlaceholderImages.h"
#include "engine/destination/CommentWindow.h"
#include "platform/foundation/Dispatch.h"

namespace hv {

// The controller is not owned and has to outlive the store. It may be null: the window is still
// pushed to, but there are no caption cues and no bubble.
CommentStore::CommentStore(DestinationViewController* controller, AvatarLookup avatars)
    : mController(controller),
      mAvatars(std::move(avatars)),
      mPlaceholder(comments::placeholderAvatar(comments::kBubblePlaceholderImage)) {}

std::vector<std::string> CommentStore::addComments(const std::vector<Value>& records) {
    std::vector<std::string> added;
    std::vector<Value> newRecords;
    std::optional<Value> newest;
    std::size_t listed = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const Value& record : records) {
            const std::string id = comments::commentID(record);
            if (id.empty()) continue;
            if (!mComments.contains(id)) {
                mOrder.push_back(id);
                added.push_back(id);
                newRecords.push_back(record);
            }
            // Runs for known ids too. If an id comes twice in one batch, the later record is
            // stored, while the caption cue gets the first.
            mComments[id] = record;
        }
        // The end of the order, not of the batch: for a new "b" followed by a known "a", the
        // newest is "b".
        if (!mOrder.empty()) newest = mComments[mOrder.back()];
        listed = mOrder.size();
    }
    // With repeats alone the records are replaced, but neither window, captions nor bubble are
    // told.
    if (added.empty()) return added;
    push();
    if (mController && mController->recordEnabled())
        for (const Value& record : newRecords) mController->addCommentToSRT(record);
    if (newest) showInBubble(*newest, listed);
    return added;
}

bool CommentStore::replaceComment(const Value& record) {
    {
        std::lock_guard<std::mutex> hold(mLock);
        const std::string id = comments::commentID(record);
        if (id.empty() || !mComments.contains(id)) return false;
        mComments[id] = record;
    }
    push();
    return true;
}

// The bubble is not touched and keeps what it last showed.
void CommentStore::clear() {
    {
        std::lock_guard<std::mutex> hold(mLock);
        mComments = Value::object();
        mOrder.clear();
    }
    push();
}

Value CommentStore::comments() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mComments;
}

std::vector<std::string> CommentStore::order() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mOrder;
}

std::optional<Value> CommentStore::comment(const std::string& id) const {
    std::lock_guard<std::mutex> hold(mLock);
    if (!mComments.contains(id)) return std::nullopt;
    return mComments[id];
}

std::size_t CommentStore::count() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mOrder.size();
}

std::string CommentStore::newestAuthorID() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mOrder.empty() ? std::string() : comments::authorID(mComments[mOrder.back()]);
}

void CommentStore::avatarsChanged() {
    std::optional<Value> newest;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mOrder.empty()) newest = mComments[mOrder.back()];
    }
    if (!newest) return;
    push();
    const std::string author = comments::authorID(*newest);
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive), author] {
        // The expiry test comes first because the rest reads members through `this`. The author is
        // compared again since a newer comment may have arrived while this waited; its own bubble
        // update then supplies the picture.
        if (alive.expired() || !mController || author.empty() || newestAuthorID() != author) return;
        const QImage avatar = mAvatars ? mAvatars(author) : QImage();
        if (!avatar.isNull()) mController->setCommentTheImage(avatar);
    });
}

void CommentStore::push() const {
    Value snapshot;
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> hold(mLock);
        snapshot = mComments;
        order = mOrder;
    }
    // Captures only its own copies, not the store, so it needs no mAlive test and still delivers
    // after the store is gone. Without a window the push is dropped.
    DispatchQueue::main().async([snapshot = std::move(snapshot), order = std::move(order)] {
        if (CommentWindow* window = CommentWindow::shared()) window->setComments(snapshot, order);
    });
}

void CommentStore::showInBubble(const Value& record, std::size_t listed) {
    if (!mController) return;
    // `listed` was counted under the lock together with the record; asking count() here could
    // include comments that arrived since.
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(mAlive), record, listed] {
        if (alive.expired()) return;
        const std::string author = comments::authorID(record);
        const QImage avatar = mAvatars && !author.empty() ? mAvatars(author) : QImage();
        // The label counts the comments; the text names the author over the message.
        const std::string name = comments::authorName(record), text = comments::messageText(record);
        mController->setComment(comments::bubbleLabel(listed));
        mController->setCommentTheText(name.empty() ? text : name + "\n" + text);
        mController->setCommentTheImage(avatar.isNull() ? mPlaceholder : avatar);
        mController->commitComment();
    });
}

}  // namespace hv
