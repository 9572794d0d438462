#pragma once
// The start service's public key and what it answers: an RSA key in PEM form (SubjectPublicKeyInfo),
// its lines possibly indented as pasted into the setting.
#include <memory>
#include <optional>
#include <string>

namespace hv::instagram {

// The key's text with each line's leading and trailing blanks removed.
std::string unindentedPEM(const std::string& text);

// The key reads as an RSA public key.
bool publicKeyReadable(const std::string& pem);

// `plaintext` encrypted with the key (RSA-OAEP, SHA-1 for OAEP and MGF1) as
// standard Base64; nullopt when the key does not read or the text is too long
// for it (more than 214 bytes with a 2048-bit key): nothing is sent then.
std::optional<std::string> encryptedForService(const std::string& pem, const std::string& plaintext);

// What the start service's reply means.
struct StartReply {
    bool started = false;
    std::string broadcastID, streamURL;  // when started
    std::string details;                 // else: what the user is told
};
StartReply readStartReply(const std::string& text);

}  // namespace hv::instagram
