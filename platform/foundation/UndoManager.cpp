/*
 * Moves groups of inverse calls between an undo and a redo stack. Registrations go into the open
 * group if there is one, else they become a group of their own. undo and redo both go through run,
 * which pops a group, opens a new one to catch what its calls register, and pushes that onto the
 * opposite stack. mState tells a fresh change from one made by undo or redo, and the lock is
 * recursive because undo calls endUndoGrouping while holding it.
 */
#include "platform/foundation/UndoManager.h"

#include <algorithm>

namespace hv {

std::vector<UndoManager::Group>& UndoManager::targetStack() {
    return mState == State::Undoing ? mRedoStack : mUndoStack;
}

void UndoManager::registerUndo(Invocation inverse, const void* target) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mDisabled > 0 || !inverse) return;
    // Only a change made while idle outdates the redo steps; registrations made by a running redo
    // must leave the remaining ones in place.
    if (mState == State::Idle) mRedoStack.clear();
    if (mOpenGroup) {
        mOpenGroup->actions.push_back({std::move(inverse), target});
        return;
    }
    Group group{mPendingName.value_or(""), {}};
    group.actions.push_back({std::move(inverse), target});
    // A pending name serves one group. With empty stacks, setting "Move" and then registering
    // twice gives a group "Move" and an unnamed one; setting "Resize" next names the second.
    mPendingName.reset();
    mLastGroupUnnamed = group.name.empty();
    targetStack().push_back(std::move(group));
}

void UndoManager::setActionName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mOpenGroup) {
        mOpenGroup->name = name;
    } else if (mLastGroupUnnamed && !targetStack().empty()) {
        targetStack().back().name = name;
        // Cleared so that a further name waits for the next group instead of overwriting this one.
        mLastGroupUnnamed = false;
    } else {
        mPendingName = name;
    }
}

void UndoManager::beginUndoGrouping() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    ++mGroupingLevel;
    // Only the outermost call opens a group. Inside undo or redo, run has already opened one, so
    // the call just counts.
    if (!mOpenGroup) {
        mOpenGroup = Group{mPendingName.value_or(""), {}};
        mPendingName.reset();
    }
}

void UndoManager::endUndoGrouping() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mGroupingLevel == 0) return;
    // Inner ends only count down. During undo or redo the open group belongs to run, which stores
    // it itself, so it must stay open here.
    if (--mGroupingLevel > 0 || mState != State::Idle || !mOpenGroup) return;
    Group group = std::move(*mOpenGroup);
    mOpenGroup.reset();
    // An empty group is dropped, or the next undo would appear to do nothing.
    if (group.actions.empty()) return;
    mLastGroupUnnamed = group.name.empty();
    mUndoStack.push_back(std::move(group));
}

int UndoManager::groupingLevel() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mGroupingLevel;
}

void UndoManager::undo() {
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        if (mState != State::Idle) return;
        // An explicit group left open is closed first, so it is what is undone.
        while (mGroupingLevel > 0) endUndoGrouping();
    }
    run(mUndoStack, State::Undoing);
}

void UndoManager::redo() {
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        // Unlike undo, redo does not close an open group; it does nothing until the grouping has
        // ended.
        if (mState != State::Idle || mGroupingLevel > 0) return;
    }
    run(mRedoStack, State::Redoing);
}

void UndoManager::run(std::vector<Group>& from, State state) {
    Group group;
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        if (from.empty()) return;
        group = std::move(from.back());
        from.pop_back();
        // Set before the calls run, so their registrations keep the redo stack and a nested undo
        // or redo returns at once.
        mState = state;
        mOpenGroup = Group{group.name, {}};
        // A name left over from before must not end up on a change made after this undo or redo.
        mPendingName.reset();
        mLastGroupUnnamed = false;
    }
    // Newest first, without the lock: the invocations register their own inverses.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) it->invocation();
    std::lock_guard<std::recursive_mutex> guard(mLock);
    Group inverse = std::move(*mOpenGroup);
    mOpenGroup.reset();
    std::vector<Group>& to = state == State::Undoing ? mRedoStack : mUndoStack;
    // If the calls registered nothing, no step is stored and this one can't be reversed.
    if (!inverse.actions.empty()) to.push_back(std::move(inverse));
    mState = State::Idle;
}

bool UndoManager::canUndo() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // An open group with actions counts, since undo closes it first. While undo or redo runs, the
    // open group is the one run is filling, so it doesn't.
    return !mUndoStack.empty() || (mOpenGroup && mState == State::Idle && !mOpenGroup->actions.empty());
}

bool UndoManager::canRedo() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return !mRedoStack.empty();
}

bool UndoManager::isUndoing() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mState == State::Undoing;
}

bool UndoManager::isRedoing() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mState == State::Redoing;
}

std::string UndoManager::undoActionName() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mUndoStack.empty() ? std::string() : mUndoStack.back().name;
}

std::string UndoManager::redoActionName() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mRedoStack.empty() ? std::string() : mRedoStack.back().name;
}

std::string UndoManager::undoMenuItemTitle() const {
    const std::string name = undoActionName();
    return name.empty() ? "Undo" : "Undo " + name;
}

std::string UndoManager::redoMenuItemTitle() const {
    const std::string name = redoActionName();
    return name.empty() ? "Redo" : "Redo " + name;
}

void UndoManager::disableUndoRegistration() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    ++mDisabled;
}

void UndoManager::enableUndoRegistration() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Calls pair up: after two disables, one enable still leaves registration off. A surplus
    // enable is ignored, so it can't cancel a later disable.
    if (mDisabled > 0) --mDisabled;
}

bool UndoManager::isUndoRegistrationEnabled() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mDisabled == 0;
}

void UndoManager::removeAllActions() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mUndoStack.clear();
    mRedoStack.clear();
    // Only the actions go. The group itself must remain, because run dereferences mOpenGroup once
    // its calls return.
    if (mOpenGroup) mOpenGroup->actions.clear();
    mPendingName.reset();
    mLastGroupUnnamed = false;
}

// The pointer is only compared, never followed. Passing null drops the actions registered without
// a target.
void UndoManager::removeAllActionsWithTarget(const void* target) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto dropFrom = [target](std::vector<Group>& stack) {
        for (Group& group : stack) {
            std::erase_if(group.actions, [target](const Action& a) { return a.target == target; });
        }
        // A group that lost its last action would be an undo step without effect.
        std::erase_if(stack, [](const Group& g) { return g.actions.empty(); });
    };
    dropFrom(mUndoStack);
    dropFrom(mRedoStack);
    if (mOpenGroup) std::erase_if(mOpenGroup->actions, [target](const Action& a) { return a.target == target; });
}

std::size_t UndoManager::undoCount() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    // Counts closed groups, not single actions; an open group is not included.
    return mUndoStack.size();
}

std::size_t UndoManager::redoCount() const {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mRedoStack.size();
}

}  // namespace hv
