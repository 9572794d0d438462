/*
 * Plays the server side of RTMP publishing on a loopback port, for one client at a time on a
 * single thread. That thread accepts a connection, does the handshake, joins chunks into messages,
 * notes them in mLog and answers connect, createStream and publish. Tests look at copies of the
 * log, which mLock guards, and wait by polling it. The stop flag ends both the accept loop and a
 * blocked read, so the destructor can join the thread.
 */
#include "tests/support/RtmpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

namespace hv::test {
namespace {

using Bytes = std::vector<uint8_t>;
// The two pings carry different values, so an entry in mLog.pongs shows which of them the client
// answered.
constexpr uint32_t kFirstPing = 0x01020304;
constexpr uint32_t kMediaPing = 0x0A0B0C0D;

// ---- A minimal AMF0 of its own: enough for the commands a publisher sends.
struct Amf {
    // A Boolean keeps its byte in `number`, and markers 5 and 6 both become Null.
    enum Kind { Number, Boolean, String, Object, Null, Other } kind = Null;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, Amf>> props;
    // The first property of that name wins. A missing one and one that is not a string both give
    // an empty text, so callers cannot tell them apart.
    std::string get(const std::string& name) const {
        for (const auto& [k, v] : props)
            if (k == name) return v.text;
        return {};
    }
};

// Reads one value and moves p past it, so calls in a row walk through a message body. On false, p
// may stand in the middle of a value and reading must not go on. The depth limit bounds the
// recursion that nested objects cause.
bool readAmf(const uint8_t*& p, const uint8_t* end, Amf& out, int depth = 0) {
    if (p >= end || depth > 8) return false;
    uint8_t marker = *p++;
    // A two-byte length, high byte first, then the text: 00 03 61 70 70 gives "app". Object keys
    // use the same form without a marker, which is why this is separate from the marker switch.
    auto str16 = [&](std::string& s) {
        if (end - p < 2) return false;
        size_t n = size_t(p[0]) << 8 | p[1];
        p += 2;
        if (size_t(end - p) < n) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    };
    switch (marker) {
    case 0: {
        if (end - p < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
        p += 8;
        out.kind = Amf::Number;
        out.number = std::bit_cast<double>(bits);
        return true;
    }
    case 1:
        if (p >= end) return false;
        out.kind = Amf::Boolean;
        out.number = *p++;
        return true;
    case 2:
        out.kind = Amf::String;
        return str16(out.text);
    case 5:
    case 6:
        out.kind = Amf::Null;
        return true;
    case 8:
        // The four-byte count is skipped, not used: the entries end with the same end mark as a
        // plain object's.
        if (end - p < 4) return false;
        p += 4;
        [[fallthrough]];
    case 3:
        out.kind = Amf::Object;
        for (;;) {
            // The end mark is an empty key followed by 9. It has to be looked for before a key is
            // read, or 00 00 would pass as an empty key and 9 would fail as an unknown marker.
            if (end - p >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 9) {
                p += 3;
                return true;
            }
            std::string key;
            Amf value;
            if (!str16(key) || !readAmf(p, end, value, depth + 1)) return false;
            out.props.emplace_back(key, value);
        }
    // The length of an unknown type is not known, so it cannot be skipped; the enclosing object
    // fails with it.
    default:
        return false;
    }
}

// The length has two bytes, so the text must be shorter than 65536 bytes.
void putString(Bytes& b, const std::string& s) {
    b.push_back(2);
    b.push_back(uint8_t(s.size() >> 8));
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// The double's bits go out high byte first: 1.0 becomes 3F F0 and six zero bytes.
void putNumber(Bytes& b, double v) {
    b.push_back(0);
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(bits >> s));
}

// Keys are written without a marker, values as strings with one; 0 0 9 closes the object.
void putObject(Bytes& b, const std::vector<std::pair<std::string, std::string>>& props) {
    b.push_back(3);
    for (const auto& [k, v] : props) {
        b.push_back(uint8_t(k.size() >> 8));
        b.push_back(uint8_t(k.size()));
        b.insert(b.end(), k.begin(), k.end());
        putString(b, v);
    }
    b.insert(b.end(), {0, 0, 9});
}

void putU32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The 16 digest bytes become 24 characters, which fit `out` with the closing zero that
// EVP_EncodeBlock adds but does not count in n.
std::string md5Base64(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    unsigned char out[64] = {};
    int n = EVP_EncodeBlock(out, digest, int(size));
    return std::string(reinterpret_cast<char*>(out), size_t(n));
}

// "live?authmod=adobe&user=bob" gives authmod=adobe and user=bob. Each pair is split at its first
// '=', so the '=' padding of a Base64 value survives. Nothing is percent-decoded, and a repeated
// key keeps its last value.
std::map<std::string, std::string> queryOf(const std::string& app) {
    std::map<std::string, std::string> q;
    size_t at = app.find('?');
    if (at == std::string::npos) return q;
    std::string rest = app.substr(at + 1);
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t amp = rest.find('&', pos);
        if (amp == std::string::npos) amp = rest.size();
        std::string pair = rest.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        q[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        pos = amp + 1;
    }
    return q;
}

struct Msg {
    uint8_t type = 0;
    uint32_t timestamp = 0;
    uint32_t streamId = 0;
    Bytes body;
};

// One client connection: blocking reads that give up when the server stops.
class Peer {
public:
    // The descriptor stays the caller's to close, and `stop` is held by reference, so it must
    // outlive the peer.
    Peer(int fd, const std::atomic<bool>& stop) : mFd(fd), mStop(stop) {}

    // Nothing is consumed until all n bytes have arrived. A null `out` skips them.
    bool take(size_t n, uint8_t* out) {
        while (mIn.size() - mOff < n) {
            if (!fill()) return false;
        }
        if (out) std::memcpy(out, mIn.data() + mOff, n);
        mOff += n;
        return true;
    }

    // Reads up to four bytes, high byte first. Once `ok` is false, later calls read nothing and
    // give 0, so a caller can read several fields and check `ok` once.
    uint32_t takeBig(size_t n, bool& ok) {
        uint8_t b[4] = {};
        ok = ok && take(n, b);
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | b[i];
        return v;
    }

    // Takes chunks until one of them completes a message. Chunks of different streams may be
    // interleaved, so each stream's header and partial body stay in mStreams between calls.
    bool readMessage(Msg& m) {
        for (;;) {
            bool ok = true;
            uint8_t b0 = uint8_t(takeBig(1, ok));
            if (!ok) return false;
            int fmt = b0 >> 6;
            // 0 and 1 in the low six bits announce a longer id: after 0, a byte of 10 means 74;
            // after 1, the bytes 10 and 1 mean 64 + 10 + 256 = 330.
            uint32_t csid = b0 & 63;
            if (csid == 0)
                csid = 64 + takeBig(1, ok);
            else if (csid == 1) {
                uint8_t two[2];
                ok = ok && take(2, two);
                csid = 64 + two[0] + 256u * two[1];
            }
            Stream& s = mStreams[csid];
            uint32_t field = 0;
            // Format 0 carries every field, 1 leaves out the stream id, 2 has only the time and 3
            // nothing. What is left out keeps its value from the stream's previous chunk.
            if (fmt < 3) field = takeBig(3, ok);
            if (fmt <= 1) {
                s.length = takeBig(3, ok);
                s.type = uint8_t(takeBig(1, ok));
            }
            if (fmt == 0) {
                // The stream id is the one header field with its low byte first.
                uint8_t le[4] = {};
                ok = ok && take(4, le);
                s.streamId = le[0] | le[1] << 8 | le[2] << 16 | uint32_t(le[3]) << 24;
            }
            // 0xFFFFFF says that the real time follows in four more bytes. Format 3 chunks repeat
            // those bytes if the last header had them; they must be taken here too, or they would
            // end up in the body.
            bool ext = fmt < 3 ? field == 0xFFFFFF : s.extended;
            if (ext) {
                uint32_t v = takeBig(4, ok);
                if (fmt < 3) field = v;
            }
            if (!ok) return false;
            // A format 3 chunk continues a partial message, or starts a new one with the old
            // header when none is pending. This has to be settled before the body grows below.
            bool fresh = fmt < 3 || s.partial.empty();
            if (fmt < 3) s.partial.clear();
            // Format 0 sets the time and the others add to it: 1000, then a delta of 20, gives
            // 1020, and a new message in format 3 gives 1040. A continuing chunk leaves the time
            // alone.
            if (fmt == 0)
                s.timestamp = s.delta = field;
            else if (fmt < 3)
                s.timestamp += (s.delta = field);
            else if (fresh)
                s.timestamp += s.delta;
            s.extended = ext;
            // With chunks of 128, a body of 300 bytes arrives as 128, 128 and 44. An empty body is
            // complete at once.
            size_t part = std::min<size_t>(mInChunk, s.length - s.partial.size());
            size_t at = s.partial.size();
            s.partial.resize(at + part);
            if (!take(part, s.partial.data() + at)) return false;
            if (s.partial.size() == s.length) {
                m.type = s.type;
                m.timestamp = s.timestamp;
                m.streamId = s.streamId;
                m.body = std::move(s.partial);
                // An empty `partial` is what marks the next format 3 chunk as a new message.
                s.partial.clear();
                return true;
            }
        }
    }

    // The chunk stream id shares one byte with the format, so it must be from 2 to 63. The time
    // sent is 0. With chunks of 128, a body of 200 bytes goes out as 12 + 128 and 1 + 72 bytes,
    // 213 in all. The loop runs at least once, so an empty body still gets its header.
    void send(uint8_t type, uint32_t csid, uint32_t streamId, const Bytes& body) {
        Bytes out;
        size_t sent = 0;
        do {
            if (sent == 0) {
                out.push_back(uint8_t(csid));
                out.insert(out.end(), {0, 0, 0});
                out.insert(out.end(), {uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())});
                out.push_back(type);
                out.insert(out.end(), {uint8_t(streamId), uint8_t(streamId >> 8), uint8_t(streamId >> 16),
                                       uint8_t(streamId >> 24)});
            } else {
                out.push_back(uint8_t(0xC0 | csid));
            }
            size_t part = std::min<size_t>(mOutChunk, body.size() - sent);
            out.insert(out.end(), body.begin() + sent, body.begin() + sent + part);
            sent += part;
        } while (sent < body.size());
        sendRaw(out);
    }

    // An error drops the rest silently; callers learn of a lost client from their next read.
    // MSG_NOSIGNAL keeps a closed connection from ending the test process with SIGPIPE.
    void sendRaw(const Bytes& out) {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::send(mFd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // Writes name, transaction number, an optional null and one object of strings. Answers of
    // another shape are put together in serve.
    void command(uint32_t csid, uint32_t streamId, const std::string& name, double tx,
                 const std::vector<std::pair<std::string, std::string>>& info, bool nullFirst = true) {
        Bytes b;
        putString(b, name);
        putNumber(b, tx);
        if (nullFirst) b.push_back(5);
        putObject(b, info);
        send(20, csid, streamId, b);
    }

    // A size of 0 would let readMessage take no body bytes and never finish a message.
    void setInChunk(uint32_t size) { mInChunk = size ? size : 1; }
    // Call this after the message that announces the size; the size must not be 0, or send would
    // not advance.
    void setOutChunk(uint32_t size) { mOutChunk = size; }

private:
    // Waits in steps of 100 ms so that a stop is noticed soon. False means stopped, closed by the
    // client or failed.
    bool fill() {
        while (!mStop) {
            pollfd p{mFd, POLLIN, 0};
            int r = ::poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) return false;
            if (r <= 0) continue;
            uint8_t buffer[65536];
            ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            // The buffer is emptied only when all of it was taken, so mOff still points at the
            // first unread byte otherwise.
            if (mOff == mIn.size()) {
                mIn.clear();
                mOff = 0;
            }
            mIn.insert(mIn.end(), buffer, buffer + n);
            return true;
        }
        return false;
    }

    struct Stream {
        uint32_t timestamp = 0, delta = 0, length = 0, streamId = 0;
        uint8_t type = 0;
        bool extended = false;
        Bytes partial;
    };
    int mFd;
    const std::atomic<bool>& mStop;
    Bytes mIn;
    size_t mOff = 0;
    std::map<uint32_t, Stream> mStreams;
    // RTMP starts with chunks of 128 bytes in both directions until a side announces another size.
    uint32_t mInChunk = 128;
    uint32_t mOutChunk = 128;
};

// A refused client comes back on a new connection and no login state is kept between them, so
// these values must be the same for each connection.
const char* kSalt = "c2FsdHlzYWx0";
const char* kChallenge = "Y2hhbGxlbmdl";
const char* kOpaque = "b3BhcXVlMTIz";

}  // namespace

// The port is left at 0, so the system picks a free one and getsockname tells which. If a step
// fails, no thread starts and mPort is not set.
RtmpTestServer::RtmpTestServer(RtmpTestServerOptions options) : mOptions(std::move(options)) {
    sockaddr_storage storage{};
    socklen_t len;
    if (mOptions.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    mListenFd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(mListenFd, 8) != 0 ||
        ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
        return;
    mPort = ntohs(mOptions.ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // A silent server only listens: the system completes a client's connection, but no byte is
    // ever answered.
    if (!mOptions.silent) mThread = std::thread([this] { run(); });
}

// The thread uses mListenFd until it ends, so the descriptor is closed only after the join.
RtmpTestServer::~RtmpTestServer() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mListenFd >= 0) ::close(mListenFd);
}

std::string RtmpTestServer::url(const std::string& app) const {
    return std::string(mOptions.ipv6 ? "rtmp://[::1]:" : "rtmp://127.0.0.1:") + std::to_string(mPort) + "/" + app;
}

RtmpTestServerLog RtmpTestServer::log() const {
    std::lock_guard lock(mLock);
    return mLog;
}

// Counts connections since the server was made, not since this call. The deadline is checked
// first, so a wait of 0 seconds gives false.
bool RtmpTestServer::waitForFinishedConnections(int count, double seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (log().finishedConnections >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool RtmpTestServer::waitForMediaPing(double seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (log().pingAfterMediaSent) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A second client waits in the listen queue until the first is done. The finished count goes up
// after the close, when that connection adds nothing more to the log.
void RtmpTestServer::run() {
    while (!mStop) {
        pollfd p{mListenFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mLock);
            ++mLog.connections;
        }
        serve(fd);
        ::close(fd);
        std::lock_guard lock(mLock);
        ++mLog.finishedConnections;
    }
}

void RtmpTestServer::serve(int fd) {
    Peer peer(fd, mStop);
    // Handshake: S2 echoes C1; C2 must echo S1.
    Bytes c0c1(1537), c2(1536);
    if (!peer.take(c0c1.size(), c0c1.data())) return;
    // S0, S1 and S2 in one block: S1 starts at 1 and S2 at 1537. The first eight bytes of S1 stay
    // 0 and the rest get a pattern, so a C2 of zeros does not count as an echo.
    Bytes s0s1s2(1 + 1536 + 1536, 0);
    s0s1s2[0] = 3;
    for (size_t i = 9; i < 1537; ++i) s0s1s2[i] = uint8_t(i * 7 + 1);
    std::copy(c0c1.begin() + 1, c0c1.end(), s0s1s2.begin() + 1537);
    peer.sendRaw(s0s1s2);
    if (!peer.take(c2.size(), c2.data())) return;
    {
        std::lock_guard lock(mLock);
        // A wrong echo is only noted; the session goes on.
        mLog.handshakeOk = c0c1[0] == 3 && std::equal(c2.begin(), c2.end(), s0s1s2.begin() + 1);
    }

    Msg m;
    while (peer.readMessage(m)) {
        // Held for the whole message, answers included, so log() never shows a half-noted message.
        // It is released on each `continue`.
        std::unique_lock lock(mLock);
        switch (m.type) {
        case 1:
            if (m.body.size() >= 4) {
                mLog.clientChunkSize = uint32_t(m.body[0]) << 24 | m.body[1] << 16 | m.body[2] << 8 | m.body[3];
                // Must be set before the next read, as the client's following chunks are already
                // cut to the new size.
                peer.setInChunk(mLog.clientChunkSize);
            }
            continue;
        case 3:
            if (m.body.size() >= 4)
                mLog.acknowledgements.push_back(uint32_t(m.body[0]) << 24 | m.body[1] << 16 | m.body[2] << 8 |
                                                m.body[3]);
            continue;
        case 4:
            // A two-byte event type comes first, then the four-byte value the client sends back.
            if (m.body.size() >= 6 && m.body[1] == 7)
                mLog.pongs.push_back(uint32_t(m.body[2]) << 24 | m.body[3] << 16 | m.body[4] << 8 | m.body[5]);
            continue;
        case 5:
            if (m.body.size() >= 4)
                mLog.clientWindowAckSize = uint32_t(m.body[0]) << 24 | m.body[1] << 16 | m.body[2] << 8 | m.body[3];
            continue;
        case 8:
        case 9:
            mLog.mediaSizes.push_back(m.body.size());
            mLog.mediaTimestamps.push_back(m.timestamp);
            // The flag lives in the shared log, so this ping is sent once per server, not once per
            // connection.
            if (mOptions.pingAfterFirstMedia && !mLog.pingAfterMediaSent) {
                Bytes ping{0, 6};
                putU32(ping, kMediaPing);
                peer.send(4, 2, 0, ping);
                mLog.pingAfterMediaSent = true;
            }
            continue;
        case 18: {
            const uint8_t* p = m.body.data();
            Amf first;
            // An unreadable message is noted as "?", so there is one entry for each data message.
            mLog.dataFirstStrings.push_back(readAmf(p, p + m.body.size(), first) ? first.text : "?");
            continue;
        }
        case 20:
            break;
        default:
            continue;
        }

        const uint8_t* p = m.body.data();
        const uint8_t* end = p + m.body.size();
        Amf name, tx;
        if (!readAmf(p, end, name) || !readAmf(p, end, tx)) continue;
        std::vector<Amf> args;
        // `a` is made new each round because readAmf adds properties to what is there. The first
        // unreadable value ends the list; those before it are kept.
        for (Amf a; p < end && readAmf(p, end, a); a = Amf()) args.push_back(a);
        mLog.commands.push_back(name.text);

        if (name.text == "connect") {
            const Amf& o = args.empty() ? Amf() : args[0];
            const std::string app = o.get("app");
            mLog.connectApps.push_back(app);
            mLog.connectTcUrls.push_back(o.get("tcUrl"));
            mLog.connectFlashVers.push_back(o.get("flashVer"));
            mLog.connectTypes.push_back(o.get("type"));
            // Login takes up to three connections: without authmod the client is told to use it,
            // with only a user name it gets the salt and challenge, and then its response is
            // checked. A refusal ends the connection.
            if (!mOptions.user.empty()) {
                auto q = queryOf(app);
                std::string reject;
                if (q["authmod"] != "adobe") {
                    reject = "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ";
                } else if (q["response"].empty()) {
                    reject =
                        q["user"] == mOptions.user
                            ? std::string("[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=") +
                                  mOptions.user + "&salt=" + kSalt + "&challenge=" + kChallenge + "&opaque=" + kOpaque
                            : "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed&opaque=" +
                                  std::string(kOpaque);
                } else {
                    // The inner hash covers user, salt and password; the outer one covers that
                    // text, the opaque value and the challenge the client sent in its query.
                    std::string expected =
                        md5Base64(md5Base64(mOptions.user + kSalt + mOptions.password) + kOpaque + q["challenge"]);
                    if (q["response"] != expected || q["opaque"] != kOpaque || q["user"] != mOptions.user)
                        reject = "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed&opaque=" +
                                 std::string(kOpaque);
                }
                if (!reject.empty()) {
                    peer.command(
                        3, 0, "_error", tx.number,
                        {{"level", "error"}, {"code", "NetConnection.Connect.Rejected"}, {"description", reject}});
                    return;  // servers hang up after refusing a login
                }
                mLog.authAccepted = true;
            }
            if (mOptions.windowAckSize) {
                Bytes b;
                putU32(b, mOptions.windowAckSize);
                peer.send(5, 2, 0, b);
            }
            Bytes bw;
            putU32(bw, mOptions.peerBandwidth);
            bw.push_back(2);
            peer.send(6, 2, 0, bw);
            Bytes cs;
            putU32(cs, mOptions.chunkSize);
            // The announcement itself still goes out with the old size; only what follows is cut
            // to the new one.
            peer.send(1, 2, 0, cs);
            peer.setOutChunk(mOptions.chunkSize);
            if (mOptions.paddingBytes) {
                Bytes pad;
                putString(pad, "onPadding");
                pad.push_back(2);
                // The string's length field has two bytes, so the padding is capped at 65535.
                size_t n = std::min<size_t>(mOptions.paddingBytes, 0xFFFF);
                pad.push_back(uint8_t(n >> 8));
                pad.push_back(uint8_t(n));
                pad.insert(pad.end(), n, 'x');
                peer.send(18, 5, 0, pad);
            }
            if (mOptions.pingAfterConnect) {
                Bytes ping{0, 6};
                putU32(ping, kFirstPing);
                peer.send(4, 2, 0, ping);
            }
            Bytes result;
            putString(result, "_result");
            putNumber(result, tx.number);
            // This answer has two objects and no null, so it is not sent through peer.command.
            putObject(result, {{"fmsVer", "FMS/3,0,1,123"}});
            putObject(result, {{"level", "status"},
                               {"code", "NetConnection.Connect.Success"},
                               {"description", "Connection succeeded."}});
            peer.send(20, 3, 0, result);
        } else if (name.text == "createStream") {
            Bytes result;
            putString(result, "_result");
            putNumber(result, tx.number);
            result.push_back(5);
            // The new stream's id is 1, the id the publish answer below is sent on.
            putNumber(result, 1);
            peer.send(20, 3, 0, result);
        } else if (name.text == "publish") {
            // args[0] is the null that publishers send before the stream name, so the name is at 1
            // and the type at 2.
            mLog.publishName = args.size() > 1 ? args[1].text : "";
            mLog.publishType = args.size() > 2 ? args[2].text : "";
            peer.command(5, 1, "onStatus", 0,
                         {{"level", mOptions.publishLevel},
                          {"code", mOptions.publishCode},
                          {"description", mOptions.publishDescription}});
        }
        // releaseStream, FCPublish, FCUnpublish, deleteStream: noted, never answered.
    }
}

}  // namespace hv::test
