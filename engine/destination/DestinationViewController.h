#pragma once
// What the destinations, their sheets and the login web sheet ask of the main
// window controller. The application's main window controller implements it;
// tests use tests/support/DestinationViewControllerRecorder.h.
//
// Every call comes on the main thread unless its comment says otherwise.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class QWidget;

namespace hv {

class HVDestination;

class DestinationViewController {
public:
    virtual ~DestinationViewController() = default;

    // The current destination and what kind it is.
    virtual bool isCurrentDestination(const HVDestination* destination) const = 0;
    virtual bool usingStreamKey() const = 0;  // the custom RTMP destination is current
    virtual bool recordOnly() const = 0;      // the record-only destination is current

    // Preferences of the current account: the "default" dictionary of the user
    // default "ACCOUNT_" + account id. Null when the key is missing or no
    // account is known; setting null removes the key.
    virtual Value accountPrefForKey(const std::string& key) const = 0;
    virtual void setAccountPref(const Value& value, const std::string& key) = 0;

    // Main window state.
    virtual void resetDescriptionField() = 0;
    virtual void setupButtonUI() = 0;   // re-runs the button state on the main queue
    virtual void setupButtonUI_() = 0;  // the button state machine itself (main thread)
    virtual void setDescription(const std::string& text) = 0;
    virtual void setReactionString(const std::optional<std::string>& reactions) = 0;
    virtual void clearSRT() = 0;
    // One comment received while recording becomes a caption cue (any thread).
    virtual void addCommentToSRT(const Value& record) = 0;
    // The broadcast's start as the platform reports it: caption times count from it.
    virtual void setMovieStartTime(const std::optional<std::chrono::system_clock::time_point>& start) = 0;
    virtual void newSchedulePicked() = 0;

    // Errors and questions. generalErrorHappened may be called from any thread.
    virtual void generalErrorHappened(const std::string& title, const std::string& details) = 0;
    // {title, details}: the resume question for an interrupted broadcast.
    virtual void retryErrorMessage(const std::vector<std::string>& titleAndDetails) = 0;

    // Streaming and destination choice.
    virtual void stop() = 0;
    virtual void loginDoneOrAborted() = 0;
    virtual void resetDestination() = 0;
    virtual void setToUseStreamKey() = 0;
    virtual void destinationChanged() = 0;

    // The login web sheet: the main window (the sheet's parent), whether this
    // program has been frontmost for a while, and the sheet's close report.
    virtual QWidget* mainWindow() const = 0;
    virtual bool hasBeenActive() const = 0;
    virtual void hideWebViewWithError(int code) = 0;
};

}  // namespace hv
