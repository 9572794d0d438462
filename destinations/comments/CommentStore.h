#pragma once
// The comments of one destination for the current broadcast: the records by
// id and the order in which they arrived (oldest first, each id once), under
// one lock. Adding records pushes the whole store to the comments window on
// the main queue, shows the newest in the main window's latest-comment bubble
// (its author over its text, the label counting the comments) and, while
// recording, hands each new record to the caption file.
//
// Any thread may add, read or clear.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "engine/destination/DestinationViewController.h"
#include "platform/foundation/Value.h"

namespace hv {

class CommentStore {
public:
    // The bubble's avatar for an author id: the picture, or a null image while
    // there is none (the bubble then shows the placeholder).
    using AvatarLookup = std::function<QImage(const std::string& authorID)>;

    explicit CommentStore(DestinationViewController* controller, AvatarLookup avatars = {});

    // Stores each record with an id under that id (a known id's record is
    // replaced, its place kept); new ids join the end of the order. Then the
    // pushes described above. Answers the ids that were new.
    std::vector<std::string> addComments(const std::vector<Value>& records);
    // Replaces a stored record (a like); false when its id is unknown.
    bool replaceComment(const Value& record);
    // Empties the store and pushes the empty store.
    void clear();

    // Copies, taken under the lock.
    Value comments() const;
    std::vector<std::string> order() const;
    std::optional<Value> comment(const std::string& id) const;
    std::size_t count() const;

    // An avatar arrived: pushes the store again, so that rows drawn with the
    // placeholder take the picture, and shows the newest comment's author
    // again in the bubble.
    void avatarsChanged();
    // The newest record's author id, empty without comments.
    std::string newestAuthorID() const;


private:
    void push() const;
    // `listed`: how many comments the store holds with it.
    void showInBubble(const Value& record, std::size_t listed);

    DestinationViewController* mController;
    AvatarLookup mAvatars;
    QImage mPlaceholder;  // what the bubble shows while an avatar is missing
    mutable std::mutex mLock;  // mComments and mOrder
    Value mComments = Value::object();
    std::vector<std::string> mOrder;
    // Work queued for the main queue is dropped once the store is gone.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace hv
