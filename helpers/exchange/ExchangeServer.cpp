#include "helpers/exchange/ExchangeServer.h"

#include <unistd.h>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include "helpers/exchange/ExchangeRoutes.h"
#include "platform/foundation/PlatformLog.h"

namespace hv::exchange {

ExchangeServer::ExchangeServer(Options options, const ExchangeConfig& config, ServiceCertificate certificate,
                               QNetworkAccessManager& network)
    : mOptions(std::move(options)),
      mConfig(config),
      mCertificate(std::move(certificate)),
      mEndpoint(network, mOptions.tokenTimeoutMs) {}

ExchangeServer::~ExchangeServer() {
    // Only the file this run wrote: a later service may have replaced it.
    if (const auto written = ipc::readLoopbackAccess(mOptions.accessFile);
        written && mAccess.tokenMatches(written->token))
        ::unlink(mOptions.accessFile.c_str());
    // Their handlers would change the map while it is walked: taken out first.
    std::map<QTcpSocket*, std::string> open;
    open.swap(mReceived);
    for (auto& [socket, received] : open) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
    }
}

std::filesystem::path ExchangeServer::accessFileFor(std::uint16_t port) {
    return ipc::loopbackAccessFile("exchange", port);
}

bool ExchangeServer::start(std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!mCertificate.ok()) return fail(mCertificate.error);
    const QHostAddress address(QString::fromStdString(mOptions.address));
    if (address.isNull()) return fail("not an address: " + mOptions.address);
    const QList<QSslCertificate> chain = QSslCertificate::fromData(mCertificate.certificatePem, QSsl::Pem);
    const QSslKey key(mCertificate.keyPem, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) return fail("the service's certificate or key is unreadable");

    mAccess.token = ipc::LoopbackAccess::makeToken();
    if (mAccess.token.empty()) return fail("no random bytes for the caller token");
    mAccess.certificateSha256 = mCertificate.sha256;

    mServer = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // callers show a token, not a certificate
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    mServer->setSslConfiguration(configuration);
    mServer->setHandshakeTimeout(mOptions.requestDeadlineMs);
    QObject::connect(mServer.get(), &QTcpServer::pendingConnectionAvailable, mServer.get(), [this] { arrived(); });
    if (!mServer->listen(address, mOptions.port)) return fail("cannot listen: " + mServer->errorString().toStdString());
    mAccess.port = mServer->serverPort();

    if (mOptions.accessFile.empty()) mOptions.accessFile = accessFileFor(mAccess.port);
    if (std::string why = ipc::writeLoopbackAccess(mOptions.accessFile, mAccess); !why.empty())
        return fail("cannot write " + mOptions.accessFile.string() + ": " + why);
    platformLog("exchange: listening on %s:%u, certificate %s", mOptions.address.c_str(), unsigned(mAccess.port),
                mCertificate.sha256.c_str());
    return true;
}

void ExchangeServer::arrived() {
    while (QTcpSocket* socket = mServer->nextPendingConnection()) {
        socket->setParent(mServer.get());
        mReceived[socket];
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            mReceived.erase(socket);
            socket->deleteLater();
        });
        // A request that has not arrived whole by the deadline ends the connection.
        QTimer::singleShot(mOptions.requestDeadlineMs, socket, [this, socket] {
            const auto found = mReceived.find(socket);
            if (found == mReceived.end() || (!found->second.empty() && found->second.front() == '\0')) return;
            reply(socket, 408, "application/json", R"({"error":"request timeout"})");
        });
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void ExchangeServer::read(QTcpSocket* socket) {
    auto found = mReceived.find(socket);
    if (found == mReceived.end()) return;
    std::string& received = found->second;
    if (!received.empty() && received.front() == '\0') return;  // answered or being answered
    received += socket->readAll().toStdString();
    const ParsedExchangeRequest parsed = parseExchangeRequest(received);
    if (parsed.state == ParsedExchangeRequest::State::Incomplete) return;
    received.assign(1, '\0');  // nothing more is read on this connection
    ++mRequestsRead;
    if (parsed.state == ParsedExchangeRequest::State::Refused) {
        platformLog("exchange: a malformed request was refused (%d)", parsed.status);
        reply(socket, parsed.status, "application/json", R"({"error":"bad request"})");
        return;
    }
    // The path names the script; values are never logged.
    platformLog("exchange: %s %s", parsed.request.method.c_str(), parsed.request.path.c_str());
    const std::string hostName = mOptions.address + ":" + std::to_string(mAccess.port);
    Routed routed = routeRequest(parsed.request, mAccess, hostName, mConfig);
    if (!routed.job) {
        reply(socket, routed.status, routed.contentType, routed.body);
        return;
    }
    QPointer<QTcpSocket> caller(socket);
    const TokenJob& job = *routed.job;
    mEndpoint.request(job.platform, job.app, job.grant, job.value, [this, caller](TokenAnswer answer) {
        if (caller) reply(caller, answer.status, "application/json", answer.body.dump());
    });
}

void ExchangeServer::reply(QTcpSocket* socket, int status, const std::string& contentType, const std::string& body) {
    mReceived[socket].assign(1, '\0');
    const std::string answer = exchangeAnswer(status, contentType, body);
    socket->write(answer.data(), qint64(answer.size()));
    socket->disconnectFromHost();
}

}  // namespace hv::exchange
