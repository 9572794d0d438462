/*
 * Runs the client side of an RTMP publishing session over one socket. connect() opens the
 * transport, does the handshake, sends the connect command and repeats all of it when the server
 * asks for a login; connectStream() then obtains a stream id and starts publishing, after which
 * sendMessage() and writeFlvTags() send media. Incoming bytes go through mReader to
 * handleControl(), and what it does not take is decoded as a command. Outgoing messages are built
 * in the shared mOut buffer and leave through deliver(). Failures are stored by fail(), which
 * returns false.
 */
#include "platform/rtmp/RtmpConnection.h"

#include <openssl/rand.h>

#include <cstring>
#include <mutex>

#include "platform/rtmp/RtmpAuth.h"
#include "platform/rtmp/RtmpLog.h"
#include "platform/foundation/ByteOrder.h"

namespace hv::rtmp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHandshakeSize = 1536;
constexpr uint8_t kRtmpVersion = 3;
constexpr uint16_t kUserControlPingRequest = 6;
constexpr uint16_t kUserControlPingResponse = 7;
constexpr int kMaxConnectAttempts = 4;  // first try, then up to three for the login exchange

// The extra authority of every connection without one of its own. A
// function-local static: it is set during other files' static initialisation
// (the test hooks), before a namespace-scope string would have been constructed.
struct DefaultCa {
    std::mutex lock;
    std::string file;
};
DefaultCa& defaultCa() {
    static DefaultCa ca;
    return ca;
}
std::atomic<RtmpConnection::ConnectCheck> gConnectCheck{nullptr};

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Server descriptions can carry login data after a '?': never show that part.
std::string withoutQuery(const std::string& text) {
    size_t q = text.find('?');
    return q == std::string::npos ? text : text.substr(0, q) + "?***";
}

// Yields "code (description)", or whichever of the two is there, so callers can append it to a
// message without checking for a missing object.
std::string describeStatus(const amf0::Value* info) {
    if (!info) return "no details";
    std::string code = info->stringAt("code");
    std::string description = withoutQuery(info->stringAt("description"));
    if (code.empty()) return description.empty() ? "no details" : description;
    return description.empty() ? code : code + " (" + description + ")";
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), int(raw.size()));
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Login names go into a query: keep them readable but unable to add parameters.
std::string queryEscape(const std::string& text) {
    std::string out;
    // The character has to be unsigned: isalnum() is undefined for negative values, and %02X would
    // print a negative char with too many digits. As an example, "a&b" becomes "a%26b".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

}  // namespace

RtmpConnection::RtmpConnection() = default;

RtmpConnection::~RtmpConnection() { close(); }

void RtmpConnection::setDefaultExtraCaFile(const std::string& path) {
    DefaultCa& ca = defaultCa();
    std::lock_guard lock(ca.lock);
    ca.file = path;
}

void RtmpConnection::setConnectCheck(ConnectCheck check) { gConnectCheck = check; }

void RtmpConnection::addAuth(const std::string& login, const std::string& password) {
    mLogin = login;
    mPassword = password;
}

std::string RtmpConnection::scrubbed(std::string text) const {
    // Servers may quote the stream name back in their descriptions.
    for (const std::string* secret : {&mStreamName, &mPlayPath, &mLogin, &mPassword}) {
        // Shorter values, the empty one included, would match all over the text and make it
        // unreadable.
        if (secret->size() < 3) continue;
        // The search goes on behind the three stars just written, so a value that itself matches
        // them cannot loop forever.
        for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
            text.replace(at, secret->size(), "***");
    }
    return text;
}

// Common end of the failing paths: the text is scrubbed once, then stored and logged in that form.
// The result is false so that a caller can fail and return in one statement.
bool RtmpConnection::fail(ErrorCode code, const std::string& text) {
    mError = makeError(code, scrubbed(text));
    rtmpLog(LogLevel::Error, "RTMP: %s", mError.message.c_str());
    return false;
}

bool RtmpConnection::fail(const SocketError& error) {
    mTimedOut = error.timedOut();
    return fail(error.code, error.text);
}

bool RtmpConnection::setupUrl(const std::string& text) {
    mUrl = parseRtmpUrl(text);
    if (!mUrl) return fail(ErrorCode::BadAddress, "not a usable rtmp:// or rtmps:// address");
    mPlayPath = mUrl->playPath;
    rtmpLog(LogLevel::Debug, "RTMP: set up %s", maskedUrl(*mUrl).c_str());
    return true;
}

