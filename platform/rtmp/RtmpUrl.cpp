/*
 * Takes an rtmp or rtmps address apart from left to right: scheme, authority, then path, giving up
 * with no result at the first part that breaks a rule. The helpers hold no state, so calls do not
 * affect each other. The parsed struct then feeds the log form, which rebuilds the address from
 * host and port rather than from the stored tcUrl.
 */
#include "platform/rtmp/RtmpUrl.h"

#include <algorithm>
#include <cctype>

namespace hv::rtmp {
namespace {

// Only `s` is folded to lower case, so `prefix` must be given in lower case. The cast matters
// because tolower is undefined for negative char values.
bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Five digits at most keep the sum at 99999 or less, so it cannot overflow before the range check.
// Signs and blanks fail the digit test; leading zeros pass ("00080" gives 80).
std::optional<int> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<RtmpUrl> parseRtmpUrl(const std::string& text) {
    RtmpUrl url;
    size_t pos = 0;
    if (startsWithNoCase(text, "rtmps://")) {
        url.tls = true;
        pos = 8;
    } else if (startsWithNoCase(text, "rtmp://")) {
        pos = 7;
    } else {
        return std::nullopt;
    }

    // Authority: host[:port] or [v6]:port, up to the first '/' (or '?').
    size_t authorityEnd = text.find_first_of("/?", pos);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    const std::string authority = text.substr(pos, authorityEnd - pos);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    std::string portText;
    if (authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return std::nullopt;
        url.host = authority.substr(1, close - 1);
        // Checks the character set only; a zone suffix such as "%eth0" is refused here.
        if (url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return std::nullopt;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            portText = authority.substr(close + 2);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an
        // empty host, and "2001:db8::5" leaves the port text "db8::5".
        size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
        if (url.host.empty() || url.host.find_first_of(" \t[]") != std::string::npos) return std::nullopt;
    }
    if (!portText.empty()) {
        auto port = parsePort(portText);
        if (!port) return std::nullopt;
        url.port = *port;
    } else {
        url.port = url.tls ? 443 : 1935;
    }

    // Path: app[/instance][/play path]; a query right after the app stays with it.
    std::string path = authorityEnd < text.size() ? text.substr(authorityEnd) : std::string();
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    // Slashes count only before the '?', so "live?token=a/b" stays one application.
    size_t queryAt = path.find('?');
    const std::string beforeQuery = path.substr(0, queryAt);
    size_t slash1 = beforeQuery.find('/');
    size_t slash2 = slash1 == std::string::npos ? std::string::npos : beforeQuery.find('/', slash1 + 1);
    // With "app/inst/a/b?x=1" the slashes are at 3 and 8: the application is "app/inst" and the
    // play path "a/b?x=1".
    size_t appEnd;
    if (slash2 != std::string::npos)
        appEnd = slash2;  // app/instance/playpath
    else if (slash1 != std::string::npos)
        appEnd = slash1;  // app/playpath
    else
        appEnd = path.size();  // app[?query]
    url.app = path.substr(0, appEnd);
    url.playPath = appEnd < path.size() ? path.substr(appEnd + 1) : std::string();
    if (url.app.empty() || url.app[0] == '?') return std::nullopt;

    // Uses the authority as written, so brackets stay and a default port is not added.
    url.tcUrl = url.scheme() + "://" + authority + "/" + url.app;
    return url;
}

std::string maskSecret(const std::string& secret) {
    if (secret.empty()) return "(none)";
    return "***(" + std::to_string(secret.size()) + " chars)";
}

std::string maskedUrl(const RtmpUrl& url) {
    // A colon in the host can only come from an IPv6 literal, whose brackets the parser took off.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    std::string app = url.app;
    size_t q = app.find('?');
    if (q != std::string::npos) app = app.substr(0, q) + "?***";
    return url.scheme() + "://" + host + ":" + std::to_string(url.port) + "/" + app;
}

}  // namespace hv::rtmp
