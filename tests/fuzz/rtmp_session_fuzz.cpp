// A publishing session against a server whose every byte comes from the input:
// the handshake, chunk sizes, extended time stamps, acknowledgement windows,
// pings, aborts and the AMF0 answers to connect, createStream and publish,
// including the login exchange, which opens further connections.
//
// Input: one byte of options, then what the server sends on each connection the
// client opens, the connections separated by kNextConnection. The client's own
// bytes go to a send hook that drops them.
//
// Promises checked: the client neither crashes nor hangs; a failed step says
// why; and no log line nor error text ever shows the stream key or, when the
// client was given a login, the password. Without a login the client never
// knew the password: a server may well send those bytes (libFuzzer copies the
// constant into a command name), and the client logging them leaks nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/PlatformLog.h"
#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpLog.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace hv::rtmp;
using hv::fuzz::brokenPromise;
using hv::fuzz::contains;

constexpr std::string_view kNextConnection = "#HVNEXT#";
const std::string kStreamKey = "fuzzKey-7Qx3Zk";
const std::string kPassword = "fuzzPass-W8rT2";
const std::string kLogin = "fuzzuser";
// Whether the input being run gave the client the password.
bool gPasswordGiven = false;

enum Option : uint8_t {
    kWithLogin = 1,        // a login for the "adobe" exchange
    kNoChunkSizeNote = 2,  // do not announce our chunk size
    kKeyInAddress = 4,     // the key as the address's play path instead of an added stream
    kMediaShift = 4,       // bits 4-5: media messages sent once publishing
};

struct Server {
    std::vector<std::span<const uint8_t>> connections;
    size_t opened = 0;
};

// Hands the client one end of a socket pair whose other end has already sent
// this connection's bytes and closed.
int openConnection(const std::string&, int, void* param) {
    auto& server = *static_cast<Server*>(param);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) brokenPromise("no socket pair");
    std::span<const uint8_t> bytes;
    if (server.opened < server.connections.size()) bytes = server.connections[server.opened];
    ++server.opened;
    while (!bytes.empty()) {
        const ssize_t n = ::send(ends[1], bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;  // what does not fit in the socket's buffer is not sent
        bytes = bytes.subspan(size_t(n));
    }
    ::close(ends[1]);
    return ends[0];
}

long dropBytes(const uint8_t*, size_t size, void*) { return long(size); }

void checkSecretFree(const std::string& text, const char* where) {
    if (contains(text, kStreamKey)) brokenPromise("the stream key shows in %s: %s", where, text.c_str());
    if (gPasswordGiven && contains(text, kPassword)) brokenPromise("the password shows in %s: %s", where, text.c_str());
}

std::vector<std::span<const uint8_t>> splitConnections(std::span<const uint8_t> bytes) {
    std::vector<std::span<const uint8_t>> parts;
    for (;;) {
        auto at = std::search(bytes.begin(), bytes.end(), kNextConnection.begin(), kNextConnection.end());
        parts.push_back(bytes.first(size_t(at - bytes.begin())));
        if (at == bytes.end()) return parts;
        bytes = bytes.subspan(size_t(at - bytes.begin()) + kNextConnection.size());
    }
}

// An FLV script tag and a video tag, as the engine hands them over.
Bytes mediaTags(uint32_t timestamp) {
    Bytes tags;
    auto tag = [&](uint8_t type, const Bytes& body) {
        const uint32_t size = uint32_t(body.size());
        for (uint8_t b : {type, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), uint8_t(timestamp >> 16),
                          uint8_t(timestamp >> 8), uint8_t(timestamp), uint8_t(timestamp >> 24), uint8_t(0), uint8_t(0),
                          uint8_t(0)})
            tags.push_back(b);
        tags.insert(tags.end(), body.begin(), body.end());
        const uint32_t previous = 11 + size;
        for (int shift = 24; shift >= 0; shift -= 8) tags.push_back(uint8_t(previous >> shift));
    };
    Bytes script;
    amf0::writeString(script, "onMetaData");
    amf0::write(script, amf0::Value::makeEcmaArray({{"width", amf0::Value::makeNumber(1280)}}));
    tag(18, script);
    tag(9, Bytes(300, 0x17));
    return tags;
}

// HV_FUZZ_VERBOSE=1 tells how far each input got, to see what a seed reaches.
const bool kVerbose = std::getenv("HV_FUZZ_VERBOSE") != nullptr;

void expectReason(bool ok, const RtmpConnection& c, const char* step) {
    if (kVerbose) std::fprintf(stderr, "%s: %s %s\n", step, ok ? "ok" : "failed:", c.lastError().c_str());
    checkSecretFree(c.lastError(), "an error");
    if (!ok && c.lastError().empty()) brokenPromise("%s failed without saying why", step);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogLevel(LogLevel::Debug2);
    setLogCallback([](LogLevel, const std::string& line) { checkSecretFree(line, "the log"); });
    hv::setPlatformLogSink([](const std::string& line) { checkSecretFree(line, "the platform log"); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hv::fuzz::FuzzInput input(data, size);
    const uint8_t options = input.byte();
    Server server{splitConnections(input.rest())};
    RtmpSocket::setConnector(openConnection, &server);
    {
        RtmpConnection c;
        const bool keyInAddress = options & kKeyInAddress;
        if (!c.setupUrl(keyInAddress ? "rtmp://fuzz.invalid/live/" + kStreamKey : "rtmp://fuzz.invalid/live"))
            brokenPromise("the address was refused");
        if (!keyInAddress) c.addStream(kStreamKey);
        gPasswordGiven = options & kWithLogin;
        if (gPasswordGiven) c.addAuth(kLogin, kPassword);
        c.setAnnounceChunkSize(!(options & kNoChunkSizeNote));
        c.setTimeout(1);
        c.setSendHook(dropBytes, nullptr);

        bool ok = c.connect();
        expectReason(ok, c, "connect");
        if (ok) {
            ok = c.connectStream();
            expectReason(ok, c, "connectStream");
            if (ok != c.isPublishing()) brokenPromise("connectStream answered %d but publishing is %d", ok, !ok);
        }
        const int media = (options >> kMediaShift) & 3;
        for (int i = 0; ok && i < media; ++i) {
            const Bytes tags = mediaTags(uint32_t(i) * 33);
            ok = c.writeFlvTags(tags.data(), tags.size());
            expectReason(ok, c, "writeFlvTags");
        }
        c.close();
        checkSecretFree(c.lastError(), "an error");
    }
    RtmpSocket::setConnector(nullptr, nullptr);
    gPasswordGiven = false;
    return 0;
}
