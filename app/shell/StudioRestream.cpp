/*
 * Builds the Restream destination in two steps: it is made with empty hooks, because the sign-in
 * sheet's filler needs its address, and gets the full set before the caller takes ownership.
 */
#include "app/shell/StudioRestream.h"

#include "app/shell/StudioDestinationHooks.h"
#include "destinations/restream/HLRestreamDestination.h"
#include "destinations/restream/RestreamConstants.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "platform/mainthread/MainThread.h"
#include "ui/windows/CommentWindowController.h"

namespace hv {

std::unique_ptr<HLRestreamDestination> StudioRestream::make(ViewController* controller, bool withWindow) {
    auto restream = std::make_unique<HLRestreamDestination>(controller, RestreamHooks{});
    HLRestreamDestination* made = restream.get();
    RestreamHooks hooks;
    fillSharedDestinationHooks(hooks, controller);
    // This hook and those below hold the bare controller pointer, so the controller must outlive
    // every call to them.
    hooks.setViewsButtonValue = [controller](const Value& count) { controller->setViewsButtonValue(count); };
    mSheet.fillHooks(hooks, controller, made, withWindow, {restream::HOST_RESTREAM_WEB});
    hooks.showNotification = [controller](const std::string& title, const std::string& text) {
        // Copies both strings, since a posted call may run after the caller's references have
        // ended.
        mainthread::runOrPost([controller, title, text] { controller->live().showNotification(title, text); });
    };
    hooks.makeReactionAnimation = [](const std::string& emoji, image::Color colour) {
        // With no comments window of this type the cast gives null and the reaction is dropped.
        if (auto* window = dynamic_cast<CommentWindowController*>(CommentWindow::shared()))
            window->makeReactionAnimation(emoji, colour);
    };
    hooks.twitchAvatar = [controller](const std::string& login, std::function<void(const QImage&)> done) {
        // Looked up on each call; without a Twitch destination the callback still gets its answer,
        // a null image.
        auto* twitch = dynamic_cast<HLTwitchDestination*>(controller->destination(DestinationKind::Twitch));
        if (twitch) twitch->avatarForUser(login, std::move(done));
        else if (done) done(QImage());
    };
    made->setHooks(std::move(hooks));
    return restream;
}

}  // namespace hv
