#include "tests/support/qt/FakePlatform.h"

#include <stdlib.h>

#include <filesystem>
#include <map>

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "tests/support/RtmpTestTls.h"

namespace hv::test {

struct FakePlatform::Route {
    QByteArray method, prefix;
    enum class Kind { Answer, EventStream, WebSocket } kind = Kind::Answer;
    Handler handler;
    FakeEventStream stream;
    FakeWebSocket socket;
};

namespace {

constexpr const char* kNames = "IP:127.0.0.1,DNS:localhost,DNS:www.localhost,DNS:web.localhost,DNS:m.localhost";

struct CertificateFiles {
    QString ca, cert, key, error;
};

// An authority of this test process and the server certificate it signed,
// made once in a private temporary folder.
CertificateFiles makeAuthority(const char* name) {
    CertificateFiles files;
    std::string pattern = (std::filesystem::temp_directory_path() / "hv-fake-platform-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        files.error = "no temporary folder for the test authority";
        return files;
    }
    RtmpTestCa authority(pattern);
    const auto server = authority.makeServerCert(name, kNames);
    if (!authority.ok() || server.cert.empty()) {
        files.error = QString::fromStdString(authority.error());
        return files;
    }
    files.ca = QString::fromStdString(authority.caFile().string());
    files.cert = QString::fromStdString(server.cert.string());
    files.key = QString::fromStdString(server.key.string());
    return files;
}

const CertificateFiles& runAuthority() {
    static const CertificateFiles files = [] {
        const char* ca = getenv("HV_TEST_TLS_CA");
        const char* cert = getenv("HV_TEST_TLS_CERT");
        const char* key = getenv("HV_TEST_TLS_KEY");
        if (ca && cert && key && *ca && *cert && *key)
            return CertificateFiles{QString::fromLocal8Bit(ca), QString::fromLocal8Bit(cert),
                                    QString::fromLocal8Bit(key), {}};
        CertificateFiles made = makeAuthority("fake-platform");
        // Programs this test starts (the fake's own, the studio) share it.
        if (made.error.isEmpty()) {
            setenv("HV_TEST_TLS_CA", made.ca.toLocal8Bit().constData(), 1);
            setenv("HV_TEST_TLS_CERT", made.cert.toLocal8Bit().constData(), 1);
            setenv("HV_TEST_TLS_KEY", made.key.toLocal8Bit().constData(), 1);
        }
        return made;
    }();
    return files;
}

const CertificateFiles& foreignAuthority() {
    static const CertificateFiles files = makeAuthority("foreign-platform");
    return files;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status) {
    static const std::map<int, QByteArray> reasons = {
        {200, "OK"}, {201, "Created"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"}, {308, "Resume Incomplete"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    auto found = reasons.find(status);
    return found == reasons.end() ? QByteArray("Answer") : found->second;
}

// An event stream's bytes go out as HTTP chunks, so that a dropped connection
// is not mistaken for the stream's end.
QByteArray chunked(const QByteArray& bytes) {
    return bytes.isEmpty() ? QByteArray() : QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// The head of a request once it has fully arrived: method, target, headers.
std::optional<FakeRequest> parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 3) return std::nullopt;
    FakeRequest request;
    request.method = first[0];
    const QByteArray target = first[1];
    const qsizetype mark = target.indexOf('?');
    request.path = mark < 0 ? target : target.left(mark);
    request.query = mark < 0 ? QByteArray() : target.mid(mark + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    request.webSocketUpgrade = request.header("Upgrade").toLower() == "websocket";
    return request;
}

}  // namespace

QByteArray FakeRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

std::optional<QByteArray> FakeRequest::field(const QByteArray& encoded, const QByteArray& name) {
    for (const QByteArray& pair : encoded.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        if (QByteArray::fromPercentEncoding(key) == name) return QByteArray::fromPercentEncoding(value);
    }
    return std::nullopt;
}

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options) : mOptions(options), mContext(std::make_unique<QObject>()) {
    if (mOptions.tls) {
        const CertificateFiles& files = mOptions.foreignAuthority ? foreignAuthority() : runAuthority();
        if (!files.error.isEmpty()) {
            mError = "no test certificate: " + files.error;
            return;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(readAll(files.cert), QSsl::Pem);
        const QByteArray keyText = readAll(files.key);
        QSslKey key(keyText, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) key = QSslKey(keyText, QSsl::Rsa, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            mError = "the test certificate or its key is unreadable: " + files.cert;
            return;
        }
        auto* server = new QSslServer(mContext.get());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
        server->setSslConfiguration(configuration);
        mServer = server;
    } else {
        mServer = new QTcpServer(mContext.get());
    }
    QObject::connect(mServer, &QTcpServer::pendingConnectionAvailable, mContext.get(), [this] { accept(); });
    if (!mServer->listen(QHostAddress::LocalHost, 0)) mError = "cannot listen: " + mServer->errorString();

    // Upgrades arrive on the TLS sockets above; the WebSocket layer speaks over them.
    mWebSockets = new QWebSocketServer("fake platform", QWebSocketServer::NonSecureMode, mContext.get());
    QObject::connect(mWebSockets, &QWebSocketServer::newConnection, mContext.get(), [this] {
        while (QWebSocket* socket = mWebSockets->nextPendingConnection()) {
            socket->setParent(mContext.get());
            FakeWebSocket script = mPendingWebSocketScripts.empty() ? FakeWebSocket{}
                                                                      : mPendingWebSocketScripts.front();
            if (!mPendingWebSocketScripts.empty()) mPendingWebSocketScripts.erase(mPendingWebSocketScripts.begin());
            const int connection = int(mOpenWebSockets.size());
            mOpenWebSockets.emplace_back(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, mContext.get(),
                             [this, socket, connection, answer = script.answer](const QString& message) {
                                 mWebSocketMessages.push_back(message);
                                 if (!answer) return;
                                 for (const QString& frame : answer(connection, message)) socket->sendTextMessage(frame);
                             });
            for (const QString& frame : script.frames) socket->sendTextMessage(frame);
            if (script.closeAfterFrames) socket->close();
        }
    });
}

FakePlatform::~FakePlatform() {
    // Sockets go before the servers that made them.
    for (auto& socket : mEventStreams)
        if (socket) socket->abort();
}

bool FakePlatform::ok() const { return mError.isEmpty() && mServer && mServer->isListening(); }
quint16 FakePlatform::port() const { return mServer ? mServer->serverPort() : 0; }
QByteArray FakePlatform::hostPort() const { return "127.0.0.1:" + QByteArray::number(port()); }
QByteArray FakePlatform::localhostPort() const { return "localhost:" + QByteArray::number(port()); }
QByteArray FakePlatform::url(const QByteArray& path) const {
    return (mOptions.tls ? "https://" : "http://") + hostPort() + path;
}

QString FakePlatform::caFile() { return runAuthority().ca; }

bool FakePlatform::trustInThisProcess() {
    const QList<QSslCertificate> authority = QSslCertificate::fromData(readAll(caFile()), QSsl::Pem);
    if (authority.isEmpty()) return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    for (const QSslCertificate& known : configuration.caCertificates())
        if (known == authority.first()) return true;
    configuration.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

void FakePlatform::route(const QByteArray& method, const QByteArray& pathPrefix, FakeResponse response) {
    route(method, pathPrefix, [response](const FakeRequest&) { return response; });
}

void FakePlatform::route(const QByteArray& method, const QByteArray& pathPrefix, Handler handler) {
    auto r = std::make_unique<Route>();
    r->method = method;
    r->prefix = pathPrefix;
    r->handler = std::move(handler);
    mRoutes.push_back(std::move(r));
}

void FakePlatform::eventStream(const QByteArray& pathPrefix, FakeEventStream stream) {
    auto r = std::make_unique<Route>();
    r->method = "GET";
    r->prefix = pathPrefix;
    r->kind = Route::Kind::EventStream;
    r->stream = std::move(stream);
    mRoutes.push_back(std::move(r));
}

void FakePlatform::webSocket(const QByteArray& pathPrefix, FakeWebSocket socket) {
    auto r = std::make_unique<Route>();
    r->method = "GET";
    r->prefix = pathPrefix;
    r->kind = Route::Kind::WebSocket;
    r->socket = std::move(socket);
    mRoutes.push_back(std::move(r));
}

const FakePlatform::Route* FakePlatform::find(const QByteArray& method, const QByteArray& path) const {
    const Route* best = nullptr;
    for (const auto& r : mRoutes) {
        if (r->method != "*" && r->method != method) continue;
        if (!path.startsWith(r->prefix)) continue;
        if (!best || r->prefix.size() >= best->prefix.size()) best = r.get();  // the later of equals wins
    }
    return best;
}

void FakePlatform::accept() {
    while (QTcpSocket* socket = mServer->nextPendingConnection()) {
        socket->setParent(mContext.get());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void FakePlatform::readFrom(QTcpSocket* socket) {
    // Peeked, not read, until the head is whole: an upgrade hands the socket
    // over to the WebSocket layer with its handshake still unread.
    const QByteArray seen = socket->peek(socket->bytesAvailable());
    const qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0) return;
    std::optional<FakeRequest> request = parseHead(seen.left(end));
    if (!request) {
        socket->abort();
        return;
    }
    if (request->webSocketUpgrade) {
        QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        upgrade(socket, *request);
        return;
    }
    const qsizetype length = request->header("Content-Length").toLongLong();
    if (seen.size() < end + 4 + length) return;
    socket->read(end + 4);
    request->body = socket->read(length);
    QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
    log(*request);
    answer(socket, *request);
}

void FakePlatform::answer(QTcpSocket* socket, const FakeRequest& request) {
    const Route* r = find(request.method, request.path);
    if (!r) {
        write(socket, FakeResponse::text("no route", 404));
        return;
    }
    if (r->kind == Route::Kind::EventStream) {
        startEventStream(socket, r->stream);
        return;
    }
    write(socket, r->kind == Route::Kind::Answer ? r->handler(request) : FakeResponse::text("", 400));
}

void FakePlatform::write(QTcpSocket* socket, const FakeResponse& response) {
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(response.delayMs, mContext.get(), [guarded, response] {
        if (!guarded) return;
        if (response.hangUp) {
            guarded->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) +
                          "\r\nContent-Type: " + response.contentType +
                          "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        if (response.cutShort) {
            guarded->write(head + "Connection: close\r\n\r\n" + response.body.left(response.body.size() / 2));
            guarded->flush();
            guarded->abort();
            return;
        }
        guarded->write(head + "Connection: close\r\n\r\n" + response.body);
        guarded->disconnectFromHost();
    });
}

void FakePlatform::startEventStream(QTcpSocket* socket, const FakeEventStream& stream) {
    socket->write("HTTP/1.1 " + QByteArray::number(stream.status) + " " + reason(stream.status) +
                  "\r\nContent-Type: " + stream.contentType +
                  "\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n\r\n");
    mEventStreams.emplace_back(socket);
    QPointer<QTcpSocket> guarded(socket);
    int at = 0;
    for (const QByteArray& piece : stream.chunks) {
        at += stream.intervalMs;
        QTimer::singleShot(at, mContext.get(), [guarded, piece] {
            if (guarded) guarded->write(chunked(piece));
        });
    }
    if (stream.drop)
        QTimer::singleShot(at + stream.intervalMs, mContext.get(), [guarded] {
            if (!guarded) return;
            guarded->flush();
            guarded->abort();
        });
}

void FakePlatform::log(const FakeRequest& request) {
    mRequests.push_back(request);
    if (mObserver) mObserver(request);
}

void FakePlatform::upgrade(QTcpSocket* socket, const FakeRequest& request) {
    log(request);
    const Route* r = find(request.method, request.path);
    if (!r || r->kind != Route::Kind::WebSocket) {
        write(socket, FakeResponse::text("no socket here", 404));
        return;
    }
    const int refused = r->socket.refuse ? r->socket.refuse(request) : r->socket.refuseStatus;
    if (refused) {
        write(socket, FakeResponse::text("refused", refused));
        return;
    }
    mPendingWebSocketScripts.push_back(r->socket);
    mWebSockets->handleConnection(socket);
}

void FakePlatform::sendToEventStreams(const QByteArray& bytes) {
    for (auto& socket : mEventStreams)
        if (socket && socket->state() == QAbstractSocket::ConnectedState) socket->write(chunked(bytes));
}

void FakePlatform::dropEventStreams() {
    for (auto& socket : mEventStreams)
        if (socket) socket->abort();
}

int FakePlatform::openEventStreams() const {
    int n = 0;
    for (const auto& socket : mEventStreams) n += socket && socket->state() == QAbstractSocket::ConnectedState;
    return n;
}

void FakePlatform::sendToWebSockets(const QString& frame) {
    for (auto& socket : mOpenWebSockets)
        if (socket && socket->state() == QAbstractSocket::ConnectedState) socket->sendTextMessage(frame);
}

void FakePlatform::sendToWebSocket(int connection, const QString& frame) {
    if (connection < 0 || connection >= int(mOpenWebSockets.size())) return;
    if (QWebSocket* socket = mOpenWebSockets[size_t(connection)]) socket->sendTextMessage(frame);
}

void FakePlatform::sendBinaryToWebSockets(const QByteArray& bytes) {
    for (auto& socket : mOpenWebSockets)
        if (socket && socket->state() == QAbstractSocket::ConnectedState) socket->sendBinaryMessage(bytes);
}

void FakePlatform::closeWebSockets(int code, const QString& reason) {
    for (auto& socket : mOpenWebSockets)
        if (socket) socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakePlatform::dropWebSockets() {
    for (auto& socket : mOpenWebSockets)
        if (socket) socket->abort();
}

int FakePlatform::openWebSockets() const {
    int n = 0;
    for (const auto& socket : mOpenWebSockets) n += socket && socket->state() == QAbstractSocket::ConnectedState;
    return n;
}

void FakePlatform::close() {
    if (mServer) mServer->close();
    dropEventStreams();
    for (auto& socket : mOpenWebSockets)
        if (socket) socket->abort();
}

int FakePlatform::requestCount(const QByteArray& method, const QByteArray& pathPrefix) const {
    int n = 0;
    for (const FakeRequest& r : mRequests) n += r.method == method && r.path.startsWith(pathPrefix);
    return n;
}

QByteArray FakePlatform::jsonLine(const FakeRequest& request) {
    QJsonObject headers;
    for (const auto& [name, value] : request.headers) headers[QString::fromUtf8(name)] = QString::fromUtf8(value);
    QJsonObject line{{"method", QString::fromUtf8(request.method)},
                     {"path", QString::fromUtf8(request.path)},
                     {"query", QString::fromUtf8(request.query)},
                     {"headers", headers},
                     {"body", QString::fromUtf8(request.body)},
                     {"body_base64", QString::fromLatin1(request.body.toBase64())}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

}  // namespace hv::test