// ---------------------------------------------------------------- connecting

void RtmpConnection::dropSocket() {
    // Only what belongs to one connection is cleared here. The address, the login and mAuthQuery
    // stay, since connect() drops the socket between login attempts and needs them for the next.
    mSocket.close();
    mConnected = false;
    mPublishing = false;
    mStreamId = 0;
}

// Brings up a fresh connection as far as the finished handshake. Chunk sizes, header memory and
// byte counts are reset first, because a new connection starts from the defaults and every login
// attempt comes through here.
bool RtmpConnection::openTransport() {
    dropSocket();
    mWriter.reset();
    mWriter.setChunkSize(kDefaultChunkSize);
    mReader.reset();
    mIncomingBroken = false;
    mBytesReceived = mBytesAcknowledged = 0;
    mServerWindow = 0;
    mWindowAckSent = 0;

    SocketError error;
    // Read once into a local, since another thread may change the pointer between the null test
    // and the call.
    const ConnectCheck check = gConnectCheck;
    if (check && !RtmpSocket::hasConnector() && !check(mUrl->scheme(), mUrl->host))
        return fail(SocketError{ErrorCode::ConnectionFailed, "connection to " + mUrl->host + " refused before it opened"});
    if (!mSocket.open(mUrl->host, mUrl->port, mTimeoutMs, mNoDelay, error)) return fail(error);
    if (mUrl->tls) {
        // The connection's own file wins over the shared default. The default is copied under its
        // lock so that the lock is not held while TLS starts.
        std::string caFile = mExtraCaFile;
        if (caFile.empty()) {
            DefaultCa& ca = defaultCa();
            std::lock_guard lock(ca.lock);
            caFile = ca.file;
        }
        if (!mSocket.startTls(mUrl->host, caFile, error)) {
            dropSocket();
            return fail(error);
        }
    }
    mConnected = true;
    if (!handshake()) {
        dropSocket();
        return false;
    }
    return true;
}

// Loops because one read may return only part of the data, and asks for no more than is missing,
// so bytes that follow the handshake are left for mReader.
bool RtmpConnection::readExact(uint8_t* buffer, size_t size) {
    size_t have = 0;
    while (have < size) {
        SocketError error;
        long n = mSocket.readSome(buffer + have, size - have, error);
        if (n == 0) return fail(ErrorCode::ConnectionLost, "the server closed the connection during the handshake");
        if (n < 0) return fail(error);
        have += size_t(n);
    }
    mBytesReceived += size;
    return true;
}

bool RtmpConnection::handshake() {
    // C0: version. C1: time, four zero bytes (the plain handshake), random bytes.
    Bytes c0c1(1 + kHandshakeSize, 0);
    c0c1[0] = kRtmpVersion;
    // Index 0 is the version, 1 to 4 the time (left zero), 5 to 8 the zero bytes; random data
    // fills the 1528 bytes from index 9.
    RAND_bytes(c0c1.data() + 9, int(kHandshakeSize - 8));
    if (!deliver(c0c1)) return false;

    Bytes s0s1(1 + kHandshakeSize);
    if (!readExact(s0s1.data(), s0s1.size())) return false;
    if (s0s1[0] != kRtmpVersion)
        return fail(ErrorCode::ProtocolError,
                    "the server answered the handshake with RTMP version " + std::to_string(s0s1[0]) + " (3 expected)");

    // C2 echoes S1.
    Bytes c2(s0s1.begin() + 1, s0s1.end());
    if (!deliver(c2)) return false;

    // S2 has no version byte in front, so its random part starts at 8 where that of the sent block
    // starts at 9.
    Bytes s2(kHandshakeSize);
    if (!readExact(s2.data(), s2.size())) return false;
    // S2 should echo C1's random part. Servers that answer with a digest form
    // still work, so a difference is only worth a warning.
    if (std::memcmp(s2.data() + 8, c0c1.data() + 9, kHandshakeSize - 8) != 0)
        rtmpLog(LogLevel::Warning, "RTMP: the server's handshake reply does not echo ours");
    return true;
}

// An application that already has a query gets the login appended with '&': "live" becomes
// "live?authmod=adobe...", while "live?a=1" becomes "live?a=1&authmod=adobe...".
std::string RtmpConnection::appWithAuth(const std::string& base) const {
    if (mAuthQuery.empty()) return base;
    return base + (base.find('?') == std::string::npos ? "?" : "&") + mAuthQuery;
}

