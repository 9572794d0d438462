/*
 * Waits on a loopback port for the one browser request that carries a sign-in's code or the
 * platform's refusal. The constructor only wires things up; listen() opens the port and starts the
 * deadline. serve() collects a connection's request head, answerOf() judges it, and the browser
 * gets a small page. A request that does not fit gets a 400 and the wait goes on. The awaited
 * redirect, the deadline and the destructor all end in finish(), which acts once.
 */
#include "platform/net/SignInReceiver.h"

#include <openssl/crypto.h>

#include <cctype>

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

// Checked while the end of the head has not arrived, so a client that never ends it cannot make
// the buffer grow on and on.
constexpr qsizetype kLongestRequestHead = 16 * 1024;

// `text` goes into the HTML unescaped, so pass fixed wording and nothing taken from the request.
QByteArray answer(int status, const char* reason, const QByteArray& text) {
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Halvo Vida</title></head><body><p>" +
                            text + "</p></body></html>";
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

// The error comes from outside and ends up in the log and in the answer, so line breaks, markup
// and anything past 64 characters are dropped.
std::string plainRefusal(const std::string& error) {
    std::string plain;
    for (char c : error)
        if (plain.size() < 64 && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            plain += c;
    return plain.empty() ? "refused" : plain;
}

}  // namespace

struct SignInReceiver::Impl {
    std::string path;
    std::string state;
    std::chrono::milliseconds deadline;
    std::function<void(SignInAnswer)> done;
    QTcpServer server;
    QTimer timer;
    bool finished = false;

    // The flag is set before `done` runs, so a second call does nothing. An answer with neither
    // code nor refusal means that the deadline passed.
    void finish(SignInAnswer answer) {
        if (finished) return;
        finished = true;
        timer.stop();
        server.close();
        if (done) done(std::move(answer));
    }

    // What a request head that is the awaited redirect carries, or none.
    std::optional<SignInAnswer> answerOf(const QByteArray& head) const {
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3 || requestLine[0] != "GET") return std::nullopt;
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        if (target.left(question) != QByteArray::fromStdString(path)) return std::nullopt;
        const SignInRedirect redirect = readSignInRedirect("http://127.0.0.1" + target.toStdString());
        if (!redirect.state || redirect.carriesToken) return std::nullopt;
        // The sizes have to match first, since CRYPTO_memcmp reads state.size() bytes from both.
        if (redirect.state->size() != state.size() ||
            CRYPTO_memcmp(redirect.state->data(), state.data(), state.size()) != 0)
            return std::nullopt;
        // This comes after the state check, so a stranger's error cannot end the wait, and before
        // the code, so a code sent along with an error is not used.
        if (redirect.error) return SignInAnswer{std::nullopt, plainRefusal(*redirect.error)};
        if (!redirect.code || redirect.code->empty()) return std::nullopt;
        return SignInAnswer{redirect.code, std::nullopt};
    }

    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The head may arrive in several pieces; the handler keeps this buffer between its calls.
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n")) {
                if (head->size() > kLongestRequestHead) socket->abort();
                return;
            }
            // One request is answered per connection; bytes that follow its head are not looked
            // at.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            // Another connection may have ended the wait while this one was still sending its
            // head.
            if (finished) {
                socket->abort();
                return;
            }
            // An answered connection finishes on its own: the receiver may be
            // gone (its owner often ends it from `done`) before the page is sent.
            socket->setParent(nullptr);
            std::optional<SignInAnswer> redirect = answerOf(*head);
            if (!redirect) {
                platformLog("sign-in receiver: a request that is not the awaited redirect; refused");
                socket->write(answer(400, "Bad Request", "This is not a sign-in this studio is waiting for."));
                socket->disconnectFromHost();
                return;
            }
            if (redirect->code) {
                rememberSecret(*redirect->code);
                platformLog("sign-in receiver: the redirect arrived");
                socket->write(
                    answer(200, "OK", "You are signed in. You can close this page and go back to Halvo Vida."));
            } else {
                // answerOf() fills exactly one of the two fields, so without a code there is a
                // refusal to read.
                platformLog("sign-in receiver: the platform refused the sign-in (%s)", redirect->refusal->c_str());
                socket->write(answer(200, "OK", "The sign-in was not completed. You can close this page."));
            }
            // disconnectFromHost() lets the queued page go out before it closes. finish() comes
            // last, because `done` may lead to the end of the receiver.
            socket->disconnectFromHost();
            finish(std::move(*redirect));
        });
    }
};

SignInReceiver::SignInReceiver(std::string path, std::string state, std::chrono::milliseconds deadline,
                               std::function<void(SignInAnswer answer)> done)
    : d(std::make_unique<Impl>()) {
    d->path = std::move(path);
    d->state = std::move(state);
    d->deadline = deadline;
    d->done = std::move(done);
    d->timer.setSingleShot(true);
    QObject::connect(&d->timer, &QTimer::timeout, &d->server, [impl = d.get()] {
        platformLog("sign-in receiver: no redirect before the deadline; stopped listening");
        impl->finish({});
    });
    // Several connections may be waiting by the time this runs, so it takes them until none is
    // left.
    QObject::connect(&d->server, &QTcpServer::newConnection, &d->server, [impl = d.get()] {
        while (QTcpSocket* socket = impl->server.nextPendingConnection()) impl->serve(socket);
    });
}

SignInReceiver::~SignInReceiver() {
    // Cleared first, so that ending the receiver early stops the timer and the port without
    // calling back.
    d->done = nullptr;
    d->finish({});
}

bool SignInReceiver::listen() {
    // Port 0 lets the system choose a free one. A receiver that has finished cannot be started
    // again.
    if (d->finished || !d->server.listen(QHostAddress::LocalHost, 0)) return false;
    d->timer.start(d->deadline);
    return true;
}

bool SignInReceiver::isListening() const { return d->server.isListening(); }

std::string SignInReceiver::redirectUri() const {
    // The port is known only while the server listens, so ask for this after listen() has
    // succeeded.
    return "http://127.0.0.1:" + std::to_string(d->server.serverPort()) + d->path;
}

}  // namespace hv::net
