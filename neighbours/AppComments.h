#pragma once
// What the main window controller calls of the comments window and of the
// Facebook destination. They implement these; tests use the recording doubles
// of tests/support/AppFakeNeighbours.h.
#include <optional>
#include <string>

#include <QImage>

#include "platform/foundation/Value.h"
#include "platform/image/Geometry.h"

namespace hv {

class AppCommentWindow {
public:
    virtual ~AppCommentWindow() = default;
    // The window stays shown while the application is inactive (argument unused).
    virtual void isStreaming(bool streaming) = 0;
    // Floats the emoji, tinted with the colour, over the screen.
    virtual void makeReactionAnimation(const std::string& emoji, image::Color colour) = 0;
    // Reloads the rows (a comment's promoted mark may have changed).
    virtual void reloadComments() = 0;
    virtual void scrollToEnd() = 0;
    // Shows or hides the comment entry field and enables it (disabling clears it).
    virtual void showHideCommentBox(bool show, bool enabled) = 0;
    // The Facebook-group notice about which commenter names are received.
    virtual void showHidePermissionsBox(bool show) = 0;
    virtual void updateNoCommentString() = 0;
    // Closes the group-link page and refreshes the main window's buttons.
    virtual void dismissLinkPage() = 0;
    // After new rows: scrolls to the end when at the bottom, else shows the new-comment note.
    virtual void commentAdded() = 0;
    // The comment's rendered text, and its avatar (null for the placeholder).
    virtual std::string commentStringForID(const std::string& commentID) = 0;
    virtual QImage commentImageForID(const std::string& commentID) = 0;
    virtual void updateGroupCode() = 0;
};

class AppFacebookDestination {
public:
    virtual ~AppFacebookDestination() = default;
    // The group code of the current group post, and whether the broadcast goes to a group.
    virtual std::string groupCode() = 0;
    virtual bool groupStream() = 0;
    // A sign-in redirect address (its own web view's or the browser hand-off's).
    virtual void handleAuthToken(const std::string& address) = 0;
    // The place tagged on the post: id and name, none when untagged; setLocation
    // takes {"id", "name"}.
    virtual std::optional<std::string> locationId() = 0;
    virtual std::optional<std::string> locationName() = 0;
    virtual void setLocation(const Value& place) = 0;
    virtual void showMap() = 0;
    // The Facebook user name; none when not signed in.
    virtual std::optional<std::string> loginName() = 0;
    // Restores the sign-in (name and id from the account preferences, token from the keychain).
    virtual void setupLogin() = 0;
    // Loads the user's Pages and groups (global queue).
    virtual void getPages() = 0;
    // The sign-in is complete including the choice of post target.
    virtual bool loginProcessCompleted() = 0;
    // Permission re-requests for the next sign-in.
    virtual void setRequesting() = 0;
    virtual void rerequestEvent() = 0;
    virtual void rerequestForSSE() = 0;
    virtual void doLogin() = 0;
    // Rebuilds the post-target menu (main queue).
    virtual void setupPagesList() = 0;
    // Reads the live video's description back and shows it.
    virtual void updateDescription() = 0;
    virtual void updatePageGroupMenuFor(const Value& page) = 0;
    virtual void getCrossPostingForPage(const Value& page) = 0;
    // The sponsor id saved for the page; setting none removes it.
    virtual std::optional<std::string> getSponsorID(const Value& page) = 0;
    virtual void setSponsorID(const std::optional<std::string>& sponsorID, const Value& page) = 0;
    // The sheet in which the user enters a Page's sponsor id.
    virtual void showSponsorWindow() = 0;
};

}  // namespace hv