bool RtmpConnection::sendConnect() {
    std::vector<amf0::Property> props{
        {"app", amf0::Value::makeString(appWithAuth(mUrl->app))},
        {"type", amf0::Value::makeString("nonprivate")},
        {"flashVer", amf0::Value::makeString(mUserAgent)},
        {"tcUrl", amf0::Value::makeString(appWithAuth(mUrl->tcUrl))},
    };
    return sendCommand("connect", 1, {amf0::Value::makeObject(std::move(props))});
}

// Each round is a complete connection, because the server refuses on one connection and takes the
// login on the next. A login can need three rounds: a plain connect, one with the user name, and
// one with the computed response. Success leaves an open session without a stream; connectStream()
// is the next call.
bool RtmpConnection::connect() {
    mTimedOut = false;
    clearError();
    if (!mUrl) return fail(ErrorCode::BadAddress, "no address was set up");
    mAuthStage = 0;
    mAuthQuery.clear();
    rtmpLog(LogLevel::Info, "RTMP: connecting to %s", maskedUrl(*mUrl).c_str());

    for (int attempt = 0; attempt < kMaxConnectAttempts; ++attempt) {
        if (!openTransport()) return false;
        // The writer switches only after the announcement has been sent, because the server reads
        // chunks by the old size until then.
        if (mAnnounceChunkSize) {
            Bytes body;
            appendBigEndian(body, mOutChunkSize, 4);
            if (!sendControl(MessageType::SetChunkSize, body)) {
                dropSocket();
                return false;
            }
            mWriter.setChunkSize(mOutChunkSize);
        }
        Command reply;
        if (!sendConnect() || !waitForReply(1, reply)) {
            dropSocket();
            return false;
        }
        if (reply.name == "_result") {
            rtmpLog(LogLevel::Info, "RTMP: connected to %s", maskedUrl(*mUrl).c_str());
            return true;
        }
        const amf0::Value* info = reply.info();
        std::string description = info ? info->stringAt("description") : std::string();
        dropSocket();
        if (!prepareLoginRetry(description)) {
            // No stored error means the refusal did not ask for this kind of login, so the
            // server's own words are reported. Otherwise prepareLoginRetry() has already set a
            // more exact error, which must not be overwritten.
            if (mError.code == 0)
                fail(ErrorCode::ConnectRefused, "the server refused the connection: " + describeStatus(info));
            return false;
        }
        rtmpLog(LogLevel::Info, "RTMP: the server asks for a login; connecting again (step %d)", mAuthStage);
    }
    return fail(ErrorCode::LoginRefused, "the server refused the login: authentication failed");
}

// Decides from the refusal text whether another connect makes sense. True means mAuthQuery and
// mAuthStage are ready for it; false means giving up, with an error set unless the text does not
// ask for this kind of login.
bool RtmpConnection::prepareLoginRetry(const std::string& description) {
    clearError();
    if (description.find("authmod=adobe") == std::string::npos) return false;
    if (mLogin.empty())
        return fail(ErrorCode::LoginRequired, "the server requires a login (authmod=adobe) and none was given");
    if (description.find("reason=authfailed") != std::string::npos)
        return fail(ErrorCode::LoginRefused, "the server refused the login: authentication failed");

    size_t needAuth = description.find("?reason=needauth");
    if (needAuth != std::string::npos) {
        // Stage 2 means a computed response was already sent; a new challenge after it counts as a
        // refusal, which keeps the exchange from going round.
        if (mAuthStage >= 2)
            return fail(ErrorCode::LoginRefused, "the server refused the login: authentication failed");
        // The text after the '?' is read as a query. operator[] gives an empty string for a
        // missing name, which the test below catches: the salt is required, and at least one of
        // challenge and opaque.
        auto params = parseQueryParameters(description.substr(needAuth + 1));
        const std::string salt = params["salt"];
        const std::string challenge = params["challenge"];
        const std::string opaque = params["opaque"];
        if (salt.empty() || (challenge.empty() && opaque.empty()))
            return fail(ErrorCode::ProtocolError, "the server's login challenge is incomplete");
        const std::string clientChallenge = randomHex(4);
        const std::string response = adobeAuthResponse(mLogin, mPassword, salt, opaque, challenge, clientChallenge);
        mAuthQuery = "authmod=adobe&user=" + queryEscape(mLogin) + "&challenge=" + clientChallenge +
                     "&response=" + response + (opaque.empty() ? "" : "&opaque=" + opaque);
        mAuthStage = 2;
        return true;
    }
    // A first refusal may name the method without giving a challenge. The next connect then
    // carries the user name alone; a second refusal of this kind falls through to the error.
    if (mAuthStage == 0) {
        mAuthQuery = "authmod=adobe&user=" + queryEscape(mLogin);
        mAuthStage = 1;
        return true;
    }
    return fail(ErrorCode::LoginRefused, "the server refused the login: authentication failed");
}

