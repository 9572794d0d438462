/*
 * Builds the destination object for a requested kind and connects its callbacks to the view
 * controller, main window and sign-in sheet. The public factory tests whether the controller is a
 * ViewController. If it is, a hooks struct is filled with the shared hooks, then for Switchboard
 * and Periscope with the sheet's, and finally moved into the destination. Otherwise the
 * destination is returned without that wiring. The Periscope lambdas hold the controller as a raw
 * pointer, so it must still be alive whenever a hook or a block it queued runs.
 */
#include "app/shell/StudioStandIns.h"

#include "app/shell/MainControls.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StudioDestinationHooks.h"
#include "app/shell/StudioSignInSheet.h"
#include "destinations/instagram/HLInstagramDestination.h"
#include "destinations/periscope/HLPeriscopeDestination.h"
#include "destinations/periscope/PeriscopeConstants.h"
#include "destinations/switchboard/HLSwitchboardDestination.h"
#include "destinations/switchboard/SwitchboardConstants.h"
#include "destinations/youtube/YouTubeConstants.h"
#include "ui/controls/HVPopupButtonWidget.h"
#include "ui/windows/CommentWindowController.h"

namespace hv {
namespace {

std::unique_ptr<HVDestination> makeSwitchboard(ViewController* controller, MainWindow* window,
                                               StudioSignInSheet& sheet) {
    // Without a window there is no pop-up, so the destination gets null and the sheet is told
    // false below.
    HVPopupButton* postAs = window ? window->controls()->postAsPopUp() : nullptr;
    // Starts with empty hooks because the sheet's hooks need a pointer to the finished object; the
    // real set replaces them before returning.
    auto switchboard = std::make_unique<HLSwitchboardDestination>(controller, postAs, SwitchboardHooks{});
    HLSwitchboardDestination* made = switchboard.get();
    SwitchboardHooks hooks;
    fillSharedDestinationHooks(hooks, controller);
    sheet.fillHooks(hooks, controller, made, window != nullptr,
                    {switchboard::HOST_SWITCHBOARD_ACCOUNTS, switchboard::HOST_SWITCHBOARD_API});
    made->setHooks(std::move(hooks));
    return switchboard;
}

std::unique_ptr<HVDestination> makePeriscope(ViewController* controller, MainWindow* window, StudioSignInSheet& sheet) {
    auto periscope = std::make_unique<HLPeriscopeDestination>(controller);
    // Stays valid after the return, since moving the unique_ptr does not move the object it owns.
    HLPeriscopeDestination* made = periscope.get();
    PeriscopeHooks hooks;
    fillSharedDestinationHooks(hooks, controller);
    // Signing out deletes the sheet's cookies of the sites a sign-in passes through.
    sheet.fillHooks(hooks, controller, made, window != nullptr,
                    {periscope::HOST_PERISCOPE_WEB, periscope::HOST_PERISCOPE_TWITTER, youtube::HOST_GOOGLE_ACCOUNTS});
    hooks.logout = [controller] { DispatchQueue::main().async([controller] { controller->logout(); }); };
    // Called directly because the caller needs the result at once, which a queued block could not
    // give.
    hooks.startingOrStopping = [controller] { return controller->startingOrStopping(); };
    // Both flags are captured by value, as the block runs after this call has returned.
    hooks.askAboutResuming = [controller](bool check, bool starting) {
        DispatchQueue::main().async([controller, check, starting] { controller->askAboutResuming(check, starting); });
    };
    hooks.messageOkClicked = [controller] {
        DispatchQueue::main().async([controller] { controller->messageOkClicked(false); });
    };
    // Runs on the calling thread, unlike the queued hooks around it.
    hooks.setViewsButtonValue = [controller](const Value& count) { controller->setViewsButtonValue(count); };
    // The window is looked up at each call; if the cast gives null, the reaction is dropped.
    hooks.makeReactionAnimation = [](const std::string& emoji, image::Color colour) {
        if (auto* comments = dynamic_cast<CommentWindowController*>(CommentWindow::shared()))
            comments->makeReactionAnimation(emoji, colour);
    };
    made->setHooks(std::move(hooks));
    return periscope;
}

}  // namespace

std::unique_ptr<HVDestination> makeStandInDestination(DestinationKind kind, DestinationViewController* controller,
                                                      MainWindow* window, StudioSignInSheet& sheet) {
    switch (kind) {
    case DestinationKind::Periscope:
        // The cast also gives null for a null controller, which then takes the unwired path.
        if (auto* viewController = dynamic_cast<ViewController*>(controller))
            return makePeriscope(viewController, window, sheet);
        return std::make_unique<HLPeriscopeDestination>(controller);
    case DestinationKind::Switchboard:
        if (auto* viewController = dynamic_cast<ViewController*>(controller))
            return makeSwitchboard(viewController, window, sheet);
        return std::make_unique<HLSwitchboardDestination>(controller, nullptr, SwitchboardHooks{});
    case DestinationKind::Instagram: {
        auto instagram = std::make_unique<HLInstagramDestination>(controller);
        if (auto* viewController = dynamic_cast<ViewController*>(controller)) {
            InstagramHooks hooks;
            fillSharedDestinationHooks(hooks, viewController);
            instagram->setHooks(std::move(hooks));
        }
        return instagram;
    }
    default:
        // Callers must handle null for any other kind.
        return nullptr;
    }
}

}  // namespace hv
