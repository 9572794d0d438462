/*
 * Checks the outline items and the controller's tree queries on small trees built in memory. The
 * helpers make leaves, groups and headings through the normal construction calls, so the items
 * carry real, random identifiers; the tests compare titles, or ask an item for its identifier, and
 * never expect a fixed one. Expected title lists are in display order, so they check the order of
 * a walk as well as its contents.
 */
#include "scenes/model/HVOutlineItem.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "scenes/model/HVOutlineObjectController.h"
#include "scenes/model/ScenesViewController.h"

namespace {

using namespace hv;

HVOutlineItemRef leaf(const std::string& title) {
    HVOutlineItemRef item = HVOutlineItem::create();
    item->setTitle(title);
    return item;
}

HVOutlineItemRef group(const std::string& title, HVOutlineItemList members) {
    HVOutlineItemRef item = HVOutlineItem::folderNamed(title);
    // Replaces the empty array from folderNamed() with a new one holding the members.
    item->setChildren(std::move(members));
    return item;
}

HVOutlineItemRef heading(const std::string& title) {
    HVOutlineItemRef item = leaf(title);
    item->setIsHeading(true);
    return item;
}

// Feeds the controller a fixed top-level list, so its queries run without any user interface.
struct TreeModel : HVOutlineObjectController {
    HVOutlineItemList items;
    HVOutlineItemList treeItems() override { return items; }
};

std::vector<std::string> titles(const HVOutlineItemList& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->title());
    return out;
}

std::set<std::string> uuidsIn(const Value& record) {
    std::set<std::string> out{record["UUID"].get<std::string>()};
    if (record.contains("Children")) {
        // Merging drops repeats, so a set smaller than the number of items in the tree reveals an
        // identifier used twice. Leaf records have an empty list here and end the recursion.
        for (const Value& child : record["Children"]) out.merge(uuidsIn(child));
    }
    return out;
}

TEST(ScenesViewController, UUIDStringIsAnUpperCaseVersion4UUID) {
    // The third block must start with the version digit 4 and the fourth with 8, 9, A or B, the
    // variant bits. Lower-case digits do not match.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = ScenesViewController::UUIDString();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    // A repeated identifier would leave the set smaller than the 200 draws.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(HVOutlineItem, ConstructionGivesLeavesAndGroupsTheirFlags) {
    HVOutlineItem plain;
    EXPECT_TRUE(plain.uuid().empty());
    EXPECT_FALSE(plain.isLeaf());

    HVOutlineItemRef item = HVOutlineItem::create();
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(item->uuid().size(), 36u);
    EXPECT_TRUE(item->isLeaf());
    EXPECT_FALSE(item->group());
    EXPECT_TRUE(item->nodeIcon().isNull());

    HVOutlineItemRef folder = HVOutlineItem::folderNamed("Folder");
    EXPECT_TRUE(folder->group());
    EXPECT_FALSE(folder->isLeaf());
    // A new group has an array, though an empty one; children() alone could not show this, as it
    // also answers an empty list when there is no array.
    ASSERT_TRUE(folder->childrenArray());
    EXPECT_TRUE(folder->children().empty());
    EXPECT_EQ(folder->title(), "Folder");
    EXPECT_EQ(folder->nodeIcon().size(), QSize(26, 26));
}

TEST(HVOutlineItem, ListRecordTable) {
    HVOutlineItemRef a = leaf("A");
    a->setLocked(true);
    HVOutlineItemRef untitled = HVOutlineItem::create();
    HVOutlineItemRef emptyGroup = group("Empty", {});
    emptyGroup->setExpanded(true);
    HVOutlineItemRef groupOfEmpty = group("Outer", {group("Inner", {})});

    const Value leafRecord = a->dictionary();
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(leafRecord, (Value{{"title", "A"}, {"UUID", a->uuid()}, {"Locked", true}, {"Children", Value::array()}}));
    EXPECT_FALSE(untitled->dictionary().contains("title"));
    // The json form differs only for groups, so a leaf gives the same record both ways.
    EXPECT_EQ(a->dictionaryJSON(), leafRecord);

    // A group without members: no "Children" in the plain form, no record at all in the json form.
    EXPECT_EQ(
        emptyGroup->dictionary(),
        (Value{
            {"title", "Empty"}, {"UUID", emptyGroup->uuid()}, {"Locked", false}, {"Group", true}, {"Expanded", true}}));
    EXPECT_TRUE(emptyGroup->dictionaryJSON().is_null());

    // Members that all give nothing in the json form: the group's own record, without "Children".
    const Value outer = groupOfEmpty->dictionaryJSON();
    // Outer has a member, so it is not dropped itself; Inner has none and gives null, which leaves
    // Outer nothing to list.
    ASSERT_TRUE(outer.is_object());
    EXPECT_FALSE(outer.contains("Children"));
    // The plain form keeps Inner, since only the json form drops groups without members.
    EXPECT_EQ(groupOfEmpty->dictionary()["Children"].size(), 1u);
}

