/*
 * Builds a Twitch destination in two steps, first with empty hooks and then with full ones,
 * because the sign-in sheet's hooks need a pointer to the destination they serve.
 */
#include "app/shell/StudioTwitch.h"

#include "app/controller/ViewController.h"
#include "app/shell/StudioSignInSheet.h"
#include "app/shell/StudioDestinationHooks.h"
#include "destinations/twitch/HLTwitchDestination.h"
#include "destinations/twitch/TwitchConstants.h"

namespace hv {

StudioTwitch::StudioTwitch() = default;
StudioTwitch::~StudioTwitch() = default;

std::unique_ptr<HLTwitchDestination> StudioTwitch::make(ViewController* controller, bool withWindow) {
    auto twitch = std::make_unique<HLTwitchDestination>(controller, TwitchHooks{});
    HLTwitchDestination* made = twitch.get();
    TwitchHooks hooks;
    fillSharedDestinationHooks(hooks, controller);
    // Holds the bare controller pointer, so the controller must outlive each destination made with
    // it.
    hooks.setViewsButtonValue = [controller](const Value& count) { controller->setViewsButtonValue(count); };
    mSheet.fillHooks(hooks, controller, made, withWindow, {twitch::HOST_TWITCH_AUTH, twitch::HOST_TWITCH_WEB});
    made->setHooks(std::move(hooks));
    return twitch;
}

}  // namespace hv
