#pragma once
// The loopback guard of test builds. While it is on (only the test hooks turn
// it on), every connection the studio opens must go to this machine's
// loopback: 127.0.0.0/8, ::1, "localhost" or a name ending in ".localhost".
// Any other host is refused before a socket opens, logged as
// "loopback guard refused <scheme>://<host>", and remembered so that the test
// fails at its end unless it takes the refusal as expected. With
// HV_TEST_TRACE_CONNECTIONS set, allowed connections are logged too
// ("loopback guard allowed <scheme>://<host>").
#include <string>
#include <string_view>
#include <vector>

namespace hv::net {

class LoopbackGuard {
public:
    static void setEnabled(bool on);
    static bool enabled();

    // Whether `host` (a name or an address, IPv6 with or without brackets)
    // names this machine's loopback.
    static bool isLoopbackHost(std::string_view host);

    // True when a connection to scheme://host may open: always while the guard
    // is off. A refusal is logged and remembered.
    static bool allows(std::string_view scheme, std::string_view host);

    // The refusals since the last call ("<scheme>://<host>" each), forgotten.
    static std::vector<std::string> takeRefusals();
};

}  // namespace hv::net