TEST(HVOutlineItem, CopyRecordsGiveNewIdentifiersThroughout) {
    HVOutlineItemRef tree = group("G", {leaf("a"), group("H", {leaf("b"), leaf("c")})});
    const Value plain = tree->dictionary();
    const Value copied = tree->dictionary(true);
    const std::set<std::string> before = uuidsIn(plain), after = uuidsIn(copied);
    // Five items: G, a, H, b and c.
    EXPECT_EQ(before.size(), 5u);
    EXPECT_EQ(after.size(), 5u);
    // Both sets have five entries, so no overlap means that every item, at both levels of nesting,
    // got a new identifier.
    for (const std::string& uuid : after) EXPECT_FALSE(before.count(uuid)) << uuid;
    EXPECT_EQ(copied["Children"][1]["Children"][0]["title"], "b");
}

TEST(HVOutlineItem, TreeQueries) {
    HVOutlineItemRef b = leaf("b"), c = leaf("c"), d = leaf("d");
    HVOutlineItemRef inner = group("inner", {c, d});
    HVOutlineItemRef top = group("top", {b, inner});

    // Pre-order: inner comes before its own members c and d, and after its sibling b.
    EXPECT_EQ(titles(top->descendants()), (std::vector<std::string>{"b", "inner", "c", "d"}));
    EXPECT_EQ(titles(top->allChildLeafs()), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(titles(top->groupChildren()), (std::vector<std::string>{"inner"}));

    EXPECT_EQ(b->depth(), 0);
    EXPECT_EQ(inner->depth(), 0);
    // The group inner is the one level below top; its leaves add none. Wrapping top in x on the
    // next line adds another.
    EXPECT_EQ(top->depth(), 1);
    EXPECT_EQ(group("x", {top})->depth(), 2);

    // The same node tells the strict query from the inclusive one: top is in the list but not
    // below itself.
    EXPECT_FALSE(top->isDescendantOfNodes({top}));
    EXPECT_TRUE(top->isDescendantOfOrOneOfNodes({top}));
    EXPECT_TRUE(c->isDescendantOfNodes({top}));
    // The leaf b cannot contain anything and is passed over; the match comes from the second node.
    EXPECT_TRUE(c->isDescendantOfNodes({b, inner}));
    EXPECT_FALSE(b->isDescendantOfNodes({inner}));

    // d lies two levels down, so this goes through the recursion, while b below is a direct
    // member.
    top->removeObjectFromChildren(d.get());
    EXPECT_EQ(titles(inner->children()), (std::vector<std::string>{"c"}));
    top->removeObjectFromChildren(b.get());
    EXPECT_EQ(titles(top->children()), (std::vector<std::string>{"inner"}));
}

TEST(HVOutlineItem, ACopySharesItsSourcesChildrenArray) {
    HVOutlineItemRef source = group("G", {leaf("a")});
    source->setLocked(true);
    HVOutlineItemRef copy = source->copy();
    EXPECT_TRUE(copy->uuid().empty());  // the base's plain initialiser gives no identifier
    EXPECT_EQ(copy->title(), "G");
    EXPECT_TRUE(copy->group());
    // The lock flag is not among the copied keys, so the copy starts unlocked although its source
    // is locked.
    EXPECT_FALSE(copy->locked());
    copy->childrenArray()->append(leaf("b"));
    // The member was appended through the copy, yet the source lists it, because both hold the
    // same array object.
    EXPECT_EQ(titles(source->children()), (std::vector<std::string>{"a", "b"}));
}

TEST(HVOutlineItem, ArchiveCarriesTheFourKeysAndADecodedNonLeafIsAGroup) {
    HVOutlineItemRef tree = group("G", {leaf("a"), group("H", {leaf("b")})});
    const Value archive = tree->encodeWithCoder();
    std::vector<std::string> keys;
    for (auto it = archive.begin(); it != archive.end(); ++it) keys.push_back(it.key());
    // Sorted so that the comparison does not depend on the order in which the archive stores its
    // keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"children", "isLeaf", "nodeIcon", "title"}));
    // The root is a group, so it has the folder icon to encode; a leaf's entry would be null.
    EXPECT_TRUE(archive["nodeIcon"].is_binary());

    auto decoded = HVOutlineItem::decode(archive);
    EXPECT_TRUE(decoded->uuid().empty());  // identifiers are not archived
    EXPECT_TRUE(decoded->group());
    EXPECT_EQ(decoded->nodeIcon().size(), QSize(26, 26));
    // Saved again, the decoded groups keep their members.
    const Value record = decoded->dictionary();
    // Stops the test here on a wrong count, before the lines below index into the list.
    ASSERT_EQ(record["Children"].size(), 2u);
    EXPECT_EQ(record["Children"][1]["Group"], true);
    EXPECT_EQ(record["Children"][1]["Children"][0]["title"], "b");

    // Without the leaf flag the decoder falls back to not a leaf, and that in turn makes the item
    // a group.
    auto missingLeafFlag = HVOutlineItem::decode(Value{{"title", "t"}});
    EXPECT_FALSE(missingLeafFlag->isLeaf());
    EXPECT_TRUE(missingLeafFlag->group());
    EXPECT_FALSE(missingLeafFlag->setNilValueForKey("title"));
}

TEST(HVOutlineObjectController, QueriesOverTheWholeTree) {
    TreeModel model;
    HVOutlineItemRef pinnedHeading = heading("SHOW IN ALL SCENES");
    HVOutlineItemRef a = leaf("a"), b = leaf("b"), c = leaf("c");
    HVOutlineItemRef g = group("g", {b, group("h", {c})});
    HVOutlineItemRef sceneHeading = heading("SHOW IN CURRENT SCENE");
    model.items = {pinnedHeading, a, sceneHeading, g};

    // The first top-level entry is a heading and is still the answer, so this query does not skip
    // headings.
    EXPECT_EQ(model.firstLeaf(), pinnedHeading);
    EXPECT_EQ(model.itemWithUUID(g->uuid()), g);
    // c sits two groups deep, so the lookup has to search nested levels and not just the top list.
    EXPECT_EQ(model.itemWithUUID(c->uuid()), c);
    EXPECT_EQ(model.itemWithUUID("no-such-item"), nullptr);
    EXPECT_EQ(model.itemWithUUID(""), nullptr);

    // Headings are leaves too but are left out here, and g and h appear only in the variant with
    // folders below.
    EXPECT_EQ(titles(model.arrayOfAllItems()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(titles(model.arrayOfAllItemsAndFolders()), (std::vector<std::string>{"a", "g", "b", "h", "c"}));
    // A group stands for the leaves below it, at any depth; a leaf, on the next line, stands for
    // itself.
    EXPECT_EQ(titles(model.arrayOfAllItemsWithItem(g)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(titles(model.arrayOfAllItemsWithItem(a)), (std::vector<std::string>{"a"}));
    // With folders included, the group passed in heads its own list.
    EXPECT_EQ(titles(model.arrayOfAllItemsAndFoldersWithItem(g)), (std::vector<std::string>{"g", "b", "h", "c"}));
    EXPECT_EQ(model.arrayOfAllUUIDs(), (std::vector<std::string>{a->uuid(), b->uuid(), c->uuid()}));
    EXPECT_TRUE(model.arrayOfAllItemsWithinFolder(g, model.items).empty());  // no list window

    TreeModel empty;
    EXPECT_EQ(empty.firstLeaf(), nullptr);
}

}  // namespace
