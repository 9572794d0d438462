#pragma once
// An undo manager that records inverse invocations: a change registers the call
// that undoes it, under an action name. Undo runs the newest group of calls
// (newest first) with `isUndoing` set; whatever they register goes to the redo
// stack under the same name, so redo runs it with `isRedoing` set and what that
// registers goes back to the undo stack. A registration outside undo and redo
// clears the redo stack.
//
// Groups: between beginUndoGrouping and endUndoGrouping (nestable) every
// registration joins one group; outside them each registration is a group of
// its own. setActionName names the open group; with none open it names the
// group just registered when that has no name yet, else the next one.
//
// Used on one thread (the main thread); the lock only keeps a stray call from
// another thread from corrupting the stacks.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class UndoManager {
public:
    using Invocation = std::function<void()>;

    UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Registers `inverse`; `target` (any pointer, may be null) lets
    // removeAllActionsWithTarget drop it later.
    void registerUndo(Invocation inverse, const void* target = nullptr);
    void setActionName(const std::string& name);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const;

    // Runs the newest undo (redo) group; nothing when there is none.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const;
    bool isRedoing() const;

    // Names of the groups undo and redo would run ("" when unnamed or none), and
    // the menu titles "Undo %@" / "Redo %@" ("Undo" / "Redo" without a name).
    std::string undoActionName() const;
    std::string redoActionName() const;
    std::string undoMenuItemTitle() const;
    std::string redoMenuItemTitle() const;

    // While disabled (counted), registrations are dropped.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    void removeAllActions();
    void removeAllActionsWithTarget(const void* target);

    std::size_t undoCount() const;
    std::size_t redoCount() const;

private:
    enum class State { Idle, Undoing, Redoing };
    struct Action {
        Invocation invocation;
        const void* target;
    };
    struct Group {
        std::string name;
        std::vector<Action> actions;
    };

    // The stack registrations go to now. Called with mLock held.
    std::vector<Group>& targetStack();
    void run(std::vector<Group>& from, State state);

    mutable std::recursive_mutex mLock;
    std::vector<Group> mUndoStack;
    std::vector<Group> mRedoStack;
    std::optional<Group> mOpenGroup;  // explicit grouping, or the group being undone/redone into
    int mGroupingLevel = 0;
    std::optional<std::string> mPendingName;
    bool mLastGroupUnnamed = false;  // the newest group came from a registration and has no name
    State mState = State::Idle;
    int mDisabled = 0;
};

}  // namespace hv
