#pragma once
// An item of one of the studio's three user-arranged lists (scenes, overlays,
// sound effects): a leaf or a group of items, with its identifier, title and
// flags, its list record, its copy and archive forms and its tree queries.
//
// Items are shared (`HVOutlineItemRef`): the tree, the undo records and the
// threads that read them hold references. The identifier, title, index path and
// the children array are read and written under the item's lock, the flags are
// atomic; `children()` answers a snapshot, so a reader never sees a list being
// changed. Trees are changed on the main thread only.
//
// Construction follows two steps, as the subclasses expect: the constructor is
// the plain initialisation (no identifier, not a leaf); `_init` then gives the
// item a new identifier and makes it a leaf, and `initWithFolderName` makes it a
// group instead. `create()` and `folderNamed()` do both steps.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>

#include "platform/foundation/Value.h"

namespace hv {

class HVOutlineItem;
using HVOutlineItemRef = std::shared_ptr<HVOutlineItem>;
using HVOutlineItemList = std::vector<HVOutlineItemRef>;
// An item's place in its outline: its top-level index, then the child index at
// each level. Empty when the item has none.
using HVIndexPath = std::vector<std::size_t>;

// Keys of the list record.
inline constexpr const char* kOutlineTitleKey = "title";
inline constexpr const char* kOutlineUUIDKey = "UUID";
inline constexpr const char* kOutlineLockedKey = "Locked";
inline constexpr const char* kOutlineGroupKey = "Group";
inline constexpr const char* kOutlineExpandedKey = "Expanded";
inline constexpr const char* kOutlineChildrenKey = "Children";

// The mutable array of a group's members, in display order. An item and its
// copies share one (a copy takes its source's array, not a copy of it).
class HVOutlineChildren {
public:
    HVOutlineChildren() = default;
    explicit HVOutlineChildren(HVOutlineItemList items) : mItems(std::move(items)) {}

    // The members as they are now.
    HVOutlineItemList snapshot() const;
    std::size_t count() const;
    bool empty() const { return count() == 0; }

    void append(HVOutlineItemRef item);
    // Inserts at `index`, or appends when `index` is past the end.
    void insert(HVOutlineItemRef item, std::size_t index);
    // Removes `item` (by identity); false when it is not a member.
    bool remove(const HVOutlineItem* item);
    // The member's index, or npos when it is not a member.
    std::size_t indexOf(const HVOutlineItem* item) const;
    void replaceAll(HVOutlineItemList items);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    mutable std::mutex mLock;
    HVOutlineItemList mItems;
};
using HVOutlineChildrenRef = std::shared_ptr<HVOutlineChildren>;

class HVOutlineItem : public std::enable_shared_from_this<HVOutlineItem> {
public:
    // The plain initialisation: no identifier, every flag NO, no children.
    HVOutlineItem() = default;
    virtual ~HVOutlineItem() = default;
    HVOutlineItem(const HVOutlineItem&) = delete;
    HVOutlineItem& operator=(const HVOutlineItem&) = delete;

    // A new leaf item with a new identifier (plain initialisation, then `_init`).
    static HVOutlineItemRef create();
    // A new group of class T titled `name` (plain initialisation, then
    // `initWithFolderName`).
    template <class T = HVOutlineItem>
    static std::shared_ptr<T> folderNamed(const std::string& name) {
        auto item = std::make_shared<T>();
        item->initWithFolderName(name);
        return item;
    }

    // Gives the item a new identifier (`ScenesViewController::UUIDString`) and
    // makes it a leaf.
    virtual void _init();
    // Makes the item a group titled `name`: `_init`, then group YES, leaf NO,
    // an empty children array.
    virtual void initWithFolderName(const std::string& name);

    // A new object of the item's own class made by that class's plain
    // initialiser (`init`). The base answers a plain HVOutlineItem without
    // identifier; a subclass answers its own class (scenes and sounds with a
    // new identifier).
    virtual HVOutlineItemRef makeInstance() const;

