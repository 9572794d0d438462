/*
 * Implements an outline tree whose nodes keep their members in a shared, separately locked array,
 * and turns such a tree into list records, copies and archives. The tree walks go through
 * children(), which takes a snapshot, so no lock is held while a walk descends into a member. The
 * nodes hold no link to their parent, so each question about ancestry is answered by searching
 * downwards. Two flags steer the results: isLeaf decides whether a walk enters a node, group
 * decides whether the list record keeps its members. Code that makes a non-leaf therefore has to
 * set both.
 */
#include "scenes/model/HVOutlineItem.h"

#include <algorithm>

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include "foundation/HalvoLogger.h"
#include "scenes/model/ScenesViewController.h"

namespace hv {

namespace {

// Pixels, for width and height; the shapes below are laid out for this size and do not scale with
// it.
constexpr int kFolderIconSide = 26;

// The generic folder icon: a tab and a body in the usual blue, drawn once.
QImage folderIcon() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the drawing needs no lock of its own.
    static const QImage icon = [] {
        QImage image(kFolderIconSide, kFolderIconSide, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so without this the area around the shapes would show
        // garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(2, 5, 10, 5), 1.5, 1.5);
        painter.fillPath(tab, QColor(84, 156, 220));
        // Drawn after the tab, whose lower half it covers: the tab spans y 5 to 10 and the body
        // starts at 7.5, so 2.5 pixels of the tab stay visible.
        QPainterPath body;
        body.addRoundedRect(QRectF(2, 7.5, 22, 15), 2, 2);
        painter.fillPath(body, QColor(110, 180, 240));
        painter.fillRect(QRectF(2, 10, 22, 1), QColor(84, 156, 220));
        return image;
    }();
    return icon;
}

// Encodes in memory: the buffer writes straight into the byte array. The format is named because
// there is no file suffix to take it from.
QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// HVOutlineChildren ---------------------------------------------------------------

HVOutlineItemList HVOutlineChildren::snapshot() const {
    // The copy holds references, so its members stay alive even if they are removed from the array
    // while the caller is still looping.
    std::lock_guard<std::mutex> guard(mLock);
    return mItems;
}

std::size_t HVOutlineChildren::count() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mItems.size();
}

void HVOutlineChildren::append(HVOutlineItemRef item) {
    std::lock_guard<std::mutex> guard(mLock);
    mItems.push_back(std::move(item));
}

void HVOutlineChildren::insert(HVOutlineItemRef item, std::size_t index) {
    std::lock_guard<std::mutex> guard(mLock);
    // The clamp is computed under the same lock as the insertion, so the size cannot change
    // between them. With 3 members, index 1 puts the item second and index 7 becomes 3, the end.
    mItems.insert(mItems.begin() + static_cast<std::ptrdiff_t>(std::min(index, mItems.size())), std::move(item));
}

bool HVOutlineChildren::remove(const HVOutlineItem* item) {
    std::lock_guard<std::mutex> guard(mLock);
    // Compares addresses only, so an item with the same title or identifier does not match.
    auto it = std::find_if(mItems.begin(), mItems.end(), [item](const HVOutlineItemRef& m) { return m.get() == item; });
    if (it == mItems.end()) return false;
    mItems.erase(it);
    return true;
}

std::size_t HVOutlineChildren::indexOf(const HVOutlineItem* item) const {
    std::lock_guard<std::mutex> guard(mLock);
    for (std::size_t i = 0; i < mItems.size(); ++i) {
        // The index holds only until the next change of the array, since the lock is released on
        // return.
        if (mItems[i].get() == item) return i;
    }
    return npos;
}

void HVOutlineChildren::replaceAll(HVOutlineItemList items) {
    std::lock_guard<std::mutex> guard(mLock);
    mItems = std::move(items);
}

// Construction --------------------------------------------------------------------

HVOutlineItemRef HVOutlineItem::create() {
    auto item = std::make_shared<HVOutlineItem>();
    // Called after construction because a virtual call inside the constructor would not reach a
    // subclass's override.
    item->_init();
    return item;
}

void HVOutlineItem::_init() {
    setUuid(ScenesViewController::UUIDString());
    setIsLeaf(true);
}

void HVOutlineItem::initWithFolderName(const std::string& name) {
    // Has to come first: it makes the item a leaf, which the calls below then undo.
    _init();
    setGroup(true);
    setIsLeaf(false);
    setChildren(HVOutlineItemList{});
    setTitle(name);
}

HVOutlineItemRef HVOutlineItem::makeInstance() const { return std::make_shared<HVOutlineItem>(); }

// Tree queries --------------------------------------------------------------------

void HVOutlineItem::removeObjectFromChildren(const HVOutlineItem* object) {
    HVOutlineChildrenRef members = childrenArray();
    if (!members) return;
    // Loops over a snapshot because remove() takes the array's lock and erases from it; looping
    // over the live list would deadlock or leave the iterator invalid.
    for (const HVOutlineItemRef& child : members->snapshot()) {
        if (child.get() == object) {
            members->remove(object);
            return;
        }
        if (!child->isLeaf()) child->removeObjectFromChildren(object);
    }
}

HVOutlineItemList HVOutlineItem::descendants() const {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& child : children()) {
        result.push_back(child);
        if (!child->isLeaf()) {
            HVOutlineItemList below = child->descendants();
            result.insert(result.end(), below.begin(), below.end());
        }
    }
    return result;
}

