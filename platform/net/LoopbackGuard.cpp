/*
 * Decides from the host's text alone, with no name lookup, whether a connection may open. While
 * the process-wide switch is on, allows asks isLoopbackHost, and a refusal goes to the log and
 * into a shared list that takeRefusals empties. The switch is atomic and the list has a mutex, so
 * several threads can use them.
 */
#include "platform/net/LoopbackGuard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/foundation/PlatformLog.h"

namespace hv::net {

namespace {

std::atomic<bool> gEnabled{false};

struct Refusals {
    std::mutex lock;
    std::vector<std::string> list;
};

Refusals& refusals() {
    static Refusals* made = new Refusals;  // lives for the whole run: guards may run at exit
    return *made;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool endsWith(const std::string& text, std::string_view tail) {
    // The size check comes first, as the subtraction would wrap for a shorter text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void LoopbackGuard::setEnabled(bool on) { gEnabled = on; }

bool LoopbackGuard::enabled() { return gEnabled; }

bool LoopbackGuard::isLoopbackHost(std::string_view host) {
    std::string name = lowered(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.') name.pop_back();  // a fully qualified name
    // The leading dot keeps "notlocalhost" out.
    if (name == "localhost" || endsWith(name, ".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // An IPv4 loopback address written as IPv6 (::ffff:127.x.y.z).
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

bool LoopbackGuard::allows(std::string_view scheme, std::string_view host) {
    if (!gEnabled) return true;
    if (isLoopbackHost(host)) {
        // Tests that prove nothing leaves the studio ask for every connection.
        if (std::getenv("HV_TEST_TRACE_CONNECTIONS")) platformLog("loopback guard allowed %s://%s", lowered(scheme).c_str(), std::string(host).c_str());
        return true;
    }
    std::string what = lowered(scheme) + "://" + std::string(host);
    platformLog("loopback guard refused %s", what.c_str());
    std::lock_guard<std::mutex> hold(refusals().lock);
    refusals().list.push_back(std::move(what));
    return false;
}

std::vector<std::string> LoopbackGuard::takeRefusals() {
    std::lock_guard<std::mutex> hold(refusals().lock);
    // Taking and emptying under one lock hands out each refusal once.
    return std::exchange(refusals().list, {});
}

}  // namespace hv::net
