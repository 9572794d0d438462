#pragma once
// The rules of Facebook's live videos that need no network: the bodies the
// destination sends (create, update, end), what a create or resume reply
// means for the start, which listed videos the schedule menu and the resume
// offer see, a copyright stop in a video's error list, and the copy links and
// deletions of a post.
#include <optional>
#include <string>

#include <QByteArray>

#include "destinations/facebook/FacebookGraph.h"
#include "platform/foundation/Value.h"

namespace hv::facebook {

// "last_privacy" as Graph's privacy value: 1 EVERYONE, 2 FRIENDS_OF_FRIENDS, 4 SELF, else ALL_FRIENDS.
std::string privacyText(const Value& lastPrivacy);

struct CreateBody {
    std::string title, description;
    double aspect = 16.0 / 9.0;
    std::optional<std::string> privacy;  // only for the user's own timeline
    Value crossposting;                  // the cross-posting actions, null for none
};
Value createBody(const CreateBody& body);

// The update sent once the stream is up (and at every later update).
struct UpdateBody {
    bool embeddable = false;
    std::optional<std::string> description;
    bool published = false;
    std::optional<std::string> place;
    std::string sponsorID;  // always stated: "" removes a sponsor at Facebook
};
Value updateBody(const UpdateBody& body);
Value endBody();

enum class Target { Profile, Page, Group, Event };

// What a create reply means.
struct CreateOutcome {
    bool started = false;  // the reply is the stream-start dictionary
    bool tryAsUser = false;  // ask whether to post to the group as the user
    bool optInError = false;
    bool logout = false;
    std::string title, details;
    std::string linkButton, link;  // a link error when set
};
struct CreateContext {
    Target target = Target::Profile;
    bool retry = false;
    bool identityIsPage = false;
    bool userInGroup = false;
    bool groupOptedIn = true;
    std::string targetTitle, identityTitle;  // the menus' selected titles
    std::string settingsLink;                 // the business-tools settings page
};
CreateOutcome createOutcome(const GraphReply& reply, const CreateContext& context);

// What a resume reply means.
struct ResumeOutcome {
    bool started = false;
    bool videoErrors = false;
    std::string title, details;
};
ResumeOutcome resumeOutcome(const GraphReply& reply, bool resuming, bool expired);

// The listed videos the studio keeps: scheduled ones with their "start",
// running ones (created or planned less than a day ago) with "created" and a
// start in the distant past; ended, cancelled, unstreamable and the last
// ended broadcast's are left out.
inline constexpr double kDistantPast = -62135596800.0;
Value liveRecords(const Value& items, const std::optional<std::string>& endedBroadcast, double now);
// A failed read: whether it happened without a connection (the old list stays).
bool offline(int transportError);

// The scheduling request's multipart form (boundary "--HALVOLIVEBOUNDARY").
inline constexpr const char* kScheduleContentType = "multipart/form-data; boundary=--HALVOLIVEBOUNDARY";
struct ScheduleForm {
    std::string token, title, description;
    long long plannedStart = 0;  // seconds since 1970
    QByteArray image;            // JPEG; none when empty
    Value crossposting;          // the cross-posting actions, null for none
};
QByteArray scheduleBody(const ScheduleForm& form);
// A planned start less than 615 s from `now` moves to now + 615 s.
long long plannedStart(double requested, double now);

// What a scheduling reply means: the new video's id, or the message to show
// (a link error when `linkButton` is set), and whether to sign out.
struct ScheduleOutcome {
    bool scheduled = false;
    std::optional<std::string> videoID;
    bool logout = false;
    std::string title, details;
    std::string linkButton, link;
};
struct ScheduleContext {
    bool withImage = false;
    std::string identityTitle;  // the post-where menu's selected title
    std::string settingsLink;   // the business-tools settings page
    std::string supportLink;    // the maker's support page; none when its host is not set
};
ScheduleOutcome scheduleOutcome(const GraphReply& reply, const ScheduleContext& context);
// The settings of a newly scheduled video; privacy only on the user's own timeline.
Value scheduledUpdateBody(bool embeddable, const std::optional<std::string>& place,
                          const std::optional<std::string>& privacy, const std::optional<std::string>& description);

// The description with the place it is tagged at (" — at " and the name), when there is one.
std::string descriptionWithPlace(const std::string& text, const std::optional<std::string>& placeName);

// At sign-out, whether a cookie of the sign-in sheet goes: all of them for a
// full sign-out; for a partial one only those expiring in less than 8,000,000 s
// (session cookies, which have no expiry, go too).
inline constexpr double kLongCookieSeconds = 8000000.0;
bool deleteCookieAtSignOut(const std::optional<double>& expiry, bool partial, double now);

// The first copyright stop of a video's error list, with a final period.
std::optional<std::string> copyrightMessage(const Value& errorsReply);

// The id a permalink's post is deleted by: the last non-empty path
// component, when it is all digits.
std::optional<std::string> postIDToDelete(const std::string& permalink);

// The copy-link values of a live video.
struct CopyLinks {
    std::optional<std::string> embedHTML, streamPageURL, embedURL, postID;
};
// `webBase` ("https://www.facebook.com") goes in front of a site-relative permalink.
CopyLinks copyLinks(const Value& video, const std::string& webBase);

}  // namespace hv::facebook
