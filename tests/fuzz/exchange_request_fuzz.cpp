// What a caller sends the exchange service on its loopback port: any bytes
// are read as one GET or POST within the bounds or refused with a status, a
// whole request reads the same with more bytes after it, and its fields (the
// query's, then a form body's) decode to what they say or to nothing.
#include <cstdint>
#include <string>

#include "helpers/exchange/ExchangeHttp.h"
#include "tests/fuzz/FuzzSupport.h"

using hv::fuzz::brokenPromise;
using namespace hv::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ParsedExchangeRequest parsed = parseExchangeRequest(bytes);
    switch (parsed.state) {
    case ParsedExchangeRequest::State::Incomplete:
        if (bytes.size() > kMaxHeadBytes + 4 + kMaxBodyBytes) brokenPromise("%zu bytes are still incomplete", size);
        return 0;
    case ParsedExchangeRequest::State::Refused:
        for (int status : {400, 405, 411, 413, 431})
            if (parsed.status == status) return 0;
        brokenPromise("refused with status %d", parsed.status);
    case ParsedExchangeRequest::State::Complete:
        break;
    }
    const ExchangeRequest& request = parsed.request;
    if (request.method != "GET" && request.method != "POST")
        brokenPromise("a %s request was read", request.method.c_str());
    if (request.body.size() > kMaxBodyBytes) brokenPromise("a body of %zu bytes", request.body.size());
    for (const auto& [name, value] : request.headers)
        for (char c : name)
            if (c >= 'A' && c <= 'Z') brokenPromise("a header name kept its capitals");

    const ParsedExchangeRequest longer = parseExchangeRequest(bytes + "GET /x HTTP/1.1\r\n\r\n");
    if (longer.state != ParsedExchangeRequest::State::Complete || longer.request.path != request.path ||
        longer.request.query != request.query || longer.request.headers != request.headers ||
        longer.request.body != request.body)
        brokenPromise("the request reads differently with bytes after it");

    if (const auto fields = requestFields(request)) {
        const auto query = decodeForm(request.query);
        if (!query) brokenPromise("fields read from a query that does not decode");
        for (const auto& [name, value] : *query)
            if (!request.isForm() && fields->at(name) != value) brokenPromise("a query field changed");
    }
    return 0;
}
