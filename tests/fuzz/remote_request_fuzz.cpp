// What a client sends the remote-control bridge on its loopback port: any
// bytes are read as one GET within the bounds or refused with a status, a
// whole request reads the same with more bytes after it, nothing without
// the run's token and loopback Host is let through, and a decoded query is
// text.
#include <cstdint>
#include <string>

#include "helpers/remote/BridgeRoutes.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;
using namespace hv::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ParsedRequest parsed = parseRequest(bytes);
    switch (parsed.state) {
        case ParsedRequest::State::Incomplete:
            if (bytes.size() > kMaxRequestLine + kMaxHeaderBytes) brokenPromise("%zu bytes are still incomplete", size);
            return 0;
        case ParsedRequest::State::Refused:
            if (parsed.status != 400 && parsed.status != 405 && parsed.status != 414 && parsed.status != 431)
                brokenPromise("refused with status %d", parsed.status);
            return 0;
        case ParsedRequest::State::Complete:
            break;
    }
    const HttpRequest& request = parsed.request;
    if (request.method != "GET") brokenPromise("a %s request was read", request.method.c_str());
    if (request.path.empty() || request.path[0] != '/') brokenPromise("a target without its slash was read");
    for (char c : request.path + request.query)
        if (static_cast<unsigned char>(c) <= 0x20) brokenPromise("a target with a blank or control character");
    if (request.headers.size() > kMaxHeaders) brokenPromise("%zu headers", request.headers.size());
    for (const auto& [name, value] : request.headers)
        for (char c : name)
            if (c >= 'A' && c <= 'Z') brokenPromise("a header name kept its capitals");

    const ParsedRequest longer = parseRequest(bytes + "GET /x HTTP/1.1\r\n\r\n");
    if (longer.state != ParsedRequest::State::Complete || longer.request.path != request.path ||
        longer.request.query != request.query || longer.request.headers != request.headers)
        brokenPromise("the request reads differently with bytes after it");

    const BridgeAccess access{"secret", 4711};
    const auto token = request.headers.find("x-halvo-token");
    const auto host = request.headers.find("host");
    const bool shown = token != request.headers.end() && token->second == "secret" &&
                       host != request.headers.end() && host->second == "127.0.0.1:4711";
    const BridgeDecision decision = decide(request, access, StudioNames{{"Info"}, {"Scene"}});
    if (!shown && decision.status != 403) brokenPromise("let through without the token and the loopback Host");
    if (decision.status == 0 && !decision.request.contains("params")) brokenPromise("asked without parameters");

    if (const auto pairs = decodeQuery(request.query))
        for (const auto& [name, value] : pairs->items())
            if (!isUtf8(name) || !isUtf8(value.get<std::string>())) brokenPromise("a decoded query that is not text");
    return 0;
}
