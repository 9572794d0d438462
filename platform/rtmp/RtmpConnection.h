#pragma once
// A publishing RTMP/RTMPS connection.
//
// Typical use:
//   RtmpConnection c;
//   c.setupUrl("rtmps://host/app");          // the address without the key
//   c.addStream(key);                          // the stream to publish
//   c.addAuth(login, password);                // when the server asks for a login
//   c.setUserAgent("Studio/1.0");              // flashVer of the connect command
//   c.setSendHook(hook, param);                // optional: the caller writes the bytes
//   if (c.connect() && c.connectStream()) { c.sendMessage(...); c.writeFlvTags(...); }
//   c.close();
//
// With a send hook every byte the connection would write (handshake, commands,
// control replies, media) is handed to the hook instead of the socket, in order;
// the caller writes them with writeToSocket(), plain or through TLS. Reads
// always come from the socket. Without a hook the connection writes itself.
//
// Publishing only (there is no switch for it). Not thread-safe except where noted: one thread at a time
// drives set-up, connect and sending; writeToSocket() and closeSocket() may be
// called from another thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtmp/Amf0.h"
#include "platform/rtmp/RtmpChunk.h"
#include "platform/rtmp/RtmpError.h"
#include "platform/rtmp/RtmpSocket.h"
#include "platform/rtmp/RtmpUrl.h"

namespace hv::rtmp {

// Takes `size` bytes the connection would write. Returns the count taken; any
// other count than `size` fails the write in progress.
using SendHook = long (*)(const uint8_t* data, size_t size, void* param);

constexpr uint32_t kPublishChunkSize = 32768;
constexpr const char* kDefaultUserAgent = "FMLE/3.0 (compatible; FMSc/1.0)";

class RtmpConnection {
public:
    RtmpConnection();
    ~RtmpConnection();
    RtmpConnection(const RtmpConnection&) = delete;
    RtmpConnection& operator=(const RtmpConnection&) = delete;

