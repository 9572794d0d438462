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
#include "platform/image/Geometry.h"

class QImage;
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
    // Rebuilds the destination pop-up and lays out the menus beside it (main thread).
    virtual void updateDestinationPopup() = 0;
    virtual void setupButtonUI_() = 0;  // the button state machine itself (main thread)
    virtual void setDescription(const std::string& text) = 0;
    virtual void setReactionString(const std::optional<std::string>& reactions) = 0;
    virtual void clearSRT() = 0;
    // One comment received while recording becomes a caption cue (any thread).
    virtual void addCommentToSRT(const Value& record) = 0;
    // The broadcast's start as the platform reports it: caption times count from it.
    virtual void setMovieStartTime(const std::optional<std::chrono::system_clock::time_point>& start) = 0;
    virtual void newSchedulePicked() = 0;

    // The latest-comment bubble over the preview (main thread): the author,
    // the text and the avatar of the newest comment, shown by commitComment.
    virtual void setComment(const std::string& label) = 0;
    virtual void setCommentTheText(const std::string& text) = 0;
    virtual void setCommentTheImage(const QImage& image) = 0;
    virtual void commitComment() = 0;
    // Recording while streaming: new comments become caption cues.
    virtual bool recordEnabled() = 0;
    // A note over the program preview for 7 s in that colour (a viewer
    // joined, a paid message). Any thread.
    virtual void showJoinMessage(const std::string& text, image::Color colour) = 0;

    // The token-exchange service's host: the secondary one while the fallback
    // flag is set, else the primary one; empty when that host is not set. The
    // flag is shared by every destination and stays as last set for the run.
    virtual std::string halvoDomain() const = 0;
    virtual bool fallbackDomain() const = 0;
    virtual void setFallbackDomain(bool fallback) = 0;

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
