#pragma once
// What the studio trusts of the token-exchange host it sends to.
//
// A service of the user's own (halvovida-exchange) listens on a loopback port
// with a certificate of its own and answers only callers that show its run's
// token. Its access file in the private runtime folder holds the port, the
// token and the certificate's SHA-256. With HOST_EXCHANGE "local" the studio
// starts the service itself (through the starter the application installs)
// and pins the certificate it reports; with a loopback host typed in the
// settings, the certificate pinned is HOST_EXCHANGE_SHA256's and the token
// comes from that port's access file.
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.h"
#include "platform/ipc/LoopbackAccess.h"

namespace hv::exchange {

// Starts the user's own service when it is not running yet and gives its
// access; nothing when it cannot be started. Installed by the application.
using LocalServiceStarter = std::function<std::optional<ipc::LoopbackAccess>()>;
void setLocalServiceStarter(LocalServiceStarter starter);

// HOST_EXCHANGE says "local".
bool usesLocalService(const UserDefaults& defaults);
// The studio's own service ("127.0.0.1:<port>" and its access); nothing
// without a starter or when it does not start.
std::optional<ipc::LoopbackAccess> localService();
std::string localServiceHost(const ipc::LoopbackAccess& access);

struct ServiceTrust {
    std::string callerToken;        // sent in kCallerTokenHeader when set
    std::string certificateSha256;  // the only certificate accepted when set
};
ServiceTrust trustFor(const std::string& host, const UserDefaults& defaults);

}  // namespace hv::exchange
