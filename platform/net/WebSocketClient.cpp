#include "platform/net/WebSocketClient.h"

#include <QRegularExpression>
#include <QSslError>
#include <QWebSocket>

#include "platform/foundation/PlatformLog.h"
#include "platform/net/NetworkAccess.h"

namespace hv::net {

namespace {

// Signals of a socket being let go are cut first; it goes once control is
// back in the event loop, since a handler may run inside one of its signals.
void letGo(QWebSocket* socket) {
    if (!socket) return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

}  // namespace

int refusedUpgradeStatus(const QString& errorText) {
    static const QRegularExpression pattern(QStringLiteral("[Uu]nhandled http status code: (\\d{3})"));
    const QRegularExpressionMatch match = pattern.match(errorText);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

WebSocketClient::WebSocketClient(Handlers handlers) : mHandlers(std::move(handlers)), mSocket(nullptr, letGo) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::open(const QNetworkRequest& request) {
    mSocket.reset(new QWebSocket);
    mOpen = false;
    mEnded = false;
    mBinaryDropped = 0;
    connectSignals();
    openWebSocket(*mSocket, request);
}

bool WebSocketClient::sendText(const QString& text) {
    if (!mOpen || !mSocket) return false;
    mSocket->sendTextMessage(text);
    return true;
}

void WebSocketClient::close() {
    if (mSocket && mOpen) {
        QObject::disconnect(mSocket.get(), nullptr, nullptr, nullptr);
        mSocket->close();
    }
    mSocket.reset();
    mOpen = false;
    mEnded = true;
}

// The connection's one end: the socket is let go before the handler runs,
// which may open again or destroy the client.
void WebSocketClient::endWith(const std::function<void()>& call) {
    if (mEnded) return;
    mEnded = true;
    mOpen = false;
    mSocket.reset();
    if (call) call();
}

void WebSocketClient::endWithFailure(const QString& why) {
    const WebSocketFailure failure{refusedUpgradeStatus(why), why};
    endWith([this, failure] {
        if (mHandlers.failed) mHandlers.failed(failure);
    });
}

void WebSocketClient::connectSignals() {
    QWebSocket* socket = mSocket.get();
    QObject::connect(socket, &QWebSocket::connected, socket, [this] {
        mOpen = true;
        if (mHandlers.opened) mHandlers.opened();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
        if (mHandlers.text) mHandlers.text(text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, socket](const QByteArray& bytes) {
        if (mBinaryDropped++ == 0)
            platformLog("websocket: dropped a binary message of %lld bytes from %s (later ones on this connection "
                        "are dropped unlogged)",
                        static_cast<long long>(bytes.size()), socket->requestUrl().host().toStdString().c_str());
    });
    QObject::connect(socket, &QWebSocket::sslErrors, socket, [socket](const QList<QSslError>& errors) {
        // Never ignored: the connection fails, and only why is logged.
        platformLog("websocket: the certificate of %s was refused: %s",
                    socket->requestUrl().host().toStdString().c_str(),
                    errors.isEmpty() ? "unknown" : errors.first().errorString().toStdString().c_str());
    });
    // Over TLS a refused upgrade reports its error twice: the first text names the status.
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket, [this, socket](QAbstractSocket::SocketError) {
        endWithFailure(socket->errorString().isEmpty() ? QStringLiteral("connection error") : socket->errorString());
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
        // A connection that never opened failed, whichever of Qt's signals came first.
        if (!mOpen) {
            endWithFailure(socket->errorString().isEmpty() ? QStringLiteral("no connection") : socket->errorString());
            return;
        }
        const WebSocketClose close{int(socket->closeCode()), socket->closeReason(),
                             socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection};
        endWith([this, close] {
            if (mHandlers.closed) mHandlers.closed(close);
        });
    });
}

}  // namespace hv::net
