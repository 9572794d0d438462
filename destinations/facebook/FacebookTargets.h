#pragma once
// The rules of Facebook's post targets that need no network: which Pages of
// the accounts answer are kept, what a failed Pages read leads to, which
// stored events stay and which are listed for an identity, the number a user
// typed or pasted to add an event or a group, and the cross-posting Pages.
#include <optional>
#include <string>
#include <vector>

#include "destinations/facebook/FacebookGraph.h"
#include "platform/foundation/Value.h"

namespace hv::facebook {

// Graph's fields of the Pages read, and the permissions that let Pages be listed.
inline constexpr const char* kPagesFields = "id,access_token,name_with_location_descriptor,location";
inline constexpr const char* kPagesShowList = "pages_show_list";
inline constexpr const char* kPagesManagePosts = "pages_manage_posts";
inline constexpr const char* kEventFields = "id,name,start_time,end_time,owner";
inline constexpr const char* kCrossPostingFields = "allows_live_crossposts,name";
inline constexpr const char* kGroupsUnavailable[] = {"Groups are not available:",
                                                     "Facebook ended posting to Groups in April 2024."};

struct PageEntry {
    std::string id, name, token;
    Value location;  // null when the Page has none
};
// The Pages of the accounts answer that have a name and a token; the ids of
// the others go to `leftOut`.
std::vector<PageEntry> pagesFromItems(const Value& items, std::vector<std::string>* leftOut = nullptr);

// What a Pages read that brought no Pages leads to.
enum class PagesFailure {
    Retry,              // a transient Graph error while the attempts are at most 3
    SignOutSilently,    // an OAuthException
    SignOutWithMessage, // any other Graph error ("Something Went Wrong")
    Malformed,          // a reply that is not a list of Pages ("Something Went Wrong", sign-out)
    NoConnection,       // -1200, -1009, -1001: the controller retries once the host answers
    Other,              // any other failure: the login button comes back
    Quiet,              // a Graph error without Facebook's error object
};
PagesFailure pagesFailure(const PagedRead& read, int attempts);
// The transport failures that count as the network being away.
bool networkAway(int errorCode);

// The user name up to its first white space.
std::string firstName(const std::string& userName);

// An event's end ("end_time", else "start_time") lies more than 30 days past.
bool eventExpired(const Value& event, double now);
// Whether a stored event shows for the identity: events without an owner,
// owned by the identity, or any while the identity is the user's profile.
bool eventListedFor(const Value& event, const std::string& identity, const std::string& userID);

// The id in what the user typed in the add-by-id sheet (white space around it
// trimmed): a leading number of at
// least 100000 (100000 itself is refused later), or the number right after
// the first path segment behind "<web host>/"; none otherwise. A number too
// long for 64 bits is no id.
std::optional<long long> addByIDNumber(const std::string& typed, const std::string& webHost);
inline constexpr long long kSmallestID = 100001;

// The cross-posting list of a Page from Graph's answer: the Pages that allow
// live cross-posts, each {"id", "displayName", "page", "crosspost"} with
// "crosspost" telling whether its id is in `chosen` ("CROSS_<page id>").
Value crossPostingEntries(const Value& items, const std::string& pageID, const Value& chosen);
// How many entries of the list are in `chosen`.
int crossPostingCount(const Value& entries, const Value& chosen);
// The create request's cross-posting actions for the chosen entries; null when none.
Value crossPostingActions(const Value& entries, const Value& chosen);

}  // namespace hv::facebook