    // ---- Set-up (before connect) ----
    // Parses the address; false (with error()) when it is not a usable rtmp/rtmps address.
    bool setupUrl(const std::string& url);
    const std::optional<RtmpUrl>& url() const { return mUrl; }
    // The name to publish when no stream is added (defaults to the address's play path).
    void setPlayPath(const std::string& playPath) { mPlayPath = playPath; }
    // The stream to publish (the stream key); it wins over the play path.
    void addStream(const std::string& streamKey) { mStreamName = streamKey; }
    // Login for servers that ask for publish authentication.
    void addAuth(const std::string& login, const std::string& password);
    // The client identification sent as flashVer in connect.
    void setUserAgent(const std::string& userAgent) { mUserAgent = userAgent; }
    void setSendHook(SendHook hook, void* param) {
        mHook = hook;
        mHookParam = param;
    }
    // The chunk size we send with. When announcing is off the protocol's 128 is used,
    // since a server cannot read chunks of a size it was not told.
    void setOutgoingChunkSize(uint32_t size) {
        mOutChunkSize = size < 128 ? 128 : (size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    }
    void setAnnounceChunkSize(bool on) { mAnnounceChunkSize = on; }
    void setNoDelay(bool on) { mNoDelay = on; }
    // Time-out of every connect, read and write step (default 30 s).
    void setTimeout(int seconds) { mTimeoutMs = seconds > 0 ? seconds * 1000 : 30000; }
    // A file of extra trusted certificate authorities for rtmps (besides the system's).
    void setExtraCaFile(const std::string& path) { mExtraCaFile = path; }
    // The same for every connection that sets none itself.
    static void setDefaultExtraCaFile(const std::string& path);
    // Asked before every connection to the network opens (scheme "rtmp" or
    // "rtmps", host; not while a socket connector stands in for the network): a
    // false answer fails the connect with ConnectionFailed and no socket. Test
    // builds install the loopback guard here; nullptr asks nothing.
    using ConnectCheck = bool (*)(std::string_view scheme, std::string_view host);
    static void setConnectCheck(ConnectCheck check);

    // ---- Connecting ----
    // TCP (and TLS), handshake, our chunk size, connect; performs the login
    // exchange when the server asks. False with error() on failure.
    bool connect();
    bool isTimedOut() const { return mTimedOut; }
    // releaseStream, FCPublish, createStream, publish (live) and the server's yes.
    bool connectStream();
    // The socket is open and has not failed (any thread). True from the moment
    // TCP (and TLS) is up, so a hook owner can write what connect() hands it.
    bool isConnected() const { return mSocket.isOpen() && mConnected.load(); }
    bool isPublishing() const { return mPublishing; }
    uint32_t streamId() const { return mStreamId; }

    // ---- Sending ----
    // Chunks one message with the outgoing chunk size and writes it (or hands it to the hook).
    bool sendMessage(const OutgoingMessage& message);
    // Sends FLV tags (11-byte header, body, 4-byte previous-tag size), one or
    // more, as messages of the published stream; an FLV file header in front is
    // skipped. A script tag goes out as "@setDataFrame" followed by its body.
    bool writeFlvTags(const uint8_t* data, size_t size);
    // Reads and answers what the server sent meanwhile without waiting
    // (acknowledgements, pings). sendMessage does this itself.
    void serviceIncoming();

    // ---- The socket, for callers that write the hook's bytes ----
    // One write attempt, plain or TLS; may run on another thread than sending,
    // but never at the same time as connect() or close().
    WriteOutcome writeToSocket(const uint8_t* data, size_t size) { return mSocket.writeOnce(data, size); }
    int socketFd() const { return mSocket.fd(); }
    bool usesTls() const { return mSocket.tls() != nullptr; }

    // ---- Ending ----
    // FCUnpublish and deleteStream when publishing, then closes the socket.
    void close();
    // Breaks the connection at once; safe from any thread. close() still frees it.
    void closeSocket() { mSocket.shutdownNow(); }

    // Why the last step failed ("RTMP" domain, ErrorCode), or no error. Its
    // message never holds the stream key, the login or the password.
    const Error& error() const { return mError; }
    const std::string& lastError() const { return mError.message; }
    ErrorCode lastErrorCode() const { return ErrorCode(mError.code); }
    uint32_t outgoingChunkSize() const { return mWriter.chunkSize(); }
    const std::string& userAgent() const { return mUserAgent; }

private:
    struct Command {
        std::string name;
        double transaction = 0;
        std::vector<amf0::Value> args;
        uint32_t streamId = 0;
        const amf0::Value* info() const;  // the first argument object with a "code"
    };

    bool fail(ErrorCode code, const std::string& text);  // sets the error (secrets scrubbed) and logs it
    bool fail(const SocketError& error);
    void clearError() { mError = Error{}; }
    std::string scrubbed(std::string text) const;
    bool openTransport();
    bool handshake();
    bool readExact(uint8_t* buffer, size_t size);
    bool readMessage(Message& message, std::chrono::steady_clock::time_point deadline);
    // Reads until a command arrives, handling control messages on the way.
    bool readCommand(Command& command, std::chrono::steady_clock::time_point deadline);
    bool waitForReply(double transaction, Command& reply);
    bool handleControl(const Message& message);
    bool decodeCommand(const Message& message, Command& command);
    void noteReceived(size_t bytes);
    void takeIncomingCommand(const Command& command);

    bool deliver(const Bytes& bytes);
    bool sendControl(MessageType type, const Bytes& body);
    bool sendCommand(const std::string& name, double transaction, const std::vector<amf0::Value>& args,
                     uint32_t streamId = 0, uint32_t chunkStreamId = kCommandChunkStream);
    bool sendConnect();
    bool prepareLoginRetry(const std::string& description);
    std::string publishName() const { return mStreamName.empty() ? mPlayPath : mStreamName; }
    std::string appWithAuth(const std::string& base) const;
    void dropSocket();

    std::optional<RtmpUrl> mUrl;
    std::string mPlayPath;
    std::string mStreamName;
    std::string mLogin;
    std::string mPassword;
    std::string mUserAgent = kDefaultUserAgent;
    SendHook mHook = nullptr;
    void* mHookParam = nullptr;
    uint32_t mOutChunkSize = kPublishChunkSize;
    bool mAnnounceChunkSize = true;
    bool mNoDelay = true;
    int mTimeoutMs = 30000;
    std::string mExtraCaFile;

    RtmpSocket mSocket;
    ChunkWriter mWriter;
    ChunkReader mReader;
    Bytes mOut;
    Bytes mScratch;
    std::atomic<bool> mConnected{false};
    bool mPublishing = false;
    bool mTimedOut = false;
    bool mIncomingBroken = false;
    uint32_t mStreamId = 0;
    Error mError;

    // Acknowledgements: what we received and the window the server asked for.
    uint64_t mBytesReceived = 0;
    uint64_t mBytesAcknowledged = 0;
    uint32_t mServerWindow = 0;
    uint32_t mWindowAckSent = 0;

    // Login exchange: 0 nothing sent, 1 the user sent, 2 the response sent.
    int mAuthStage = 0;
    std::string mAuthQuery;
};

}  // namespace hv::rtmp
