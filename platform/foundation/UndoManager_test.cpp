/*
 * Exercises the undo manager through closures that change a local list, counter or log, then
 * checks its counts, titles and flags. An action registered while an undo runs is expected on the
 * redo side, and one registered during a redo back on the undo side, so each inverse registers its
 * own opposite. Each test builds its own manager, so no state passes between them.
 */
#include "platform/foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hv::UndoManager;

// A list whose add registers its own inverse, as the list models do: "add x"
// undoes as "remove x", which registers "add x" again.
struct List {
    // The registered closures capture this, so a List has to stay at its address for as long as
    // the manager may run them.
    UndoManager& undo;
    std::vector<std::string> items;

    void add(const std::string& item) {
        items.push_back(item);
        undo.setActionName("Add " + item);
        undo.registerUndo([this, item] { remove(item); }, this);
    }
    // Sets no action name, yet the redo title is expected to read "Redo Add b", so the name must
    // carry over from the action being undone.
    void remove(const std::string& item) {
        std::erase(items, item);
        undo.registerUndo([this, item] { add(item); }, this);
    }
};

TEST(UndoManager, UndoAndRedoRunTheRegisteredInversesUnderTheirNames) {
    UndoManager undo;
    List list{undo, {}};
    list.add("a");
    list.add("b");
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Add b");

    undo.undo();
    EXPECT_EQ(list.items, (std::vector<std::string>{"a"}));
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Add b");
    EXPECT_EQ(undo.undoActionName(), "Add a");

    undo.redo();
    EXPECT_EQ(list.items, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(undo.undoActionName(), "Add b");
    EXPECT_FALSE(undo.canRedo());

    undo.undo();
    undo.undo();
    EXPECT_TRUE(list.items.empty());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.redoCount(), 2u);
    undo.redo();
    undo.redo();
    EXPECT_EQ(list.items, (std::vector<std::string>{"a", "b"}));
}

TEST(UndoManager, StateFlagsAreSetOnlyWhileTheInversesRun) {
    UndoManager undo;
    std::vector<std::string> seen;
    auto note = [&] { seen.push_back(undo.isUndoing() ? "undoing" : undo.isRedoing() ? "redoing" : "idle"); };
    // Spelled as std::function because a lambda declared with auto could not name itself inside
    // its own body.
    std::function<void()> toggle = [&] {
        note();
        undo.registerUndo(toggle);
    };
    undo.registerUndo(toggle);
    undo.undo();
    undo.redo();
    EXPECT_EQ(seen, (std::vector<std::string>{"undoing", "redoing"}));
    EXPECT_FALSE(undo.isUndoing());
    EXPECT_FALSE(undo.isRedoing());
}

TEST(UndoManager, ANewChangeClearsRedoButRegistrationsDuringRedoDoNot) {
    UndoManager undo;
    List list{undo, {}};
    list.add("a");
    list.add("b");
    undo.undo();
    ASSERT_TRUE(undo.canRedo());
    // After the undo only "a" is left to undo; "c" makes it two and drops the waiting redo of "b".
    list.add("c");
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoCount(), 2u);
}

TEST(UndoManager, ANameSetBeforeOrAfterTheRegistrationNamesThatGroup) {
    UndoManager undo;
    undo.setActionName("Before");
    undo.registerUndo([] {});
    undo.registerUndo([] {});
    // The first registration took the name "Before"; the second is still unnamed here and receives
    // "After".
    undo.setActionName("After");
    EXPECT_EQ(undo.undoCount(), 2u);
    EXPECT_EQ(undo.undoActionName(), "After");
    undo.undo();
    EXPECT_EQ(undo.undoActionName(), "Before");
}

TEST(UndoManager, AGroupUndoesAsOneNewestFirst) {
    UndoManager undo;
    std::vector<int> order;
    undo.beginUndoGrouping();
    undo.setActionName("Move");
    for (int i = 0; i < 3; ++i) undo.registerUndo([&order, i] { order.push_back(i); });
    undo.beginUndoGrouping();  // nested: still one group
    undo.registerUndo([&order] { order.push_back(3); });
    undo.endUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Move");
    undo.undo();
    // Registered as 0, 1, 2 and then 3 in the nested group, so a single undo runs them backwards.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

TEST(UndoManager, DisabledRegistrationAndRemovalByTarget) {
    UndoManager undo;
    int a = 0, b = 0;
    undo.disableUndoRegistration();
    undo.registerUndo([&a] { ++a; }, &a);
    undo.enableUndoRegistration();
    EXPECT_FALSE(undo.canUndo());

    undo.registerUndo([&a] { ++a; }, &a);
    undo.registerUndo([&b] { ++b; }, &b);
    undo.registerUndo([&a] { ++a; }, &a);
    // Drops the first and third registrations and leaves the one for b between them.
    undo.removeAllActionsWithTarget(&a);
    EXPECT_EQ(undo.undoCount(), 1u);
    undo.undo();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    // Carries no target, so it is cleared by removeAllActions rather than by target.
    undo.registerUndo([&a] { ++a; });
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}

}  // namespace
