#pragma once
// Where a platform's requests go. Every host a destination talks to is a user
// default the user may change (to a mirror, a proxy or a test service), with
// the platform's real host as its default where the service still lives and
// an empty default where it does not: an empty host means the service is not
// available, and nothing is sent.
//
// A host setting holds a host name or address with an optional port
// ("graph.facebook.com", "127.0.0.1:8443", "[::1]:8443"). The scheme is not
// the user's to choose: requests always go over https (wss for sockets), so a
// setting that carries a scheme, a path, a user or anything else is refused
// (with a log line) and treated as not available.
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace hv {

// One host of a platform's table: the user-default key and its default ("" =
// not available).
struct HostDefault {
    const char* key;
    const char* fallback;
};

// `text` when it is a bare host with an optional port, else nullopt.
std::optional<std::string> validHost(const std::string& text);

// The host to use: the stored setting, else the default; nullopt when that is
// empty or not a valid host.
std::optional<std::string> hostSetting(const HostDefault& host, const UserDefaults& defaults = UserDefaults::standard());

// Every host of a platform's table is set and valid.
template <typename Hosts>
bool allHostsSet(const Hosts& hosts, const UserDefaults& defaults = UserDefaults::standard()) {
    for (const HostDefault& host : hosts)
        if (!hostSetting(host, defaults)) return false;
    return true;
}

// "https://<host><path>" / "wss://<host><path>" for a valid host.
std::string httpsURL(const std::string& host, const std::string& path);
std::string wssURL(const std::string& host, const std::string& path);

}  // namespace hv
