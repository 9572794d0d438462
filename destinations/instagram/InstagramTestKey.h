#pragma once
// A key pair made per test for the start service's key: its public half as
// the setting holds it and the service's side of the encryption.
#include <algorithm>
#include <optional>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace hv::instagram::test {

struct KeyPair {
    // RSA of 2048 bits, or an EC key when `rsa` is false.
    explicit KeyPair(bool rsa = true) : key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256")) {}
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    ~KeyPair() { EVP_PKEY_free(key); }
    std::string publicPEM() const {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(out, key);
        char* data = nullptr;
        const long size = BIO_get_mem_data(out, &data);
        std::string pem(data, std::size_t(size));
        BIO_free(out);
        return pem;
    }
    // What the service does: Base64, then OAEP (SHA-1) with the private half.
    std::optional<std::string> decrypt(const std::string& base64) const {
        std::string cipher(base64.size(), '\0');
        const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                            reinterpret_cast<const unsigned char*>(base64.data()), int(base64.size()));
        const std::size_t padding =
            std::count(base64.end() - std::min<std::size_t>(2, base64.size()), base64.end(), '=');
        if (decoded < 0 || std::size_t(decoded) - padding != 256) return std::nullopt;  // 2048 bits
        cipher.resize(256);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_decrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1());
        EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1());
        std::string plain(256, '\0');
        std::size_t size = plain.size();
        const int ok = EVP_PKEY_decrypt(context, reinterpret_cast<unsigned char*>(plain.data()), &size,
                                        reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
        EVP_PKEY_CTX_free(context);
        if (ok <= 0) return std::nullopt;
        plain.resize(size);
        return plain;
    }
    EVP_PKEY* key;
};

// Each line indented, as a key pasted into a settings file often is.
inline std::string indented(const std::string& pem) {
    std::string out = "    ";
    for (char c : pem) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
    return out;
}

}  // namespace hv::instagram::test
