#pragma once
// Periscope's request bodies and replies, kept apart from the destination so
// they are tested without a network.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace hv::periscope {

// "/v1/broadcast/create": the region, and "is360" "YES" for the 2.1333 aspect
// (`aspect`: the setting ASPECT_RATIO, none when unset).
Value createBody(const std::string& region, std::optional<double> aspect);
// "/v1/broadcast/publish": without tweeting, "should_not_tweet" is added.
Value publishBody(const std::string& broadcastID, const std::string& title, bool tweet);

// What a create reply starts: the broadcast id and the RTMP address (the
// encoder's "rtmps_url" when `secure`, else "rtmp_url", + "/" + "stream_key").
struct Created {
    std::string broadcastID, streamURL;
};
std::optional<Created> readCreateReply(const Value& reply, bool secure);

// The public page of a broadcast, "/w/<id>", and the API query for it, the id
// percent-encoded.
std::string broadcastPagePath(const std::string& broadcastID);
std::string broadcastQueryPath(const std::string& broadcastID);

}  // namespace hv::periscope
