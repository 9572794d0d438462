#pragma once
// The hooks every signed-in destination shares, filled from the main window
// controller the same way for each: the welcome banner, link errors, the
// stream start, the running state, the copy-link menus, the browser, the
// clipboard, the comments window's entry limit (for those that set one) and
// the shared sign-in sheet. `Hooks` is a destination's own
// hook structure with these members.
#include <QClipboard>
#include <QGuiApplication>

#include "app/controller/ViewController.h"
#include "engine/destination/MyWebView.h"
#include "platform/foundation/Dispatch.h"
#include "ui/windows/CommentWindowController.h"

namespace hv {

template <typename Hooks>
void fillSharedDestinationHooks(Hooks& hooks, ViewController* controller) {
    hooks.displayInlineWelcomeMessage = [controller](const std::string& text, const std::string& button) {
        controller->displayInlineWelcomeMessage(text, button);
    };
    hooks.linkErrorHappened = [controller](const std::string& title, const std::string& details,
                                           const std::string& button, const std::string& link) {
        controller->linkErrorHappened(title, details, button, link);
    };
    hooks.startStreamWithDict = [controller](const Value& dict, bool resuming, bool seamless) {
        controller->startStreamWithDict(dict, resuming, seamless);
    };
    hooks.running = [controller] { return controller->running(); };
    hooks.updateCopyLinkMenus = [controller] {
        DispatchQueue::main().async([controller] { controller->updateCopyLinkMenus(); });
    };
    hooks.openURL = [controller](const std::string& url) {
        DispatchQueue::main().async([controller, url] { controller->view().openURL(url); });
    };
    hooks.copyToClipboard = [](const std::string& text) {
        DispatchQueue::main().async([text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); });
    };
    hooks.loginSheetShowing = [] { return MyWebView::loginWebView() && MyWebView::loginWebView()->showing(); };
    if constexpr (requires { hooks.setFieldMaxLength; })
        hooks.setFieldMaxLength = [](int length) {
            if (auto* window = dynamic_cast<CommentWindowController*>(CommentWindow::shared()))
                window->setFieldMaxLength(length);
        };
    hooks.closeLoginSheet = [] {
        if (MyWebView* web = MyWebView::loginWebView()) web->doCancel();
    };
}

}  // namespace hv
