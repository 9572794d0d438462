#include "platform/net/SignInReceiver.h"

#include <openssl/crypto.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Redactor.h"
#include "platform/net/OAuthSignIn.h"

namespace hv::net {

namespace {

constexpr qsizetype kLongestRequestHead = 16 * 1024;

QByteArray answer(int status, const char* reason, const QByteArray& text) {
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Halvo Vida</title></head><body><p>" +
                            text + "</p></body></html>";
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

}  // namespace

struct SignInReceiver::Impl {
    std::string path;
    std::string state;
    std::chrono::milliseconds deadline;
    std::function<void(std::optional<std::string>)> done;
    QTcpServer server;
    QTimer timer;
    bool finished = false;

    void finish(std::optional<std::string> code) {
        if (finished) return;
        finished = true;
        timer.stop();
        server.close();
        if (done) done(std::move(code));
    }

    // The code of a request head that is the awaited redirect, or none.
    std::optional<std::string> codeOf(const QByteArray& head) const {
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3 || requestLine[0] != "GET") return std::nullopt;
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        if (target.left(question) != QByteArray::fromStdString(path)) return std::nullopt;
        const SignInRedirect redirect = readSignInRedirect("http://127.0.0.1" + target.toStdString());
        if (!redirect.state || !redirect.code || redirect.code->empty() || redirect.carriesToken) return std::nullopt;
        if (redirect.state->size() != state.size() ||
            CRYPTO_memcmp(redirect.state->data(), state.data(), state.size()) != 0)
            return std::nullopt;
        return redirect.code;
    }

    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n")) {
                if (head->size() > kLongestRequestHead) socket->abort();
                return;
            }
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            if (finished) {
                socket->abort();
                return;
            }
            const std::optional<std::string> code = codeOf(*head);
            if (!code) {
                platformLog("sign-in receiver: a request that is not the awaited redirect; refused");
                socket->write(answer(400, "Bad Request", "This is not a sign-in this studio is waiting for."));
                socket->disconnectFromHost();
                return;
            }
            rememberSecret(*code);
            platformLog("sign-in receiver: the redirect arrived");
            socket->write(answer(200, "OK", "You are signed in. You can close this page and go back to Halvo Vida."));
            socket->disconnectFromHost();
            finish(code);
        });
    }
};

SignInReceiver::SignInReceiver(std::string path, std::string state, std::chrono::milliseconds deadline,
                               std::function<void(std::optional<std::string> code)> done)
    : d(std::make_unique<Impl>()) {
    d->path = std::move(path);
    d->state = std::move(state);
    d->deadline = deadline;
    d->done = std::move(done);
    d->timer.setSingleShot(true);
    QObject::connect(&d->timer, &QTimer::timeout, &d->server, [impl = d.get()] {
        platformLog("sign-in receiver: no redirect before the deadline; stopped listening");
        impl->finish(std::nullopt);
    });
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->server, [impl = d.get()] {
        while (QTcpSocket* socket = impl->server.nextPendingConnection()) impl->serve(socket);
    });
}

SignInReceiver::~SignInReceiver() {
    d->done = nullptr;
    d->finish(std::nullopt);
}

bool SignInReceiver::listen() {
    if (d->finished || !d->server.listen(QHostAddress::LocalHost, 0)) return false;
    d->timer.start(d->deadline);
    return true;
}

bool SignInReceiver::isListening() const { return d->server.isListening(); }

std::string SignInReceiver::redirectUri() const {
    return "http://127.0.0.1:" + std::to_string(d->server.serverPort()) + d->path;
}

}  // namespace hv::net
