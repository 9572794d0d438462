/*
 * Prepares what is sent to the start service and reads what comes back. encryptedForService cleans
 * the pasted PEM text, parses it as an RSA key, encrypts with OAEP and returns Base64; a failure
 * along the way gives nullopt. readStartReply works on its own and sorts a reply into a started
 * broadcast or a text for the user.
 */
#include "destinations/instagram/InstagramKey.h"

#include <sstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace hv::instagram {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

KeyPtr readKey(const std::string& text) {
    const std::string pem = unindentedPEM(text);
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio) return nullptr;
    KeyPtr key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // The PEM reader accepts other key types too, such as EC; those are turned down here because
    // the padding set later is for RSA.
    if (key && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    return key;
}

}  // namespace

std::string unindentedPEM(const std::string& text) {
    std::istringstream lines(text);
    std::string line, out;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        // A line of blanks only is dropped, and stripping \r as well lets text with Windows line
        // ends through.
        if (first == std::string::npos) continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        out += line.substr(first, last - first + 1) + "\n";
    }
    return out;
}

bool publicKeyReadable(const std::string& pem) { return readKey(pem) != nullptr; }

std::optional<std::string> encryptedForService(const std::string& pem, const std::string& plaintext) {
    const KeyPtr key = readKey(pem);
    if (!key) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) <= 0)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    std::size_t size = 0;
    // With no output buffer this call only reports the room needed, 256 bytes for a 2048-bit key.
    // The second call encrypts, and is where a text that is too long fails: OAEP with SHA-1 leaves
    // 256 - 2 * 20 - 2 = 214 bytes.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &size, in, plaintext.size()) <= 0) return std::nullopt;
    std::string cipher(size, '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &size, in, plaintext.size()) <=
        0)
        return std::nullopt;
    cipher.resize(size);
    // 256 bytes become 4 * 86 = 344 characters; the extra one is for the terminating zero that
    // EVP_EncodeBlock writes but does not count.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(cipher.data()), int(size));
    text.resize(std::size_t(written));
    return text;
}

StartReply readStartReply(const std::string& text) {
    const std::size_t feed = text.find('\n');
    // Exactly one line feed marks a start. A second one, even at the very end, sends the reply on
    // to the failure branches.
    if (feed != std::string::npos && text.find('\n', feed + 1) == std::string::npos)
        return {true, text.substr(0, feed), text.substr(feed + 1), ""};
    if (text.rfind("M:", 0) == 0) return {false, "", "", text.substr(2)};
    return {false, "", "", "Check the login information."};
}

}  // namespace hv::instagram