    // Tree queries (read the children as they are at the call; nothing is copied)
    // Removes `object` (by identity) from the tree below this item: the first
    // member that is the object is removed; groups are searched in order.
    virtual void removeObjectFromChildren(const HVOutlineItem* object);
    // Every item below this one, pre-order: each child, then its descendants
    // when it is not a leaf.
    virtual HVOutlineItemList descendants() const;
    // The leaves below this item, in order (groups entered, not listed).
    virtual HVOutlineItemList allChildLeafs() const;
    // The direct children that are not leaves.
    virtual HVOutlineItemList groupChildren() const;
    // Number of nested group levels below the item: 0 for a leaf and for a
    // group without subgroups.
    virtual int depth() const;
    // YES when the item is one of `nodes` or lies below one of them.
    virtual bool isDescendantOfOrOneOfNodes(const HVOutlineItemList& nodes) const;
    // YES when the item lies strictly below one of `nodes`.
    virtual bool isDescendantOfNodes(const HVOutlineItemList& nodes) const;

    // List record ---------------------------------------------------------------
    // The record: "title" (when set), "UUID" (a new one with `copy`), "Locked";
    // a leaf adds "Children" = []; a group adds "Group", "Expanded" and
    // "Children" when at least one member gave a record. With `json` a group
    // without members gives no record (a null Value).
    virtual Value dictionary(bool copy, bool json) const;
    virtual Value dictionary() const { return dictionary(false, false); }
    Value dictionary(bool copy) const { return dictionary(copy, false); }
    virtual Value dictionaryJSON() const { return dictionary(false, true); }
    Value dictionaryRepresentation() const { return dictionary(); }

    // Copy and archive ----------------------------------------------------------
    // "title", "isLeaf", "children", "nodeIcon": what a copy and an archive carry.
    static const std::vector<std::string>& mutableKeys();
    // A new item of the same class (`makeInstance`) given the four keys' values;
    // the children array is shared with this item. A copy of a group is a group.
    virtual HVOutlineItemRef copy() const;
    // The archive: a dictionary of the four keys ("children" as the members'
    // archives, "nodeIcon" as PNG data or null).
    virtual Value encodeWithCoder() const;
    // Sets the four keys from `archive` on a plainly initialised item; members
    // are decoded as objects of this item's class. An item decoded with members
    // (not a leaf) is a group.
    virtual void initWithCoder(const Value& archive);
    // A decoded item of class T (plain initialisation, then `initWithCoder`).
    template <class T = HVOutlineItem>
    static std::shared_ptr<T> decode(const Value& archive) {
        auto item = std::make_shared<T>();
        item->initWithCoder(archive);
        return item;
    }
    // Setting a missing value by key: "isLeaf" becomes NO; any other key is
    // refused (false, logged).
    virtual bool setNilValueForKey(const std::string& key);

    // Fields --------------------------------------------------------------------
    bool group() const { return mGroup; }
    void setGroup(bool v) { mGroup = v; }
    bool locked() const { return mLocked; }
    void setLocked(bool v) { mLocked = v; }
    bool expanded() const { return mExpanded; }
    void setExpanded(bool v) { mExpanded = v; }
    bool isHeading() const { return mIsHeading; }
    void setIsHeading(bool v) { mIsHeading = v; }
    bool hasTopPadding() const { return mHasTopPadding; }
    void setHasTopPadding(bool v) { mHasTopPadding = v; }
    bool wasLastPromotedComment() const { return mWasLastPromotedComment; }
    void setWasLastPromotedComment(bool v) { mWasLastPromotedComment = v; }
    bool isLeaf() const { return mIsLeaf; }
    void setIsLeaf(bool v) { mIsLeaf = v; }

    HVIndexPath indexPath() const;
    void setIndexPath(const HVIndexPath& path);
    std::string uuid() const;
    void setUuid(const std::string& uuid);
    std::string title() const;
    virtual void setTitle(const std::string& title);

    // The members as they are now (empty when the item has no children array).
    HVOutlineItemList children() const;
    // The children array itself (null when there is none); changes made through
    // it are seen by every item sharing it.
    HVOutlineChildrenRef childrenArray() const;
    void setChildren(HVOutlineChildrenRef children);
    void setChildren(HVOutlineItemList children);

    // Null for a leaf; for any other item the generic folder icon, 26 × 26.
    virtual QImage nodeIcon() const;
    void setNodeIcon(const QImage& icon);

private:
    std::atomic<bool> mGroup{false}, mLocked{false}, mExpanded{false}, mIsHeading{false}, mHasTopPadding{false},
        mWasLastPromotedComment{false}, mIsLeaf{false};

    mutable std::mutex mLock;  // the fields below
    HVIndexPath mIndexPath;
    std::string mUuid;
    std::string mTitle;
    HVOutlineChildrenRef mChildren;
    QImage mNodeIcon;
};

}  // namespace hv
