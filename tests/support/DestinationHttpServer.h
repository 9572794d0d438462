#pragma once
// A tiny HTTP server on 127.0.0.1 for tests of the destinations' web and icon
// requests. It runs in the Qt event loop of the test, answers every request
// with the one response it was given, and remembers the requests it saw.
//
// Header only: the shared test-support library stays free of Qt.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace hv::test {

class DestinationHttpServer {
public:
    struct Request {
        QByteArray method, path, userAgent, cookie;
    };

    DestinationHttpServer() {
        QObject::connect(&mServer, &QTcpServer::newConnection, &mServer, [this] { accept(); });
        mServer.listen(QHostAddress::LocalHost, 0);
    }

    // Serves on a socket that already listens on 127.0.0.1 (opened before the
    // test's application existed, so that its address could go into settings).
    explicit DestinationHttpServer(qintptr listeningSocket) {
        QObject::connect(&mServer, &QTcpServer::newConnection, &mServer, [this] { accept(); });
        mServer.setSocketDescriptor(listeningSocket);
    }

    bool listening() const { return mServer.isListening(); }
    quint16 port() const { return mServer.serverPort(); }
    QByteArray url(const QByteArray& path) const { return "http://127.0.0.1:" + QByteArray::number(port()) + path; }

    // What every request gets; with `answer` false the server reads the
    // request and never answers.
    void respond(int status, QByteArray contentType, QByteArray body, bool answer = true) {
        mStatus = status;
        mContentType = std::move(contentType);
        mBody = std::move(body);
        mAnswer = answer;
    }

    // What requests for `path` get instead: the response with extra header
    // lines ("Name: value\r\n" each), sent `delayMs` after the request.
    struct Route {
        int status = 200;
        QByteArray contentType{}, body{}, headers{};
        int delayMs = 0;
    };
    void route(const QByteArray& path, Route route) { mRoutes[path] = std::move(route); }

    const std::vector<Request>& requests() const { return mRequests; }
    int requestsFor(const QByteArray& path) const {
        int n = 0;
        for (const Request& request : mRequests) n += request.path == path ? 1 : 0;
        return n;
    }

private:
    void accept() {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                handle(socket, buffer->left(end));
                buffer->remove(0, end + 4);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void handle(QTcpSocket* socket, const QByteArray& head) {
        Request request;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:")) {
                request.userAgent = line.mid(11).trimmed();
            } else if (line.toLower().startsWith("cookie:")) {
                request.cookie = line.mid(7).trimmed();
            }
        mRequests.push_back(request);
        if (auto found = mRoutes.find(request.path); found != mRoutes.end()) {
            const Route& r = found->second;
            const QByteArray response = "HTTP/1.1 " + QByteArray::number(r.status) +
                                        " Answer\r\nContent-Type: " + r.contentType +
                                        "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n" +
                                        r.headers + "Connection: close\r\n\r\n" + r.body;
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(r.delayMs, socket, [guarded, response] {
                if (!guarded) return;
                guarded->write(response);
                guarded->disconnectFromHost();
            });
            return;
        }
        if (!mAnswer) return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(mStatus) + (mStatus == 200 ? " OK" : " Error") +
                              "\r\nContent-Type: " + mContentType +
                              "\r\nContent-Length: " + QByteArray::number(mBody.size()) +
                              "\r\nConnection: close\r\n\r\n" + mBody;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer mServer;
    int mStatus = 200;
    QByteArray mContentType = "text/html";
    QByteArray mBody = "<html><body>ok</body></html>";
    bool mAnswer = true;
    std::vector<Request> mRequests;
    std::map<QByteArray, Route> mRoutes;
};

}  // namespace hv::test