HVOutlineItemList HVOutlineItem::allChildLeafs() const {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& child : children()) {
        // A group without leaves below it adds nothing, however many empty groups it contains.
        if (child->isLeaf()) {
            result.push_back(child);
        } else {
            HVOutlineItemList below = child->allChildLeafs();
            result.insert(result.end(), below.begin(), below.end());
        }
    }
    return result;
}

HVOutlineItemList HVOutlineItem::groupChildren() const {
    HVOutlineItemList result;
    for (const HVOutlineItemRef& child : children()) {
        if (!child->isLeaf()) result.push_back(child);
    }
    return result;
}

int HVOutlineItem::depth() const {
    int deepest = 0;
    // Leaves do not count: a group holding only leaves gives 0, a group around that one gives 1,
    // and the next one out gives 2.
    for (const HVOutlineItemRef& child : groupChildren()) deepest = std::max(deepest, child->depth() + 1);
    return deepest;
}

bool HVOutlineItem::isDescendantOfOrOneOfNodes(const HVOutlineItemList& nodes) const {
    for (const HVOutlineItemRef& node : nodes) {
        if (node.get() == this) return true;
        // Passes the node's children as the new candidates, so the search covers the whole subtree
        // until this item turns up.
        if (!node->isLeaf() && isDescendantOfOrOneOfNodes(node->children())) return true;
    }
    return false;
}

bool HVOutlineItem::isDescendantOfNodes(const HVOutlineItemList& nodes) const {
    for (const HVOutlineItemRef& node : nodes) {
        // The nodes themselves are not compared, only what lies below them; an item in the list
        // still matches if another listed node contains it.
        if (!node->isLeaf() && isDescendantOfOrOneOfNodes(node->children())) return true;
    }
    return false;
}

// List record ---------------------------------------------------------------------

Value HVOutlineItem::dictionary(bool copy, bool json) const {
    Value record = Value::object();
    const std::string name = title();
    if (!name.empty()) record[kOutlineTitleKey] = name;
    // The flag is handed down to the members below, so a copied record has new identifiers at
    // every level while the items keep theirs.
    record[kOutlineUUIDKey] = copy ? ScenesViewController::UUIDString() : uuid();
    record[kOutlineLockedKey] = locked();
    // Tests group, not isLeaf: an item that is not marked a group is written with an empty list
    // whatever its children array holds.
    if (!group()) {
        record[kOutlineChildrenKey] = Value::array();
        return record;
    }
    const HVOutlineItemList members = children();
    // Null tells the calling level to drop this group. The test looks at the members, not at their
    // records, so a group holding just an empty group still gives a record.
    if (json && members.empty()) return Value();
    record[kOutlineGroupKey] = true;
    record[kOutlineExpandedKey] = expanded();
    Value kept = Value::array();
    for (const HVOutlineItemRef& child : members) {
        Value childRecord = child->dictionary(copy, json);
        if (!childRecord.is_null()) kept.push_back(std::move(childRecord));
    }
    // The key is left out instead of written as an empty list, which is the form a leaf has.
    if (!kept.empty()) record[kOutlineChildrenKey] = std::move(kept);
    return record;
}

// Copy and archive ----------------------------------------------------------------

const std::vector<std::string>& HVOutlineItem::mutableKeys() {
    // The names are spelled out again in the encoder and decoder, and copy() sets the same four by
    // hand, so a new key has to be added in all of these places.
    static const std::vector<std::string> keys{"title", "isLeaf", "children", "nodeIcon"};
    return keys;
}

HVOutlineItemRef HVOutlineItem::copy() const {
    // Virtual, so a subclass's item is copied into its own class. Flags such as locked and
    // expanded keep the values the new object starts with.
    HVOutlineItemRef item = makeInstance();
    item->setTitle(title());
    item->setIsLeaf(isLeaf());
    item->setChildren(childrenArray());
    item->setNodeIcon(nodeIcon());
    // An item with members that is not marked a group would save as a leaf and
    // lose them.
    if (!isLeaf()) item->setGroup(true);
    return item;
}

