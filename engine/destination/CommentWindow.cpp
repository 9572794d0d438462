#include "engine/destination/CommentWindow.h"

#include <atomic>

namespace hv {

namespace {
std::atomic<CommentWindow*> gSharedCommentWindow{nullptr};
}

CommentWindow* CommentWindow::shared() { return gSharedCommentWindow.load(); }

void CommentWindow::setShared(CommentWindow* window) { gSharedCommentWindow.store(window); }

}  // namespace hv