// Needs an open session from connect(). Asks for a stream id, publishes on it and returns true
// once the server confirms; the two waits each have their own limit of mTimeoutMs.
bool RtmpConnection::connectStream() {
    clearError();
    if (!isConnected()) return fail(ErrorCode::ConnectionLost, "not connected");
    const std::string name = publishName();
    if (name.empty()) return fail(ErrorCode::BadAddress, "no stream to publish: add the stream key");

    auto null = amf0::Value::makeNull();
    auto nameValue = amf0::Value::makeString(name);
    // Servers need not answer releaseStream and FCPublish (some never do): no waiting for them.
    if (!sendCommand("releaseStream", 2, {null, nameValue}) || !sendCommand("FCPublish", 3, {null, nameValue}) ||
        !sendCommand("createStream", 4, {null}))
        return false;

    // Answers to transactions 2 and 3 may arrive first; waitForReply() passes over them because
    // their number is not 4.
    Command reply;
    if (!waitForReply(4, reply)) return false;
    if (reply.name != "_result")
        return fail(ErrorCode::StreamRefused, "the server refused to create a stream: " + describeStatus(reply.info()));
    // Stream ids are 32-bit; NaN fails the range test too.
    if (reply.args.size() < 2 || !reply.args[1].isNumber() ||
        !(reply.args[1].number >= 0 && reply.args[1].number <= 4294967295.0))
        return fail(ErrorCode::ProtocolError, "the server's createStream answer has no stream id");
    // The test above has to come first, since converting a double outside the 32-bit range is
    // undefined.
    mStreamId = uint32_t(reply.args[1].number);

    if (!sendCommand("publish", 5, {null, nameValue, amf0::Value::makeString("live")}, mStreamId,
                     kStreamCommandChunkStream))
        return false;

    // Fixed before the loop, so other messages coming in do not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(mTimeoutMs);
    for (;;) {
        Command command;
        if (!readCommand(command, deadline)) {
            // A server that hangs up instead of answering refuses the stream.
            if (lastErrorCode() == ErrorCode::ConnectionLost)
                return fail(ErrorCode::StreamRefused, "publishing was refused: " + mError.message);
            return false;
        }
        if (command.name == "onStatus") {
            const amf0::Value* info = command.info();
            std::string code = info ? info->stringAt("code") : std::string();
            std::string level = info ? info->stringAt("level") : std::string();
            // Only this code counts as success. Other statuses are passed over unless their level
            // is "error".
            if (code == "NetStream.Publish.Start") {
                mPublishing = true;
                rtmpLog(LogLevel::Info, "RTMP: publishing stream %s on stream id %u", maskSecret(name).c_str(),
                        mStreamId);
                return true;
            }
            if (level == "error")
                return fail(ErrorCode::StreamRefused, "publishing was refused: " + describeStatus(info));
        } else if (command.name == "_error" && command.transaction == 5) {
            // 5 is the number publish was sent with; a late error for an earlier command, such as
            // FCPublish with 3, does not end the wait.
            return fail(ErrorCode::StreamRefused, "publishing was refused: " + describeStatus(command.info()));
        } else if (command.name == "close") {
            return fail(ErrorCode::StreamRefused, "the server closed the session: " + describeStatus(command.info()));
        }
    }
}

// ---------------------------------------------------------------- receiving

void RtmpConnection::noteReceived(size_t bytes) {
    mBytesReceived += bytes;
    // Acknowledges as soon as a full window has come in since the last acknowledgement. With a
    // window of 5000 and totals of 4000, 5200 and 9000 only the second sends one, and the next is
    // due at 10200. A window of 0, the state before the server names one, sends none.
    if (mServerWindow > 0 && mBytesReceived - mBytesAcknowledged >= mServerWindow) {
        Bytes body;
        appendBigEndian(body, uint32_t(mBytesReceived), 4);
        mBytesAcknowledged = mBytesReceived;
        sendControl(MessageType::Acknowledgement, body);
    }
}

