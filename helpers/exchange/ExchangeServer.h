#pragma once
// halvovida-exchange's listening side: HTTPS on a loopback address (its own
// certificate), one request per connection, bounded in size and in time.
// Each request is decided by routeRequest; a grant goes to the platform's
// token endpoint and its answer back to the caller. The access file
// ({"port", "token", "sha256"}, 0600, in the private runtime folder) tells
// the studio where the service is, the token to show and the certificate to pin.
// Runs on the thread of its Qt event loop.
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "helpers/exchange/ExchangeConfig.h"
#include "helpers/exchange/ServiceCertificate.h"
#include "helpers/exchange/TokenEndpoint.h"
#include "platform/ipc/LoopbackAccess.h"

class QNetworkAccessManager;
class QSslServer;
class QTcpSocket;

namespace hv::exchange {

class ExchangeServer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: a free one
        std::filesystem::path accessFile;  // empty: runtime folder / "exchange-<port>.json"
        int tokenTimeoutMs = 15000;
        int requestDeadlineMs = 30000;  // for a request to arrive whole
    };
    ExchangeServer(Options options, const ExchangeConfig& config, ServiceCertificate certificate,
                   QNetworkAccessManager& network);
    ~ExchangeServer();  // removes its access file
    ExchangeServer(const ExchangeServer&) = delete;
    ExchangeServer& operator=(const ExchangeServer&) = delete;

    // Listens and writes the access file.
    bool start(std::string* error);
    std::uint16_t port() const { return mAccess.port; }
    const ipc::LoopbackAccess& access() const { return mAccess; }
    const std::filesystem::path& accessFile() const { return mOptions.accessFile; }
    // Requests read whole so far, answered or not.
    int requestsRead() const { return mRequestsRead; }

    // The access file of a service on `port` in the private runtime folder.
    static std::filesystem::path accessFileFor(std::uint16_t port);

private:
    void arrived();
    void read(QTcpSocket* socket);
    void reply(QTcpSocket* socket, int status, const std::string& contentType, const std::string& body);

    Options mOptions;
    const ExchangeConfig& mConfig;
    ServiceCertificate mCertificate;
    TokenEndpoint mEndpoint;
    ipc::LoopbackAccess mAccess;
    std::unique_ptr<QSslServer> mServer;
    std::map<QTcpSocket*, std::string> mReceived;
    int mRequestsRead = 0;
};

}  // namespace hv::exchange
