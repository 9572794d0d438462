#pragma once
// A stand-in for a streaming platform's web services, for tests of the
// destinations: HTTPS on 127.0.0.1 with a port of its own, a table of routes
// (method and path prefix to a scripted answer or a handler), a log of every
// request, event streams held open on their sockets (with a scripted drop),
// and WebSocket upgrades on the same port (scripted frames, logged upgrade
// headers, a scripted refusal).
//
// Its certificate comes from HV_TEST_TLS_CERT / HV_TEST_TLS_KEY when tools/peers
// made them for the run, else from an authority the test process makes once
// (caFile() names it either way; trustInThisProcess() makes this process's
// default TLS configuration accept it).
//
// It lives in the test's Qt event loop: every call on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QSslServer;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace hv::test {

struct FakeRequest {
    QByteArray method, path, query;  // path without the query; query without "?"
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool webSocketUpgrade = false;

    // The value of the first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The decoded value of a query or form field ("a=b&c=d"), nullopt when absent.
    static std::optional<QByteArray> field(const QByteArray& encoded, const QByteArray& name);
    std::optional<QByteArray> queryField(const QByteArray& name) const { return field(query, name); }
    std::optional<QByteArray> formField(const QByteArray& name) const { return field(body, name); }
};

struct FakeResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool hangUp = false;  // close the connection without any answer
    bool cutShort = false;  // the head and half the body, then the connection dropped

    static FakeResponse json(QByteArray body, int status = 200) {
        FakeResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static FakeResponse text(QByteArray body, int status = 200) {
        FakeResponse r = json(std::move(body), status);
        r.contentType = "text/plain; charset=utf-8";
        return r;
    }
};

// A held-open event stream: the chunks are written as they are (cut wherever
// the test wants), `intervalMs` apart; then the socket stays open, or is
// dropped (reset, no orderly end) when `drop` is set.
struct FakeEventStream {
    int status = 200;
    QByteArray contentType = "text/event-stream";
    std::vector<QByteArray> chunks;
    int intervalMs = 0;
    bool drop = false;
};

// A WebSocket endpoint: the frames (text) sent once the upgrade succeeds,
// `refuseStatus` (e.g. 401) answers the upgrade with that status instead, as
// does `refuse` when it names a status for this upgrade (0 accepts).
// `answer`, when set, is given each text message a connection sends (with the
// connection's number, counted from 0 on this platform) and the frames it
// returns go back on that connection.
struct FakeWebSocket {
    std::vector<QString> frames{};
    int refuseStatus = 0;
    bool closeAfterFrames = false;
    std::function<int(const FakeRequest&)> refuse{};
    std::function<std::vector<QString>(int connection, const QString& message)> answer{};
};

class FakePlatform {
public:
    struct Options {
        bool tls = true;
        // A certificate from an authority nobody trusts (for tests that expect refusal).
        bool foreignAuthority = false;
    };

    FakePlatform();
    explicit FakePlatform(Options options);
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Listening on 127.0.0.1; error() says why not.
    bool ok() const;
    const QString& error() const { return mError; }
    quint16 port() const;
    // "127.0.0.1:<port>" / "localhost:<port>": what a host setting holds.
    QByteArray hostPort() const;
    QByteArray localhostPort() const;
    // "https://127.0.0.1:<port>" + path ("http" without TLS).
    QByteArray url(const QByteArray& path = "/") const;
    // The authority file that signed the certificate (empty without TLS).
    static QString caFile();
    // Adds caFile() to this process's default TLS configuration (the system's
    // authorities kept).
    static bool trustInThisProcess();

    // Routes: the longest matching path prefix of the request's method wins
    // ("*" matches every method). Unrouted requests get 404.
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    void route(const QByteArray& method, const QByteArray& pathPrefix, FakeResponse response);
    void route(const QByteArray& method, const QByteArray& pathPrefix, Handler handler);
    void eventStream(const QByteArray& pathPrefix, FakeEventStream stream);
    void webSocket(const QByteArray& pathPrefix, FakeWebSocket socket);

    // Held-open event streams: more bytes to every open one, or all dropped.
    void sendToEventStreams(const QByteArray& bytes);
    void dropEventStreams();
    int openEventStreams() const;
    // Frames to every open WebSocket, and the ones they sent.
    void sendToWebSockets(const QString& frame);
    // A frame to one open WebSocket, by its number (see FakeWebSocket::answer).
    void sendToWebSocket(int connection, const QString& frame);
    void sendBinaryToWebSockets(const QByteArray& bytes);
    const std::vector<QString>& webSocketMessages() const { return mWebSocketMessages; }
    // Every open WebSocket ended with a close frame, or dropped without one.
    void closeWebSockets(int code, const QString& reason);
    void dropWebSockets();
    int openWebSockets() const;

    // Stops listening (open connections are cut); the port then refuses.
    void close();

    // Every request so far, upgrades included, in arrival order.
    const std::vector<FakeRequest>& requests() const { return mRequests; }
    int requestCount(const QByteArray& method, const QByteArray& pathPrefix) const;
    void clearRequests() { mRequests.clear(); }
    // Called with each request as it is logged.
    void onRequest(std::function<void(const FakeRequest&)> observer) { mObserver = std::move(observer); }
    // The log as JSON lines: {"method","path","query","headers":{..},"body","body_base64"}
    // (the body as text, and byte for byte for binary parts).
    static QByteArray jsonLine(const FakeRequest& request);

private:
    struct Route;
    void accept();
    void log(const FakeRequest& request);
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const FakeRequest& request);
    void write(QTcpSocket* socket, const FakeResponse& response);
    void startEventStream(QTcpSocket* socket, const FakeEventStream& stream);
    void upgrade(QTcpSocket* socket, const FakeRequest& request);
    const Route* find(const QByteArray& method, const QByteArray& path) const;

    Options mOptions;
    QString mError;
    std::unique_ptr<QObject> mContext;  // owns the servers and every socket
    QTcpServer* mServer = nullptr;
    QWebSocketServer* mWebSockets = nullptr;
    std::vector<std::unique_ptr<Route>> mRoutes;
    std::vector<FakeRequest> mRequests;
    std::vector<QPointer<QTcpSocket>> mEventStreams;
    std::vector<QPointer<QWebSocket>> mOpenWebSockets;
    std::vector<FakeWebSocket> mPendingWebSocketScripts;
    std::vector<QString> mWebSocketMessages;
    std::function<void(const FakeRequest&)> mObserver;
};

}  // namespace hv::test
