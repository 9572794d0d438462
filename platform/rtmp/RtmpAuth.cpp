/*
 * Computes the answer to an RTMP server's login challenge and splits query strings into
 * parameters. Hashes are passed on as Base64 text of the raw MD5 bytes, not as hex.
 */
#include "platform/rtmp/RtmpAuth.h"

#include <openssl/evp.h>

namespace hv::rtmp {
namespace {

std::string md5Base64(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return base64Encode(digest, size);
}

}  // namespace

std::string base64Encode(const unsigned char* data, size_t size) {
    // Four characters for each started group of three bytes, plus the zero that EVP_EncodeBlock
    // appends. A 16-byte digest needs 25, and the resize leaves 24.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(size_t(n));
    return out;
}

// Empty pairs are skipped, a later duplicate replaces an earlier one, and nothing is
// percent-decoded.
std::map<std::string, std::string> parseQueryParameters(const std::string& query) {
    std::map<std::string, std::string> params;
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(pos, end - pos);
        size_t eq = pair.find('=');
        if (!pair.empty()) {
            if (eq == std::string::npos)
                params[pair] = "";
            else
                params[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
        pos = end + 1;
    }
    return params;
}

std::string adobeAuthResponse(const std::string& user, const std::string& password, const std::string& salt,
                              const std::string& opaque, const std::string& challenge,
                              const std::string& clientChallenge) {
    std::string hash1 = md5Base64(user + salt + password);
    // The opaque value, when present, takes the challenge's place.
    return md5Base64(hash1 + (opaque.empty() ? challenge : opaque) + clientChallenge);
}

}  // namespace hv::rtmp
