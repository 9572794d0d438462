// rtmp:// and rtmps:// addresses as the user types or pastes them: any text
// parses or is refused, a parsed address is whole (host, port, application),
// and its masked form shows neither the play path nor the query.
#include <cstdint>
#include <string>

#include "platform/rtmp/RtmpUrl.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;
using hv::fuzz::contains;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto url = hv::rtmp::parseRtmpUrl(text);
    if (!url) return 0;
    if (url->host.empty()) brokenPromise("an address without a host was accepted");
    if (url->port < 1 || url->port > 65535) brokenPromise("port %d was accepted", url->port);
    if (url->app.empty() || url->app[0] == '?') brokenPromise("an address without an application was accepted");
    if (url->tcUrl.rfind(url->scheme() + "://", 0) != 0) brokenPromise("tcUrl does not begin with the scheme");

    // What may show: scheme, host, port and the application up to its query.
    const std::string masked = hv::rtmp::maskedUrl(*url);
    const size_t query = url->app.find('?');
    const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    const std::string visible =
        url->scheme() + "://" + host + ":" + std::to_string(url->port) + "/" + url->app.substr(0, query) + "?***";
    if (query != std::string::npos) {
        const std::string secret = url->app.substr(query + 1);
        if (!contains(visible, secret) && contains(masked, secret)) brokenPromise("the masked address shows the query");
    }
    if (!contains(visible, url->playPath) && contains(masked, url->playPath))
        brokenPromise("the masked address shows the play path");
    return 0;
}
