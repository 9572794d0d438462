#pragma once
// The exchange service's own TLS certificate: made on the first start (an
// EC P-256 key and a self-signed certificate for 127.0.0.1, localhost and the
// address the service listens on, valid for ten years), the certificate kept
// in the user's data folder (it is public), the private key only in the
// user's keyring (service "Halvo Vida Exchange", account "tls-key"). Later
// starts use the pair again, so the studio's pin of the certificate's
// SHA-256 holds; a missing or mismatched half makes a new pair.
#include <filesystem>
#include <string>

#include <QByteArray>

#include "platform/keychain/PasswordStore.h"

namespace hv::exchange {

inline constexpr const char* kKeyAccount = "tls-key";

struct ServiceCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    std::string sha256;  // of the certificate's DER form, lower-case hex
    std::string error;   // why there is none

    bool ok() const { return error.empty(); }

    // ${XDG_DATA_HOME:-~/.local/share}/HalvoVida/exchange/certificate.pem
    static std::filesystem::path defaultFile();
    // The stored pair, or a new one (stored) when there is none that matches.
    static ServiceCertificate loadOrMake(const std::filesystem::path& certificateFile,
                                         keychain::PasswordStore& keyring, const std::string& address);
    // A new pair, not stored.
    static ServiceCertificate make(const std::string& address);
};

}  // namespace hv::exchange
