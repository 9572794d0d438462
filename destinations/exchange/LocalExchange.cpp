#include "destinations/exchange/LocalExchange.h"

#include <mutex>

#include "destinations/common/HostSettings.h"
#include "destinations/exchange/ExchangeConstants.h"

namespace hv::exchange {
namespace {

std::mutex gStarterLock;
LocalServiceStarter gStarter;

// The port of "127.0.0.1:<port>" or "localhost:<port>"; 0 for any other host.
std::uint16_t loopbackPort(const std::string& host) {
    for (const char* name : {"127.0.0.1:", "localhost:"}) {
        const std::string prefix = name;
        if (host.rfind(prefix, 0) != 0) continue;
        const std::string digits = host.substr(prefix.size());
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        const long port = std::stol(digits);
        return port > 0 && port <= 65535 ? std::uint16_t(port) : 0;
    }
    return 0;
}

}  // namespace

void setLocalServiceStarter(LocalServiceStarter starter) {
    std::lock_guard<std::mutex> hold(gStarterLock);
    gStarter = std::move(starter);
}

bool usesLocalService(const UserDefaults& defaults) {
    return defaults.stringForKey(HOST_EXCHANGE.key) == kLocalService;
}

std::optional<ipc::LoopbackAccess> localService() {
    LocalServiceStarter starter;
    {
        std::lock_guard<std::mutex> hold(gStarterLock);
        starter = gStarter;
    }
    return starter ? starter() : std::nullopt;
}

std::string localServiceHost(const ipc::LoopbackAccess& access) { return "127.0.0.1:" + std::to_string(access.port); }

ServiceTrust trustFor(const std::string& host, const UserDefaults& defaults) {
    if (usesLocalService(defaults)) {
        if (const auto local = localService(); local && localServiceHost(*local) == host)
            return {local->token, local->certificateSha256};
    }
    ServiceTrust trust;
    if (hostSetting(HOST_EXCHANGE, defaults) == host) trust.certificateSha256 = defaults.stringForKey(HOST_EXCHANGE_SHA256);
    if (const std::uint16_t port = loopbackPort(host)) {
        const auto access = ipc::readLoopbackAccess(ipc::loopbackAccessFile(kLocalAccessName, port));
        if (access && access->port == port) trust.callerToken = access->token;
    }
    return trust;
}

}  // namespace hv::exchange
