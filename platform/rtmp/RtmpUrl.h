#pragma once
// rtmp:// and rtmps:// addresses.
#include <optional>
#include <string>

namespace hv::rtmp {

struct RtmpUrl {
    bool tls = false;      // rtmps
    std::string host;      // without brackets for IPv6 literals
    int port = 0;          // 1935 for rtmp, 443 for rtmps when the address names none
    std::string app;       // application, with the query that followed it ("live?token=x")
    std::string playPath;  // what follows the application, query included; may be empty
    std::string tcUrl;     // "<scheme>://<host as written>[:port]/<app>"

    std::string scheme() const { return tls ? "rtmps" : "rtmp"; }
};

// Parses an address. The application is the first path segment, or the first two
// when more follow ("rtmp://h/app/inst/name" has the application "app/inst");
// the rest is the play path. Nothing when the address is not rtmp/rtmps, names
// no host, has a bad port or no application.
std::optional<RtmpUrl> parseRtmpUrl(const std::string& url);

// Forms safe to write into a log: a stream key, play path or query can carry
// secrets, so only their shape is shown.
std::string maskSecret(const std::string& secret);
// "rtmps://host:443/app?***" — the address without play path and with any query hidden.
std::string maskedUrl(const RtmpUrl& url);

}  // namespace hv::rtmp
