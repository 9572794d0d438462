#pragma once
// A WebSocket client of one connection at a time, opened through the network
// factory's guarded open. Each connection reports, on the thread that owns the
// client, that it opened, every text frame, and then exactly one end: a failure
// (the connection never opened, or was lost without a close frame; a refused
// upgrade carries its HTTP status) or a close (the peer's close frame: code,
// reason). Closing it from our side reports nothing.
//
// Binary messages carry nothing a caller reads: they are dropped, never handed
// on as text, and the first of each connection is logged (its size and host,
// never its bytes) so a peer that changed its format is seen in the log.
//
// Qt's socket gives no accessor for a refused upgrade's status, only an error
// whose text names it. A connection that never opened, or an error before the
// disconnection, is a failure; an open connection's disconnection without an
// error is a close.
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <memory>

class QObject;
class QWebSocket;

namespace hv::net {

struct WebSocketFailure {
    int httpStatus = 0;  // a refused upgrade's status, else 0
    QString description;
};

struct WebSocketClose {
    int code = 0;
    QString reason;
    bool clean = true;  // false when the peer left without a close code
};

class WebSocketClient {
public:
    struct Handlers {
        std::function<void()> opened;
        std::function<void(const QString&)> text;
        std::function<void(const WebSocketFailure&)> failed;
        std::function<void(const WebSocketClose&)> closed;
    };

    explicit WebSocketClient(Handlers handlers);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Opens a new connection with the request's URL and headers (ending one
    // still open without reporting it). A handler may call open() again.
    void open(const QNetworkRequest& request);
    // Sends one text frame; false when no connection is open.
    bool sendText(const QString& text);
    // Ends the connection with a close frame; no handler is called for it.
    void close();

    bool isOpen() const { return mOpen; }

private:
    void connectSignals();
    void endWith(const std::function<void()>& call);
    void endWithFailure(const QString& why);

    Handlers mHandlers;
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> mSocket;
    bool mOpen = false;
    bool mEnded = true;  // the current connection's end was reported (or there is none)
    int mBinaryDropped = 0;  // binary messages of the current connection
};

// The HTTP status named by Qt's text for a refused upgrade, else 0.
int refusedUpgradeStatus(const QString& errorText);

}  // namespace hv::net