// Messages already buffered are handed out first, even past the deadline; the socket is read only
// when mReader needs more. The deadline is tested between reads.
bool RtmpConnection::readMessage(Message& message, Clock::time_point deadline) {
    uint8_t buffer[16384];
    for (;;) {
        switch (mReader.next(message)) {
        case ChunkReader::Result::Message:
            return true;
        case ChunkReader::Result::Error:
            return fail(ErrorCode::ProtocolError, "the server sent a malformed message: " + mReader.error());
        case ChunkReader::Result::NeedMore:
            break;
        }
        if (Clock::now() >= deadline) {
            mTimedOut = true;
            return fail(ErrorCode::TimedOut, "the server did not answer in time");
        }
        SocketError error;
        long n = mSocket.readSome(buffer, sizeof buffer, error);
        if (n == 0) {
            dropSocket();
            return fail(ErrorCode::ConnectionLost, "the server closed the connection");
        }
        if (n < 0) return fail(error);
        mReader.append(buffer, size_t(n));
        noteReceived(size_t(n));
    }
}

// True means the message is dealt with, false that it is a command the caller should decode.
// Control bodies too short for their fields are ignored rather than reported.
bool RtmpConnection::handleControl(const Message& m) {
    const auto type = MessageType(m.type);
    const uint8_t* b = m.body.data();
    const size_t n = m.body.size();
    switch (type) {
    case MessageType::SetChunkSize:
        if (n >= 4) {
            uint32_t size = u32(b) & 0x7FFFFFFF;
            mReader.setChunkSize(size ? size : 1);
            rtmpLog(LogLevel::Debug, "RTMP: the server's chunk size is %u", size);
        }
        return true;
    case MessageType::Abort:
        if (n >= 4) mReader.abort(u32(b));
        return true;
    case MessageType::WindowAckSize:
        if (n >= 4) mServerWindow = u32(b);
        return true;
    case MessageType::SetPeerBandwidth:
        // Answered with our acknowledgement window when it changes.
        if (n >= 4 && u32(b) != mWindowAckSent) {
            mWindowAckSent = u32(b);
            Bytes body;
            appendBigEndian(body, mWindowAckSent, 4);
            sendControl(MessageType::WindowAckSize, body);
        }
        return true;
    case MessageType::UserControl:
        // The first two bytes are the event type; the four after them go back unchanged, so the
        // server can match the answer to its ping.
        if (n >= 6 && (uint16_t(b[0]) << 8 | b[1]) == kUserControlPingRequest) {
            Bytes body{
                uint8_t(kUserControlPingResponse >> 8), uint8_t(kUserControlPingResponse), b[2], b[3], b[4], b[5]};
            sendControl(MessageType::UserControl, body);
        }
        return true;
    case MessageType::CommandAmf0:
    case MessageType::CommandAmf3:
        return false;
    default:
        return true;  // acknowledgements, media and data from the server are not needed
    }
}

// Finds the first object that has a code, wherever it stands among the arguments. The pointer goes
// into args and is valid only as long as the command is unchanged.
const amf0::Value* RtmpConnection::Command::info() const {
    for (const auto& a : args)
        if ((a.type == amf0::Marker::Object || a.type == amf0::Marker::EcmaArray) && a.find("code")) return &a;
    return nullptr;
}

bool RtmpConnection::decodeCommand(const Message& m, Command& command) {
    std::span<const uint8_t> body(m.body);
    // An AMF3 command has one leading byte before its AMF0 values.
    if (MessageType(m.type) == MessageType::CommandAmf3 && !body.empty()) body = body.subspan(1);
    auto values = amf0::readAll(body);
    if (!values || values->size() < 2 || !(*values)[0].isString()) return false;
    command.name = (*values)[0].string;
    command.transaction = (*values)[1].number;
    // Name and transaction are taken off, so args[1] is the value behind the command object or
    // null, where connectStream() looks for the stream id.
    command.args.assign(values->begin() + 2, values->end());
    command.streamId = m.streamId;
    return true;
}

// Control messages are handled on the way, so pings are also answered while the caller waits for a
// reply.
bool RtmpConnection::readCommand(Command& command, Clock::time_point deadline) {
    Message message;
    while (readMessage(message, deadline)) {
        if (handleControl(message)) continue;
        if (decodeCommand(message, command)) return true;
        rtmpLog(LogLevel::Warning, "RTMP: skipped a command that could not be decoded");
    }
    return false;
}