Value HVOutlineItem::encodeWithCoder() const {
    Value archive = Value::object();
    const std::string name = title();
    archive["title"] = name.empty() ? Value() : Value(name);
    archive["isLeaf"] = isLeaf();
    // A missing array is written as null and an empty one as an empty list, so the decoder can
    // tell them apart.
    if (HVOutlineChildrenRef members = childrenArray()) {
        Value list = Value::array();
        for (const HVOutlineItemRef& child : members->snapshot()) list.push_back(child->encodeWithCoder());
        archive["children"] = std::move(list);
    } else {
        archive["children"] = Value();
    }
    const QImage icon = nodeIcon();
    if (icon.isNull()) {
        archive["nodeIcon"] = Value();
    } else {
        const QByteArray png = pngBytes(icon);
        archive["nodeIcon"] = Value::binary_t(std::vector<std::uint8_t>(png.begin(), png.end()));
    }
    return archive;
}

void HVOutlineItem::initWithCoder(const Value& archive) {
    // Anything but an object leaves the item as it was, including the group step at the end.
    if (!archive.is_object()) return;
    auto title = archive.find("title");
    if (title != archive.end() && title->is_string()) setTitle(title->get<std::string>());
    auto leaf = archive.find("isLeaf");
    if (leaf != archive.end() && leaf->is_boolean()) {
        setIsLeaf(leaf->get<bool>());
    } else {
        // A missing or mistyped flag counts as not a leaf, so the item ends up as a group below.
        setNilValueForKey("isLeaf");
    }
    auto members = archive.find("children");
    if (members != archive.end() && members->is_array()) {
        HVOutlineItemList decoded;
        for (const Value& memberArchive : *members) {
            // Made by this item's virtual maker, so the members have its class whatever class they
            // had when archived.
            HVOutlineItemRef member = makeInstance();
            member->initWithCoder(memberArchive);
            decoded.push_back(std::move(member));
        }
        setChildren(std::move(decoded));
    }
    auto icon = archive.find("nodeIcon");
    if (icon != archive.end() && icon->is_binary()) {
        const auto& bytes = icon->get_binary();
        QImage image;
        image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
        setNodeIcon(image);
    }
    // An item that is not a leaf holds members: unless it is a group it would
    // be saved as a leaf and lose them.
    if (!isLeaf()) {
        setGroup(true);
        // Runs after the members are read, so a decoded array is kept and only an item without one
        // gets an empty array.
        if (!childrenArray()) setChildren(HVOutlineItemList{});
    }
}

bool HVOutlineItem::setNilValueForKey(const std::string& key) {
    if (key == "isLeaf") {
        setIsLeaf(false);
        return true;
    }
    HalvoLog("HVOutlineItem: no nil value for the key %s", key.c_str());
    return false;
}

// Fields ----------------------------------------------------------------------------

HVIndexPath HVOutlineItem::indexPath() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mIndexPath;
}

void HVOutlineItem::setIndexPath(const HVIndexPath& path) {
    std::lock_guard<std::mutex> guard(mLock);
    mIndexPath = path;
}

std::string HVOutlineItem::uuid() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mUuid;
}

void HVOutlineItem::setUuid(const std::string& uuid) {
    std::lock_guard<std::mutex> guard(mLock);
    mUuid = uuid;
}

std::string HVOutlineItem::title() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mTitle;
}

void HVOutlineItem::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> guard(mLock);
    mTitle = title;
}

HVOutlineItemList HVOutlineItem::children() const {
    HVOutlineChildrenRef members = childrenArray();
    // The item's lock is already released here and the snapshot takes the array's own, so the two
    // are not held together.
    return members ? members->snapshot() : HVOutlineItemList{};
}

HVOutlineChildrenRef HVOutlineItem::childrenArray() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mChildren;
}

void HVOutlineItem::setChildren(HVOutlineChildrenRef children) {
    std::lock_guard<std::mutex> guard(mLock);
    mChildren = std::move(children);
}

void HVOutlineItem::setChildren(HVOutlineItemList children) {
    // Gives this item a new array. Copies that shared the former one keep it and no longer see
    // this item's changes; replaceAll() on the shared array would change them all.
    setChildren(std::make_shared<HVOutlineChildren>(std::move(children)));
}

QImage HVOutlineItem::nodeIcon() const {
    if (isLeaf()) return QImage();
    // The returned QImage shares its pixels with the static one; Qt copies them when a holder
    // starts to change its own.
    return folderIcon();
}

void HVOutlineItem::setNodeIcon(const QImage& icon) {
    std::lock_guard<std::mutex> guard(mLock);
    mNodeIcon = icon;
}

}  // namespace hv
