// The FLV tag reader of a publishing connection: the tags handed to it are
// split and each sent as a message of the stream (a script tag with its
// "@setDataFrame" name in front).
//
// Each input publishes anew to a server whose bytes are the recorded nginx
// conversation of the rtmp_session corpus, then hands the input over as tags.
// The client's bytes go to a send hook that counts them.
//
// Promises checked: the tags are sent when the input is a whole run of audio,
// video and script tags (after an optional file header), and refused with a
// reason otherwise; what is sent holds at least every tag's body.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/rtmp/RtmpConnection.h"
#include "platform/rtmp/RtmpLog.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace hv::rtmp;
using hv::fuzz::brokenPromise;

std::vector<uint8_t> gServer;  // what the server sends on connecting

int openConnection(const std::string&, int, void*) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) brokenPromise("no socket pair");
    std::span<const uint8_t> bytes(gServer);
    while (!bytes.empty()) {
        const ssize_t n = ::send(ends[1], bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        bytes = bytes.subspan(size_t(n));
    }
    ::close(ends[1]);
    return ends[0];
}

long countBytes(const uint8_t*, size_t size, void* param) {
    *static_cast<size_t*>(param) += size;
    return long(size);
}

struct Walk {
    bool whole = true;      // a run of sendable tags to its end
    size_t bodyBytes = 0;   // the tags' bodies up to the first bad one
};

// The input read as a run of tags, as a writer of FLV files lays them out.
Walk walkTags(std::span<const uint8_t> bytes) {
    Walk walk;
    if (bytes.size() >= 13 && std::memcmp(bytes.data(), "FLV", 3) == 0) bytes = bytes.subspan(13);
    while (!bytes.empty()) {
        if (bytes.size() < 11) return walk.whole = false, walk;
        const size_t body = size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3];
        const uint8_t type = bytes[0] & 0x1F;
        if (bytes.size() < 11 + body + 4 || (type != 8 && type != 9 && type != 18)) return walk.whole = false, walk;
        walk.bodyBytes += body;
        bytes = bytes.subspan(11 + body + 4);
    }
    return walk;
}

std::vector<uint8_t> tag(uint8_t type, uint32_t timestamp, const std::vector<uint8_t>& body) {
    const uint32_t size = uint32_t(body.size());
    std::vector<uint8_t> bytes = {type, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                                  uint8_t(timestamp >> 16), uint8_t(timestamp >> 8), uint8_t(timestamp),
                                  uint8_t(timestamp >> 24), 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    const uint32_t previous = 11 + size;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(previous >> shift));
    return bytes;
}

hv::fuzz::Seeds seeds() {
    Bytes script;
    amf0::writeString(script, "onMetaData");
    amf0::write(script, amf0::Value::makeEcmaArray({{"width", amf0::Value::makeNumber(1280)},
                                                     {"height", amf0::Value::makeNumber(720)}}));
    std::vector<uint8_t> run = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    for (const auto& one : {tag(18, 0, script), tag(9, 0, {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1f}),
                            tag(8, 0, {0xaf, 0, 0x12, 0x10}), tag(9, 33, std::vector<uint8_t>(200, 0x27)),
                            tag(8, 0x01000021, std::vector<uint8_t>(20, 0xaf))})
        run.insert(run.end(), one.begin(), one.end());
    std::vector<uint8_t> named;  // a script tag that names itself already
    amf0::writeString(named, "@setDataFrame");
    named.insert(named.end(), script.begin(), script.end());
    const auto withName = tag(18, 0, named);
    return {{"seed-file-with-header", std::string(run.begin(), run.end())},
            {"seed-named-script-tag", std::string(withName.begin(), withName.end())}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hv::fuzz::writeSeedsIfAsked(seeds);
    setLogLevel(LogLevel::Error);
    hv::fuzz::silencePlatformLog();
    // The recorded conversation starts with rtmp_session's options byte.
    std::ifstream in(HV_FUZZ_CORPUS "/rtmp_session/nginx-publish", std::ios::binary);
    gServer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (gServer.size() < 2) brokenPromise("the recorded nginx conversation is missing");
    gServer.erase(gServer.begin());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RtmpSocket::setConnector(openConnection, nullptr);
    {
        RtmpConnection c;
        if (!c.setupUrl("rtmp://fuzz.invalid/live")) brokenPromise("the address was refused");
        c.addStream("fuzz");
        c.setTimeout(1);
        size_t sent = 0;
        c.setSendHook(countBytes, &sent);
        if (!c.connect() || !c.connectStream()) brokenPromise("publishing failed: %s", c.lastError().c_str());
        sent = 0;
        const bool ok = c.writeFlvTags(data, size);
        const Walk walk = walkTags({data, size});
        if (ok != walk.whole) brokenPromise("the tags were %s", ok ? "sent though they are not whole" : "refused");
        if (!ok && c.lastError().empty()) brokenPromise("the tags were refused without saying why");
        if (ok && sent < walk.bodyBytes) brokenPromise("%zu bytes sent for %zu bytes of bodies", sent, walk.bodyBytes);
        c.close();
    }
    RtmpSocket::setConnector(nullptr, nullptr);
    return 0;
}