// The transaction number ties a reply to its command; such small whole numbers are exact in a
// double, so == is enough. Other commands go to takeIncomingCommand() and the wait continues,
// except close, which ends it.
bool RtmpConnection::waitForReply(double transaction, Command& reply) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(mTimeoutMs);
    while (readCommand(reply, deadline)) {
        if ((reply.name == "_result" || reply.name == "_error") && reply.transaction == transaction) return true;
        if (reply.name == "close")
            return fail(ErrorCode::ConnectRefused, "the server closed the session: " + describeStatus(reply.info()));
        takeIncomingCommand(reply);
    }
    return false;
}

void RtmpConnection::takeIncomingCommand(const Command& command) {
    if (command.name == "onStatus") {
        const amf0::Value* info = command.info();
        if (info && info->stringAt("level") == "error") {
            // Stores the error for the caller to find later; nothing is returned and the session
            // is left as it is.
            fail(ErrorCode::StreamRefused, "the server reported " + describeStatus(info));
        } else {
            rtmpLog(LogLevel::Debug, "RTMP: status %s", scrubbed(describeStatus(info)).c_str());
        }
    } else {
        rtmpLog(LogLevel::Debug, "RTMP: the server sent %s", scrubbed(command.name).c_str());
    }
}

// Run by sendMessage() before each message, so that pings and acknowledgements are also handled
// while media goes out. One call reads at most 16 times 16384 bytes, which is 262144.
void RtmpConnection::serviceIncoming() {
    if (mIncomingBroken || !isConnected()) return;
    uint8_t buffer[16384];
    // Bounded: a server flooding us must not keep the sender here.
    for (int round = 0; round < 16; ++round) {
        long n = mSocket.readAvailable(buffer, sizeof buffer);
        if (n <= 0) break;
        mReader.append(buffer, size_t(n));
        noteReceived(size_t(n));
    }
    Message message;
    for (;;) {
        auto r = mReader.next(message);
        if (r == ChunkReader::Result::NeedMore) return;
        if (r == ChunkReader::Result::Error) {
            rtmpLog(LogLevel::Warning, "RTMP: ignoring what the server sends from now on: %s", mReader.error().c_str());
            // Sending goes on without the incoming side; the flag holds until openTransport()
            // resets it together with the reader.
            mIncomingBroken = true;
            return;
        }
        if (handleControl(message)) continue;
        Command command;
        if (decodeCommand(message, command)) takeIncomingCommand(command);
    }
}

// ---------------------------------------------------------------- sending

bool RtmpConnection::deliver(const Bytes& bytes) {
    if (mHook) {
        // The hook takes the place of the socket and has to accept the whole block; a smaller
        // count is a failure, and the rest is not offered again.
        long taken = mHook(bytes.data(), bytes.size(), mHookParam);
        if (taken != long(bytes.size()))
            return fail(ErrorCode::SendBufferFull, "the send hook took " + std::to_string(taken) + " of " +
                                                       std::to_string(bytes.size()) + " bytes");
        return true;
    }
    SocketError error;
    if (!mSocket.writeAll(bytes.data(), bytes.size(), error)) {
        mConnected = false;
        return fail(error);
    }
    return true;
}

// Uses the defaults of OutgoingMessage: full header, time 0 and stream id 0. It overwrites mOut,
// so it must not be called between filling mOut and delivering it.
bool RtmpConnection::sendControl(MessageType type, const Bytes& body) {
    OutgoingMessage m;
    m.type = uint8_t(type);
    m.chunkStreamId = kControlChunkStream;
    m.body = body;
    mOut.clear();
    mWriter.write(m, mOut);
    return deliver(mOut);
}

// The body is the AMF0 name, the transaction number and then the arguments in order. The message
// only views that local body, which is enough since write() copies it into mOut.
bool RtmpConnection::sendCommand(const std::string& name, double transaction, const std::vector<amf0::Value>& args,
                                 uint32_t streamId, uint32_t chunkStreamId) {
    Bytes body;
    amf0::writeString(body, name);
    amf0::writeNumber(body, transaction);
    for (const auto& a : args) amf0::write(body, a);
    OutgoingMessage m;
    m.type = uint8_t(MessageType::CommandAmf0);
    m.chunkStreamId = chunkStreamId;
    m.streamId = streamId;
    m.body = body;
    mOut.clear();
    mWriter.write(m, mOut);
    return deliver(mOut);
}

