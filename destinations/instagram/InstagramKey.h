#pragma once
// The start service's public key: an RSA key in PEM form (SubjectPublicKeyInfo),
// its lines possibly indented as pasted into the setting.
#include <memory>
#include <optional>
#include <string>

namespace hv::instagram {

// The key's text with each line's leading and trailing blanks removed.
std::string unindentedPEM(const std::string& text);

// The key reads as an RSA public key.
bool publicKeyReadable(const std::string& pem);

}  // namespace hv::instagram
