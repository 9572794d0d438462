#pragma once
// What the destinations ask of the application-wide comments window. The
// comments window of the application implements it and installs itself with
// setShared(); until then the destinations' updates go nowhere.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace hv {

class CommentWindow {
public:
    virtual ~CommentWindow() = default;

    // Main thread only.
    virtual void updateReactions(const std::optional<std::string>& reactions) = 0;
    // comments: dictionary id -> comment record; order: the ids in display order.
    virtual void setComments(const Value& comments, const std::vector<std::string>& order) = 0;
    virtual void scrollToEnd() = 0;

    static CommentWindow* shared();
    static void setShared(CommentWindow* window);
};

// The schedule-a-broadcast sheet a destination opens from "New Scheduled Vida...".
class SchedulingWindow {
public:
    virtual ~SchedulingWindow() = default;
    virtual void showSchedulingWindow() = 0;
};

}  // namespace hv