bool RtmpConnection::sendMessage(const OutgoingMessage& message) {
    if (!isConnected()) return fail(ErrorCode::ConnectionLost, "not connected");
    // Has to come before mOut is filled, since answers to the server are built in the same buffer.
    serviceIncoming();
    mOut.clear();
    mWriter.write(message, mOut);
    if (!deliver(mOut)) {
        // The peer never saw this message: the next one on its chunk stream must not refer to it.
        mWriter.forget(message.chunkStreamId);
        return false;
    }
    return true;
}

// Sends the tags one after another and stops at the first that is incomplete or of another type;
// tags before it have already gone out. The input may start with the file header or directly with
// a tag.
bool RtmpConnection::writeFlvTags(const uint8_t* data, size_t size) {
    size_t pos = 0;
    if (size >= 13 && std::memcmp(data, "FLV", 3) == 0) pos = 13;  // file header + first previous-tag size
    while (pos < size) {
        if (size - pos < 11) return fail(ErrorCode::BadMedia, "incomplete FLV tag header");
        const uint8_t* tag = data + pos;
        const uint8_t type = tag[0] & 0x1F;
        const uint32_t bodySize = uint32_t(tag[1]) << 16 | uint32_t(tag[2]) << 8 | tag[3];
        // The fourth time byte holds the highest bits: 00 00 10 01 is 0x01000010, or 16777232
        // milliseconds.
        const uint32_t timestamp = uint32_t(tag[4]) << 16 | uint32_t(tag[5]) << 8 | tag[6] | uint32_t(tag[7]) << 24;
        if (size - pos < 11 + size_t(bodySize) + 4) return fail(ErrorCode::BadMedia, "incomplete FLV tag");
        if (type != uint8_t(MessageType::Audio) && type != uint8_t(MessageType::Video) &&
            type != uint8_t(MessageType::DataAmf0))
            return fail(ErrorCode::BadMedia, "FLV tag of type " + std::to_string(type) + " cannot be sent");

        std::span<const uint8_t> body(tag + 11, bodySize);
        if (type == uint8_t(MessageType::DataAmf0)) {
            static const std::string kSetDataFrame = "@setDataFrame";
            // An AMF0 string starts with a marker and a two-byte length, so its text begins at 11
            // + 3 = 14, and the body needs at least 3 + 13 = 16 bytes before the comparison may
            // run.
            const bool hasPrefix = bodySize >= 3 + kSetDataFrame.size() && tag[11] == uint8_t(amf0::Marker::String) &&
                                   std::memcmp(tag + 14, kSetDataFrame.data(), kSetDataFrame.size()) == 0;
            if (!hasPrefix) {
                // The body views mScratch after this block, so mScratch has to stay untouched
                // until sendMessage() returns.
                mScratch.clear();
                amf0::writeString(mScratch, kSetDataFrame);
                mScratch.insert(mScratch.end(), body.begin(), body.end());
                body = mScratch;
            }
        }
        OutgoingMessage m;
        m.type = type;
        m.chunkStreamId = kMediaChunkStream;
        m.timestamp = timestamp;
        m.streamId = mStreamId;
        m.body = body;
        if (!sendMessage(m)) return false;
        pos += 11 + size_t(bodySize) + 4;
    }
    return true;
}

// ---------------------------------------------------------------- ending

void RtmpConnection::close() {
    // The closing commands are sent only for a stream that is publishing. dropSocket() clears the
    // flag, so a second call, for instance from the destructor, sends nothing.
    if (isConnected() && mPublishing) {
        // A dead link must not hold the caller for the whole time-out.
        mSocket.setSendTimeout(1000);
        auto null = amf0::Value::makeNull();
        sendCommand("FCUnpublish", 6, {null, amf0::Value::makeString(publishName())});
        // The stream to delete is named in the argument, while the command itself travels on
        // stream 0. Whether the two commands get through makes no difference here, as the socket
        // is closed next.
        sendCommand("deleteStream", 7, {null, amf0::Value::makeNumber(mStreamId)}, 0);
    }
    if (mSocket.fd() >= 0) rtmpLog(LogLevel::Debug, "RTMP: connection closed");
    dropSocket();
}

}  // namespace hv::rtmp
