#pragma once
// Switchboard's rules, kept apart from the destination so they are tested
// without a network: the stream list as the
// post-as pop-up shows it, the ingest address of a stream-key reply, and ids
// as they go into request paths.
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace hv::switchboard {

// An "Id" read as a number, as its decimal text; nullopt for any other form.
std::optional<std::string> idText(const Value& id);

// One stream of the post-as pop-up.
struct StreamItem {
    std::string id;
    std::string title;
    std::string toolTip;  // the whole label when longer than 50 characters
    bool operator==(const StreamItem&) const = default;
};
inline constexpr const char* kNoStreamsTitle = "No RTMP Workflows Found";
inline constexpr const char* kNoStreamsID = "none";

// The streams of a list reply (a JSON array) that are sources, sorted by
// label case-insensitively in the user's locale; nullopt when the reply is
// not an array.
std::optional<std::vector<StreamItem>> streamItems(const Value& reply);
// The index of the item to select: the one with id `last`, else the first.
std::size_t selectedIndex(const std::vector<StreamItem>& items, const std::string& last);

// The RTMP address of a stream-key reply: the preferred location's
// "RtmpAddress" (else the first location's) + "/" + "StreamKey"; nullopt when
// the reply has no location, address or key.
std::optional<std::string> streamURL(const Value& reply);

// The sign-in's redirect page: "https://<API host>/finished.html"; nullopt
// without that host.
std::optional<std::string> redirectPage(const UserDefaults& defaults);
// The accounts site's authorize page with the client id, scopes, redirect,
// resource (the Cloud API host), our `state` and a `nonce` last; nullopt
// while a host it names is not set.
std::optional<QUrl> authorizeURL(const UserDefaults& defaults, const std::string& state, const std::string& nonce);

// A request path with the ids percent-encoded.
std::string streamsPath(const std::string& customerID);
std::string streamKeyPath(const std::string& customerID, const std::string& streamID);
std::string streamPagePath(const std::string& streamID);

}  // namespace hv::switchboard
